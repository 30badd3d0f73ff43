orv_fuzz_target(NAME notice_text LIBS sys
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/notice_text_fuzz.cpp
                CORPUS tests/fuzz/corpus/notice_text)
