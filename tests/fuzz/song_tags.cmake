orv_fuzz_target(NAME song_tags LIBS cnt SOURCES ${CMAKE_CURRENT_LIST_DIR}/song_tags_fuzz.cpp
                CORPUS tests/fuzz/corpus/song_tags)
