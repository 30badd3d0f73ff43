# overlay_run and fbdump: the composed overlay against its golden picture, the driver calls in
# order, the plain layout, set-up failures and pasting onto a screen shot.
if(Python3_Interpreter_FOUND AND TARGET overlay_run AND TARGET fbdump)
    add_test(NAME overlay_tools
             COMMAND Python3::Interpreter -B -m unittest test_overlay_run
             WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(overlay_tools PROPERTIES LABELS "tools;lcd;lcd_overlay" TIMEOUT 300
                         ENVIRONMENT "OVERLAY_RUN=$<TARGET_FILE:overlay_run>;FBDUMP=$<TARGET_FILE:fbdump>")
endif()
