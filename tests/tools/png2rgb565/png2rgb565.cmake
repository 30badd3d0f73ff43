# png2rgb565: pixels narrowed and written little-endian; a picture of the wrong size refused.
if(TARGET png2rgb565)
    add_test(NAME png2rgb565_cli
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/png2rgb565_test.sh $<TARGET_FILE:png2rgb565>
                     ${CMAKE_CURRENT_BINARY_DIR}/png2rgb565_work)
    set_tests_properties(png2rgb565_cli PROPERTIES LABELS "tools;lcd" TIMEOUT 60)
endif()
