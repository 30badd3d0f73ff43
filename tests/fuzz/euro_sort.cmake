orv_fuzz_target(NAME euro_sort LIBS db SOURCES ${CMAKE_CURRENT_LIST_DIR}/euro_sort_fuzz.cpp
                CORPUS tests/fuzz/corpus/euro_sort)
