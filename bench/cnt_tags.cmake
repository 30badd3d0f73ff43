# Tags read per second by format. bench/tags_vs_mutagen.py runs it on 1,000 files per format
# beside mutagen reading the same files in one process.
orv_bench(NAME bench_cnt_tags LIBS cnt SOURCES ${CMAKE_CURRENT_LIST_DIR}/cnt_tags_bench.cpp)
if(TARGET bench_cnt_tags)
    target_compile_definitions(bench_cnt_tags PRIVATE ORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
