orv_fuzz_target(NAME player_db LIBS cnt SOURCES ${CMAKE_CURRENT_LIST_DIR}/player_db_fuzz.cpp
                CORPUS tests/fuzz/corpus/player_db)
