# Reading a song's seek-table file: a stranger's table of empty frames, tens of thousands of
# trunks beside a one-minute song, against the table of an hour-long song that fits it.
orv_core_bench(NAME bench_seektable_load SOURCES ${CMAKE_CURRENT_LIST_DIR}/seektable_load_bench.cpp)
