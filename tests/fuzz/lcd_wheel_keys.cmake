orv_fuzz_target(NAME lcd_wheel_keys LIBS sys
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/lcd_wheel_keys_fuzz.cpp ${PROJECT_SOURCE_DIR}/src/lcd/window/lcd_wheel.cpp
                CORPUS tests/fuzz/corpus/lcd_wheel_keys)
target_include_directories(fuzz_lcd_wheel_keys PRIVATE ${PROJECT_SOURCE_DIR}/src)
