# bus_trace: its script lines.
orv_test(NAME test_bus_trace_script LABELS tools LIBS bus_harness
         SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_test.cpp ${PROJECT_SOURCE_DIR}/tools/bus_trace/script.cpp)
target_include_directories(test_bus_trace_script PRIVATE ${PROJECT_SOURCE_DIR}/tools/bus_trace)
