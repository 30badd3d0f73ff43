orv_fuzz_target(NAME overlay_strip LIBS lcd_overlay SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_strip_fuzz.cpp
                CORPUS tests/fuzz/corpus/overlay_strip)
