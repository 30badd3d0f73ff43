foreach(cfg device desktop)
    orv_fuzz_target(NAME result_edit_${cfg} CONFIG ${cfg}
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/result_edit_fuzz.cpp
                    CORPUS tests/fuzz/corpus/result_edit)
endforeach()
