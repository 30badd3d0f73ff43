orv_fuzz_target(NAME mp4_cover LIBS cnt SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_cover_fuzz.cpp
                CORPUS tests/fuzz/corpus/mp4_cover)
