orv_fuzz_target(NAME bus_trace_script LIBS bus_harness
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/bus_trace_script_fuzz.cpp ${PROJECT_SOURCE_DIR}/tools/bus_trace/script.cpp
                CORPUS tests/fuzz/corpus/bus_trace_script)
target_include_directories(fuzz_bus_trace_script PRIVATE ${PROJECT_SOURCE_DIR}/tools/bus_trace)
