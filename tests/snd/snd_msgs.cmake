# The engine's message handling through a period driver, and the decks' status queries.
orv_test(NAME test_snd_msgs LABELS snd snd_msgs tsan LIBS snd_deck_driver
         SOURCES ${CMAKE_CURRENT_LIST_DIR}/msgs/snd_msgs_test.cpp ENV DECKHOST_RT_SCHED=0)
target_include_directories(test_snd_msgs PRIVATE ${CMAKE_CURRENT_LIST_DIR}/msgs ${PROJECT_SOURCE_DIR}/tests)
orv_test(NAME test_snd_api_info LABELS snd snd_msgs tsan LIBS snd
         SOURCES ${CMAKE_CURRENT_LIST_DIR}/msgs/snd_api_info_test.cpp)
target_include_directories(test_snd_api_info PRIVATE ${PROJECT_SOURCE_DIR}/tests)
orv_test(NAME test_snd_api_readers LABELS snd snd_msgs tsan LIBS snd controls_jog_fake
         SOURCES ${CMAKE_CURRENT_LIST_DIR}/msgs/snd_api_readers_test.cpp ENV DECKHOST_RT_SCHED=0)
target_include_directories(test_snd_api_readers PRIVATE ${PROJECT_SOURCE_DIR}/tests)
# A minute of every deck and feature driven through the engine's queue, with readers on every
# query, under the real-time guard; under ThreadSanitizer too (the guard's hooks hand the calls
# on to the sanitizer's).
orv_test(NAME test_snd_engine_soak LABELS snd snd_msgs tsan LIBS snd_deck_driver rtguard
         SOURCES ${CMAKE_CURRENT_LIST_DIR}/msgs/snd_engine_soak_test.cpp ENV DECKHOST_RT_SCHED=0 TIMEOUT 300)
target_include_directories(test_snd_engine_soak PRIVATE ${CMAKE_CURRENT_LIST_DIR}/msgs ${PROJECT_SOURCE_DIR}/tests)
