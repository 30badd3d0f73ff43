# Searches, letter jumps and the play-queue shuffle on a generated library, beside the same
# queries with SQLite's own unicode61 tokenizer and NOCASE.
orv_bench(NAME bench_db_browse LIBS db SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_browse_bench.cpp)
if(TARGET bench_db_browse)
    target_compile_definitions(bench_db_browse PRIVATE ORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                       ORV_TOOLS_DIR="${ORV_TOOLS_DIR}")
    add_dependencies(bench_db_browse genlib)
    set_tests_properties(bench_db_browse_smoke PROPERTIES ENVIRONMENT "ORV_BENCH_DB_SONGS=2000")
endif()

# One title search, new or old, for callgrind's instruction counts (run_library_bench.sh).
if(TARGET bench_db_browse)
    add_executable(bench_db_search_ir ${CMAKE_CURRENT_LIST_DIR}/db_search_ir.cpp)
    target_link_libraries(bench_db_search_ir PRIVATE db benchmark::benchmark)
    set_target_properties(bench_db_search_ir PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ORV_BENCH_DIR})
    target_compile_definitions(bench_db_search_ir PRIVATE ORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                          ORV_TOOLS_DIR="${ORV_TOOLS_DIR}")
    add_dependencies(bench_db_search_ir genlib)
    add_test(NAME bench_db_search_ir_smoke COMMAND bench_db_search_ir new dre)
    set_tests_properties(bench_db_search_ir_smoke PROPERTIES LABELS bench-smoke TIMEOUT 600
                                                             ENVIRONMENT "ORV_BENCH_DB_SONGS=2000")
endif()
