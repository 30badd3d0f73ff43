orv_bench(NAME bench_padbridge_passes LIBS padbridge_core SOURCES ${CMAKE_CURRENT_LIST_DIR}/padbridge_passes_bench.cpp)
