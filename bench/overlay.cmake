# The waveform overlay: the strip drawer per column (an 8-column strip, a 420-column pane) and
# whole frames on the file framebuffer, with allocation and page-fault counts after a warm-up.
if(TARGET overlay_script)
    orv_bench(NAME overlay_strip LIBS overlay_script
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_strip_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/alloccount.cpp)
    if(TARGET overlay_strip)
        target_include_directories(overlay_strip PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    endif()
endif()
