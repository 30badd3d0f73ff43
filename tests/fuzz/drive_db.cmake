orv_fuzz_target(NAME drive_db LIBS dbscan popup_standin SOURCES ${CMAKE_CURRENT_LIST_DIR}/drive_db_fuzz.cpp
                CORPUS tests/fuzz/corpus/drive_db)
target_compile_definitions(fuzz_drive_db PRIVATE ORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
