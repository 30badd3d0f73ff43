# Target helpers: one place decides where programs land, how tests and benchmarks are
# registered, and how the core library's two configurations are told apart.

set(ORV_CORE_CONFIGS device desktop)

find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(Threads REQUIRED)

# A program of the unit (deckhost, trackscan, padbridge...): lands in bin/.
function(orv_program name)
    add_executable(${name} ${ARGN})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ORV_BIN_DIR})
endfunction()

# A developer tool that is not part of the unit: lands in tools/.
function(orv_tool name)
    add_executable(${name} ${ARGN})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ORV_TOOLS_DIR})
endfunction()

# The CTest label of a core-library module folder.
function(orv_core_label module out)
    if(module MATCHES "^(orvsys|orvmath|fft|biquad|srconv|resampler|turntable|eq|realtime)$")
        set(${out} dsp PARENT_SCOPE)
    elseif(module MATCHES "^(codecs|fileformat|decoder|mp3|aac|wav|flac)")
        set(${out} codec PARENT_SCOPE)
    elseif(module MATCHES "^(songanalysis|beattracker|replaygain|circbuff)")
        set(${out} analysis PARENT_SCOPE)
    else()
        set(${out} core PARENT_SCOPE)
    endif()
endfunction()

# Test programs compile GoogleTest's headers once per build (a shared precompiled header) and
# their sources a few at a time (unity batches): most of a test file's compile time is those
# headers and the code they instantiate. ORV_UNITY_TESTS=OFF compiles every test file alone.
option(ORV_UNITY_TESTS "Compile each test program's sources in unity batches" ON)
set(ORV_UNITY_TEST_BATCH 8 CACHE STRING "Test sources per unity batch")
# Test code is compiled without optimisation: the code under test keeps its preset's flags (it
# lives in the libraries), while the tests' own assertions and fixtures compile three times
# faster. Tests whose own code computes heavy references (transforms, whole-song decodes, soaks)
# say OPTIMISED and get a light optimisation, in every preset. Test code carries line tables
# only: a failure's stack still names its lines.
set(ORV_TEST_CODE_OPT -O0 CACHE STRING "Optimisation of the test programs' own sources")
set(ORV_TEST_HEAVY_OPT -O1 CACHE STRING "Optimisation of the OPTIMISED test programs' own sources")
set(ORV_TEST_CODE_DEBUG -g1 CACHE STRING "Debug information of the test programs' own sources")
# The undefined-behaviour sanitizer's check of dynamic types (vptr) stays on the code under test,
# but not on the test programs' own: GoogleTest makes a class of every test and fixture, and
# checking their calls took a third of a test program's compile time.
function(orv_test_code_checks out)
    set(checks)
    if("undefined" IN_LIST ORV_SANITIZE)
        set(checks -fno-sanitize=vptr)
    endif()
    set(${out} ${checks} PARENT_SCOPE)
endfunction()

# The shared precompiled header: orv_test_pch for test code, orv_test_pch_optimised for the
# OPTIMISED tests (a precompiled header serves only its own level).
function(orv_test_pch_target name opt)
    if(TARGET ${name})
        return()
    endif()
    set(anchor ${CMAKE_BINARY_DIR}/${name}.cpp)
    file(CONFIGURE OUTPUT ${anchor} CONTENT "// The test programs' precompiled header is built with this file.\n")
    add_library(${name} STATIC ${anchor})
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock)
    target_compile_definitions(${name} PRIVATE ORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               ORV_BINARY_DIR="${CMAKE_BINARY_DIR}")
    # -pthread as the test programs get it from GTK's flags: the header serves only programs
    # whose predefined macros match its own.
    orv_test_code_checks(checks)
    target_compile_options(${name} PRIVATE ${opt} ${ORV_TEST_CODE_DEBUG} ${checks} -pthread)
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <string> <vector>
                              <memory> <functional> <algorithm> <cstdint> <cstring> <cstdio>)
endfunction()

# Gives a GoogleTest program the shared precompiled header, unity batches and the test code's
# optimisation and debug information.
#   orv_test_compile_setup(target [OPTIMISED])
function(orv_test_compile_setup target)
    cmake_parse_arguments(C "OPTIMISED" "" "" ${ARGN})
    target_compile_definitions(${target} PRIVATE ORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                 ORV_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(C_OPTIMISED)
        orv_test_pch_target(orv_test_pch_optimised "${ORV_TEST_HEAVY_OPT}")
        target_precompile_headers(${target} REUSE_FROM orv_test_pch_optimised)
        target_compile_options(${target} PRIVATE ${ORV_TEST_HEAVY_OPT})
    else()
        orv_test_pch_target(orv_test_pch "${ORV_TEST_CODE_OPT}")
        target_precompile_headers(${target} REUSE_FROM orv_test_pch)
        target_compile_options(${target} PRIVATE ${ORV_TEST_CODE_OPT})
    endif()
    orv_test_code_checks(checks)
    target_compile_options(${target} PRIVATE ${ORV_TEST_CODE_DEBUG} ${checks} -pthread)
    if(ORV_UNITY_TESTS)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                                   UNITY_BUILD_BATCH_SIZE ${ORV_UNITY_TEST_BATCH})
        # A fixture in an anonymous namespace is right in a test file; a unity batch that
        # includes the file would otherwise warn about it as if it were a header.
        target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
endfunction()

# A GoogleTest program registered with CTest as one test, or with CASES as one test a case
# (name_<case>, the program run with a filter), so that long cases run side by side.
#   orv_test(NAME name LABELS l... LIBS lib... SOURCES src... [ENV var=value...] [TIMEOUT s]
#            [CASES case...] [OPTIMISED])
function(orv_test)
    cmake_parse_arguments(T "OPTIMISED" "NAME;TIMEOUT" "LABELS;LIBS;SOURCES;ENV;CASES" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${T_NAME} PRIVATE ORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                  ORV_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(T_OPTIMISED)
        orv_test_compile_setup(${T_NAME} OPTIMISED)
    else()
        orv_test_compile_setup(${T_NAME})
    endif()
    set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ORV_TEST_DIR})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 600)
    endif()
    if(NOT T_CASES)
        add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1)
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                                                  ENVIRONMENT "${T_ENV}")
        return()
    endif()
    foreach(case IN LISTS T_CASES)
        add_test(NAME ${T_NAME}_${case} COMMAND ${T_NAME} --gtest_brief=1 --gtest_filter=*.${case})
        set_tests_properties(${T_NAME}_${case} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                                                          ENVIRONMENT "${T_ENV}")
    endforeach()
endfunction()

# A core-library test, built and run once per configuration (name_device, name_desktop).
function(orv_core_test)
    cmake_parse_arguments(T "OPTIMISED" "NAME;TIMEOUT" "LABELS;LIBS;SOURCES;ENV" ${ARGN})
    set(opt)
    if(T_OPTIMISED)
        set(opt OPTIMISED)
    endif()
    foreach(cfg IN LISTS ORV_CORE_CONFIGS)
        orv_test(NAME ${T_NAME}_${cfg} LABELS ${T_LABELS} ${cfg} LIBS orvcore_${cfg} ${T_LIBS}
                 SOURCES ${T_SOURCES} ENV ${T_ENV} TIMEOUT ${T_TIMEOUT} ${opt})
    endforeach()
endfunction()

# A Google Benchmark program (built only when the library is installed).
#   orv_bench(NAME name LIBS lib... SOURCES src...)
function(orv_bench)
    cmake_parse_arguments(B "" "NAME" "LIBS;SOURCES" ${ARGN})
    if(NOT benchmark_FOUND)
        return()
    endif()
    add_executable(${B_NAME} ${B_SOURCES})
    target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
    set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ORV_BENCH_DIR})
    # A one-iteration smoke run keeps benchmarks building and running; timings are read by hand.
    add_test(NAME ${B_NAME}_smoke COMMAND ${B_NAME} --benchmark_min_time=0.0001)
    set_tests_properties(${B_NAME}_smoke PROPERTIES LABELS bench-smoke TIMEOUT 600)
endfunction()

# A core-library benchmark, one program per configuration.
function(orv_core_bench)
    cmake_parse_arguments(B "" "NAME" "LIBS;SOURCES" ${ARGN})
    foreach(cfg IN LISTS ORV_CORE_CONFIGS)
        orv_bench(NAME ${B_NAME}_${cfg} LIBS orvcore_${cfg} ${B_LIBS} SOURCES ${B_SOURCES})
    endforeach()
endfunction()

# A fuzz target: a file defining LLVMFuzzerTestOneInput. Under the clang `fuzz` preset it
# links libFuzzer and CTest runs it for ORV_FUZZ_SECONDS; under g++ it links a replay main
# and CTest feeds it every file of its corpus folders, so the corpora run under the sanitizers.
#   orv_fuzz_target(NAME name CONFIG device|desktop LIBS lib... SOURCES src... CORPUS dir...)
set(ORV_FUZZ_SECONDS 60 CACHE STRING "Seconds each fuzz target runs under the fuzz preset")
function(orv_fuzz_target)
    cmake_parse_arguments(F "" "NAME;CONFIG" "LIBS;SOURCES;CORPUS" ${ARGN})
    set(target fuzz_${F_NAME})
    add_executable(${target} ${F_SOURCES})
    set(libs ${F_LIBS})
    if(F_CONFIG)
        list(APPEND libs orvcore_${F_CONFIG})
    endif()
    target_link_libraries(${target} PRIVATE ${libs})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    set(dirs)
    foreach(dir IN LISTS F_CORPUS)
        if(IS_ABSOLUTE ${dir})
            list(APPEND dirs ${dir})
        else()
            list(APPEND dirs ${PROJECT_SOURCE_DIR}/${dir})
        endif()
    endforeach()
    if(ORV_FUZZ)
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
        set(work ${CMAKE_BINARY_DIR}/fuzz/corpus_${F_NAME})
        add_test(NAME ${target}
                 COMMAND ${CMAKE_COMMAND} -E env ${PROJECT_SOURCE_DIR}/tests/fuzz/run_fuzzer.sh
                         $<TARGET_FILE:${target}> ${ORV_FUZZ_SECONDS} ${work} ${dirs})
        math(EXPR limit "${ORV_FUZZ_SECONDS} + 120")
        set_tests_properties(${target} PROPERTIES LABELS fuzz TIMEOUT ${limit})
    else()
        # One replay main for every target: compiled once, not once per target.
        if(NOT TARGET orv_fuzz_replay_main)
            add_library(orv_fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
        endif()
        target_link_libraries(${target} PRIVATE orv_fuzz_replay_main)
        add_test(NAME ${target}_replay COMMAND ${target} ${dirs})
        set_tests_properties(${target}_replay PROPERTIES LABELS fuzz-replay TIMEOUT 600)
    endif()
endfunction()
