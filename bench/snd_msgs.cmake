# The engine's message intake and status publishing per period.
if(TARGET snd)
    orv_bench(NAME bench_snd_msgs LIBS snd controls_jog_fake GTest::gtest SOURCES ${CMAKE_CURRENT_LIST_DIR}/snd_msgs_bench.cpp)
    if(TARGET bench_snd_msgs)
        target_include_directories(bench_snd_msgs PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    endif()
endif()
