# sndharness: the engine on the simulated card from the command line: start-up lines, the
# played file, the failure paths and their exit status (LSan makes a leak fail the run), and a
# video's suspend and resume under the preloaded real-time guard.
if(Python3_Interpreter_FOUND AND TARGET sndharness)
    # Without sanitizers the real-time guard can be preloaded into the harness.
    set(_rtguard_preload "")
    if(NOT ORV_SANITIZE AND TARGET rtguard_preload)
        set(_rtguard_preload RTGUARD_PRELOAD=$<TARGET_FILE:rtguard_preload>)
    endif()
    add_test(NAME sndharness_cli
             COMMAND ${CMAKE_COMMAND} -E env SNDHARNESS=$<TARGET_FILE:sndharness> ${_rtguard_preload}
                     ${Python3_EXECUTABLE} -B -m unittest test_sndharness
             WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(sndharness_cli PROPERTIES LABELS "tools;snd" TIMEOUT 300
                                                   ENVIRONMENT "DECKHOST_RT_SCHED=0")
endif()

# Sessions: the main mix recorded on a drive, a stalled sync, a full drive and a pulled one (in a
# mount namespace of its own when the tests run as root).
if(Python3_Interpreter_FOUND AND TARGET sndharness)
    set(_fusepull "")
    if(TARGET fusepull)
        set(_fusepull FUSEPULL=$<TARGET_FILE:fusepull>)
    endif()
    add_test(NAME sndharness_sessions
             COMMAND ${CMAKE_COMMAND} -E env SNDHARNESS=$<TARGET_FILE:sndharness> ${_fusepull}
                     ${Python3_EXECUTABLE} -B -m unittest test_sessions
             WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(sndharness_sessions PROPERTIES LABELS "tools;snd" TIMEOUT 900
                                                        ENVIRONMENT "DECKHOST_RT_SCHED=0")
endif()

# Scenarios: the engine played by command, its deck output checked with wavcheck.
if(Python3_Interpreter_FOUND AND TARGET sndharness AND TARGET wavcheck)
    add_test(NAME sndharness_scenarios
             COMMAND ${CMAKE_COMMAND} -E env SNDHARNESS=$<TARGET_FILE:sndharness> WAVCHECK=$<TARGET_FILE:wavcheck>
                     ${Python3_EXECUTABLE} -B -m unittest test_scenarios
             WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(sndharness_scenarios PROPERTIES LABELS "tools;snd" TIMEOUT 600
                                                         ENVIRONMENT "DECKHOST_RT_SCHED=0")
endif()
