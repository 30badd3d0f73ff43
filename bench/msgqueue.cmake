orv_bench(NAME bench_msgqueue LIBS sys SOURCES ${CMAKE_CURRENT_LIST_DIR}/msgqueue_bench.cpp)
