orv_fuzz_target(NAME pipe_lines LIBS sys SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipe_lines_fuzz.cpp
                CORPUS tests/fuzz/corpus/pipe_lines)
