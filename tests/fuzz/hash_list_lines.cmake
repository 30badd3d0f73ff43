orv_fuzz_target(NAME hash_list_lines LIBS dbanalysis fake_player_tracks popup_standin
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/hash_list_lines_fuzz.cpp CORPUS tests/fuzz/corpus/hash_list_lines)
