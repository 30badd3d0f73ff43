orv_fuzz_target(NAME sndharness_script LIBS sys
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/sndharness_script_fuzz.cpp ${PROJECT_SOURCE_DIR}/tools/sndharness/harness_script.cpp
                CORPUS tests/fuzz/corpus/sndharness_script)
target_include_directories(fuzz_sndharness_script PRIVATE ${PROJECT_SOURCE_DIR}/tools/sndharness)
