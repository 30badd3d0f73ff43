orv_fuzz_target(NAME picture LIBS cnt SOURCES ${CMAKE_CURRENT_LIST_DIR}/picture_fuzz.cpp
                CORPUS tests/fuzz/corpus/picture)
