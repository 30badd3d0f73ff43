orv_fuzz_target(NAME db_pages LIBS db SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_pages_fuzz.cpp
                CORPUS tests/fuzz/corpus/db_pages)
