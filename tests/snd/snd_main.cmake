# Engine start-up, teardown and the audio thread on the simulated card; the period pieces
# that need no device (output conversion, recorder ring). The jog wheels stand still
# (controls_jog_fake).
orv_test(NAME test_snd_main LABELS snd LIBS snd controls_jog_fake
         SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine/snd_main_test.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/recorder/snd_rt_record_test.cpp
         ENV DECKHOST_RT_SCHED=0)

# The audio thread watched by rtguard for a minute of the simulated card at four times real time.
orv_test(NAME test_snd_rtguard LABELS snd LIBS snd controls_jog_fake rtguard
         SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine/snd_rtguard_test.cpp
         ENV DECKHOST_RT_SCHED=0 TIMEOUT 120)

# The recorder thread against a fake library and a failing file layer, the test playing the
# audio thread.
orv_test(NAME test_snd_rec LABELS snd LIBS snd SOURCES ${CMAKE_CURRENT_LIST_DIR}/recorder/snd_rec_test.cpp)
target_include_directories(test_snd_rec PRIVATE ${PROJECT_SOURCE_DIR}/tests)
