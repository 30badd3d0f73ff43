orv_bench(NAME bench_pb_control LIBS snd SOURCES ${CMAKE_CURRENT_LIST_DIR}/pb_control_bench.cpp)
if(TARGET bench_pb_control)
    # The deck harness of the controller's tests drives the seven decks.
    target_include_directories(bench_pb_control PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
