orv_fuzz_target(NAME bak_record LIBS bak dbanalysis fake_player_tracks popup_standin
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/bak_record_fuzz.cpp CORPUS tests/fuzz/corpus/bak_record)
