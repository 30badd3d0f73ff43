# The keylock's period: idle, crossfading and retrying a deferred match, with percentiles per
# period and allocation and page-fault counts after a warm-up.
if(TARGET keylock_deck)
    orv_bench(NAME bench_keylock LIBS keylock_deck
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/keylock_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/alloccount.cpp)
    if(TARGET bench_keylock)
        target_include_directories(bench_keylock PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    endif()
endif()
