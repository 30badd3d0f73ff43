orv_fuzz_target(NAME pcm_sim_options LIBS platform_pcm SOURCES ${CMAKE_CURRENT_LIST_DIR}/pcm_sim_options_fuzz.cpp
                CORPUS tests/fuzz/corpus/pcm_sim_options)
