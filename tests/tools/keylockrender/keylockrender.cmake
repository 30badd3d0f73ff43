# keylockrender and stretchmeter: renders of sox-made patterns and tones through the keylock,
# measured against their sources.
if(Python3_Interpreter_FOUND AND TARGET keylockrender AND TARGET stretchmeter)
    add_test(NAME keylockrender_cli
             COMMAND ${CMAKE_COMMAND} -E env KEYLOCKRENDER=$<TARGET_FILE:keylockrender>
                     STRETCHMETER=$<TARGET_FILE:stretchmeter>
                     STRETCH_FIXTURES=${PROJECT_SOURCE_DIR}/tools/stretchmeter
                     ${Python3_EXECUTABLE} -B -m unittest test_keylockrender
             WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(keylockrender_cli PROPERTIES LABELS "tools;snd" TIMEOUT 600)
endif()
