# Merges, verifies and removals of two generated drives, with record and cursor reads during a
# merge (bench/run_library_bench.sh runs it on 100,000 songs).
orv_bench(NAME bench_db_merge LIBS db SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_merge_bench.cpp)
if(TARGET bench_db_merge)
    target_compile_definitions(bench_db_merge PRIVATE ORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                      ORV_TOOLS_DIR="${ORV_TOOLS_DIR}")
    add_dependencies(bench_db_merge genlib)
    # The smoke run only checks that it runs: a small library keeps it quick.
    set_tests_properties(bench_db_merge_smoke PROPERTIES ENVIRONMENT "ORV_BENCH_DB_SONGS=2000")
endif()
