orv_fuzz_target(NAME lcd_script_lines LIBS bus_harness
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/lcd_script_lines_fuzz.cpp
                        ${PROJECT_SOURCE_DIR}/tools/lcd_script/script_lines.cpp
                CORPUS tests/fuzz/corpus/lcd_script_lines)
target_include_directories(fuzz_lcd_script_lines PRIVATE ${PROJECT_SOURCE_DIR}/tools/lcd_script)
