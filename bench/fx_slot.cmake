# The effect slot per period: the dry path and each effect, steady and with an event every
# period, with percentiles per period and allocation and page-fault counts after a warm-up.
if(TARGET fx)
    orv_bench(NAME bench_fx_slot LIBS fx
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/fx_slot_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/alloccount.cpp)
    if(TARGET bench_fx_slot)
        target_include_directories(bench_fx_slot PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    endif()
endif()
