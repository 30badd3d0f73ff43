orv_fuzz_target(NAME unaccent LIBS db SOURCES ${CMAKE_CURRENT_LIST_DIR}/unaccent_fuzz.cpp
                CORPUS tests/fuzz/corpus/unaccent)
