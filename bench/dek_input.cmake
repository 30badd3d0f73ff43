orv_bench(NAME bench_dek_input LIBS dek SOURCES ${CMAKE_CURRENT_LIST_DIR}/dek_input_bench.cpp)
