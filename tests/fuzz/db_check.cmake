orv_fuzz_target(NAME db_check LIBS db SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_check_fuzz.cpp
                CORPUS tests/fuzz/corpus/db_check)
target_compile_definitions(fuzz_db_check PRIVATE ORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
