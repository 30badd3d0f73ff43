orv_bench(NAME bench_db_text LIBS db SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_text_bench.cpp)

# Opening and closing a connection per operation, to local.db and to a drive database.
orv_bench(NAME bench_db_conn LIBS db SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_conn_bench.cpp)
if(TARGET bench_db_conn)
    target_compile_definitions(bench_db_conn PRIVATE ORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()

# Record reads, browse pages and song positions on a generated library, beside NOCASE orders.
orv_bench(NAME bench_db_rw LIBS db SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_rw_bench.cpp)
if(TARGET bench_db_rw)
    target_compile_definitions(bench_db_rw PRIVATE ORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                   ORV_TOOLS_DIR="${ORV_TOOLS_DIR}")
    add_dependencies(bench_db_rw genlib)
    # The smoke run only checks that it runs: a small library keeps it quick.
    set_tests_properties(bench_db_rw_smoke PROPERTIES ENVIRONMENT "ORV_BENCH_DB_SONGS=2000")
endif()
