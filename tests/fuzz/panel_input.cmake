orv_fuzz_target(NAME panel_input LIBS dek SOURCES ${CMAKE_CURRENT_LIST_DIR}/panel_input_fuzz.cpp
                CORPUS tests/fuzz/corpus/panel_input)
