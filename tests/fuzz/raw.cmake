orv_fuzz_target(NAME raw CONFIG desktop SOURCES ${CMAKE_CURRENT_LIST_DIR}/raw_fuzz.cpp
                CORPUS tests/fuzz/corpus/raw)
