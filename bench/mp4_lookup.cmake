# The MP4 reader's sample lookups: an M4A and the same file with a million empty sample-to-chunk
# runs, opened, decoded whole and read after seeks. bench/mp4_chunk_runs.py times decodetool and
# trackscan-desktop on the same pair.
orv_core_bench(NAME bench_mp4_lookup SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_lookup_bench.cpp)
foreach(cfg IN LISTS ORV_CORE_CONFIGS)
    if(TARGET bench_mp4_lookup_${cfg})
        target_include_directories(bench_mp4_lookup_${cfg} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    endif()
endforeach()
