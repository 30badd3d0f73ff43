orv_fuzz_target(NAME lcd_browse_page LIBS lcd
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/lcd_browse_page_fuzz.cpp
                CORPUS tests/fuzz/corpus/lcd_browse_page)
