# The deck chain's real-time stages: ns per 256-frame period of the mixer at full load, the
# equalizer steady and on a change, the gain stage and the effect slot's dry path.
if(TARGET snd)
    orv_bench(NAME bench_sndchain LIBS snd
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/sndchain_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/alloccount.cpp)
    if(TARGET bench_sndchain)
        target_include_directories(bench_sndchain PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    endif()
endif()
