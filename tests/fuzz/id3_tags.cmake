orv_fuzz_target(NAME id3_tags LIBS cnt SOURCES ${CMAKE_CURRENT_LIST_DIR}/id3_tags_fuzz.cpp
                CORPUS tests/fuzz/corpus/id3_tags)
