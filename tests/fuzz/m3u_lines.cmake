orv_fuzz_target(NAME m3u_lines LIBS cnt SOURCES ${CMAKE_CURRENT_LIST_DIR}/m3u_lines_fuzz.cpp
                CORPUS tests/fuzz/corpus/m3u_lines)
