orv_core_bench(NAME bench_deck_motion SOURCES ${CMAKE_CURRENT_LIST_DIR}/deck_motion_bench.cpp)
