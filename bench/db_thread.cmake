# The library thread's answer time to a setting while a drive of 10,000 files is scanned and
# merged (the set-up thread and the library thread share the local database).
orv_bench(NAME bench_db_thread LIBS dbthread popup_standin SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_thread_bench.cpp)
if(TARGET bench_db_thread)
    target_compile_definitions(bench_db_thread PRIVATE ORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                       ORV_TOOLS_DIR="${ORV_TOOLS_DIR}"
                                                       ORV_STAGED_RESOURCE_DIR="${ORV_STAGE_DIR}/deckhost/resources")
    add_dependencies(bench_db_thread genlib db_scripts)
    set_tests_properties(bench_db_thread_smoke PROPERTIES ENVIRONMENT "ORV_BENCH_DB_FILES=300")
endif()
