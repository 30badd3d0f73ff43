orv_fuzz_target(NAME fb_fake_options LIBS platform_fb SOURCES ${CMAKE_CURRENT_LIST_DIR}/fb_fake_options_fuzz.cpp
                CORPUS tests/fuzz/corpus/fb_fake_options)
