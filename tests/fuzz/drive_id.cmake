orv_fuzz_target(NAME drive_id LIBS sys SOURCES ${CMAKE_CURRENT_LIST_DIR}/drive_id_fuzz.cpp
                CORPUS tests/fuzz/corpus/drive_id)
