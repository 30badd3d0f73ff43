# The idle engine's period on the unpaced simulated card: what one period of the audio thread
# costs with nothing loaded (input, commands, mixer, output, snapshot).
if(TARGET snd)
    orv_bench(NAME bench_snd_engine LIBS snd controls_jog_fake SOURCES ${CMAKE_CURRENT_LIST_DIR}/snd_engine_bench.cpp)
endif()
