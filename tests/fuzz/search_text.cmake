orv_fuzz_target(NAME search_text LIBS db SOURCES ${CMAKE_CURRENT_LIST_DIR}/search_text_fuzz.cpp
                CORPUS tests/fuzz/corpus/search_text)
