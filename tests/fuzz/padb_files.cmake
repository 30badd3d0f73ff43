orv_fuzz_target(NAME padb_files LIBS padbridge_core SOURCES ${CMAKE_CURRENT_LIST_DIR}/padb_files_fuzz.cpp
                CORPUS tests/fuzz/corpus/padb_files)
