# Moves at the last rows of large generated libraries, and the pump's longest tick while the list
# is refreshed (on a display).
orv_bench(NAME bench_lcd_browse LIBS lcd neighbour_fakes_with_library controls_reads_fake db SOURCES ${CMAKE_CURRENT_LIST_DIR}/lcd_browse_bench.cpp)
if(TARGET bench_lcd_browse)
    target_compile_definitions(bench_lcd_browse PRIVATE ORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                        ORV_TOOLS_DIR="${ORV_TOOLS_DIR}")
    target_include_directories(bench_lcd_browse PRIVATE ${PROJECT_SOURCE_DIR}/bench)
    add_dependencies(bench_lcd_browse genlib)
    set_tests_properties(bench_lcd_browse_smoke PROPERTIES ENVIRONMENT "ORV_BENCH_DB_SONGS=2000")
endif()
