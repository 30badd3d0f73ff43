# The panel's press to the bus through a pty and the real controls thread.
orv_bench(NAME bench_dek_latency LIBS dek ply neighbour_fakes pty_peer SOURCES ${CMAKE_CURRENT_LIST_DIR}/dek_latency_bench.cpp)
# It uses the system-wide queue "/dek_poll_q", as the controls' tests do.
if(TARGET bench_dek_latency)
    set_tests_properties(bench_dek_latency_smoke PROPERTIES RESOURCE_LOCK deckhost_queues)
endif()
