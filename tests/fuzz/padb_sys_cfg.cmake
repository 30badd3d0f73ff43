orv_fuzz_target(NAME padb_sys_cfg LIBS padbridge_core SOURCES ${CMAKE_CURRENT_LIST_DIR}/padb_sys_cfg_fuzz.cpp
                CORPUS tests/fuzz/corpus/padb_sys_cfg)
