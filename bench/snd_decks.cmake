# The decks: a page of decoded audio per codec (the decoder thread's work per request) and
# process_decks per period with main decks in keylock and with four sample decks.
if(TARGET snd_deck_driver)
    orv_bench(NAME bench_snd_decks LIBS snd_deck_driver
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/snd_decks_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/alloccount.cpp)
    if(TARGET bench_snd_decks)
        target_include_directories(bench_snd_decks PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    endif()
endif()
