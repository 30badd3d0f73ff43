foreach(cfg device desktop)
    orv_fuzz_target(NAME result_validate_${cfg} CONFIG ${cfg}
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/result_validate_fuzz.cpp
                    CORPUS tests/fuzz/corpus/result_validate)
endforeach()
