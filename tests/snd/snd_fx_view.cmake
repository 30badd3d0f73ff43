# The effect slot's view of an engine deck.
orv_test(NAME test_snd_fx_view LABELS snd fx LIBS snd
         SOURCES ${CMAKE_CURRENT_LIST_DIR}/deck/snd_fx_view_test.cpp)
