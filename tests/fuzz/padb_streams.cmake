orv_fuzz_target(NAME padb_streams LIBS padbridge_core SOURCES ${CMAKE_CURRENT_LIST_DIR}/padb_streams_fuzz.cpp
                CORPUS tests/fuzz/corpus/padb_streams)
