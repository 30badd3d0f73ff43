# One full period with every deck busy (main decks in keylock with equalizer and effect, four
# sample decks, preview), the mixer and the status publishing: median, p99 and worst period.
if(TARGET snd_deck_driver)
    orv_bench(NAME bench_snd_period LIBS snd_deck_driver SOURCES ${CMAKE_CURRENT_LIST_DIR}/snd_period_bench.cpp)
    if(TARGET bench_snd_period)
        target_include_directories(bench_snd_period PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    endif()
endif()
