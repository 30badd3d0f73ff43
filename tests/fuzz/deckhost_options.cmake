orv_fuzz_target(NAME deckhost_options LIBS bgn SOURCES ${CMAKE_CURRENT_LIST_DIR}/deckhost_options_fuzz.cpp
                CORPUS tests/fuzz/corpus/deckhost_options)
