orv_fuzz_target(NAME song_rows LIBS db SOURCES ${CMAKE_CURRENT_LIST_DIR}/song_rows_fuzz.cpp
                CORPUS tests/fuzz/corpus/song_rows)
target_compile_definitions(fuzz_song_rows PRIVATE ORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
