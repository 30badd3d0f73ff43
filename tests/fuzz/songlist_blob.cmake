orv_fuzz_target(NAME songlist_blob LIBS db SOURCES ${CMAKE_CURRENT_LIST_DIR}/songlist_blob_fuzz.cpp
                CORPUS tests/fuzz/corpus/songlist_blob)
