/*
 * Defines home-screen entry points whose only effect is to record each call as a text line in a
 * list guarded by a mutex. A caller reads the recorded lines back with lcd_standin_calls and
 * empties the list with lcd_standin_clear. Of all these functions, lcd_song_changed alone also
 * changes program state, by storing the deck's song id in the home parameters.
 */
#include "lcd/lcd_standins.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

std::mutex callsLock;
std::vector<std::string> calls;

// Formats a call as the name followed by its comma-separated arguments. For example,
// ("lcd_home_update_cursors", {1, 2, 300}) becomes "lcd_home_update_cursors 1,2,300", and a call
// with no arguments becomes just the name.
void note(const char *name, std::initializer_list<long> args) {
    std::string line = name;
    char sep = ' ';
    for (long a : args) {
        line += sep;
        line += std::to_string(a);
        sep = ',';
    }
    // The line is built before the lock is taken, so the lock guards only the append.
    std::lock_guard lock(callsLock);
    calls.push_back(std::move(line));
}

} // namespace

void lcd_set_home_pwave_first(int times) {
    note("lcd_set_home_pwave_first", {times});
}

void lcd_home_toggle_play_mode(int param) {
    note("lcd_home_toggle_play_mode", {param});
}

std::vector<std::string> lcd_standin_calls() {
    std::lock_guard lock(callsLock);
    // Returns a copy taken under the lock, so the caller can go through it while other threads
    // keep recording.
    return calls;
}

void lcd_standin_clear() {
    std::lock_guard lock(callsLock);
    calls.clear();
}

void lcd_to_home(int param) {
    note("lcd_to_home", {param});
}

void lcd_set_home_screen() {
    note("lcd_set_home_screen", {});
}

void lcd_song_changed(unsigned deck, unsigned song_id) {
    note("lcd_song_changed", {deck, song_id});
    // Because deck is unsigned, this one test rejects every deck except 0 and 1. Other decks are
    // recorded but nothing is stored for them.
    if (deck < 2) lcd_home_params().song_id[deck] = song_id;
}


// Home screen.
void lcd_home_state_screen_init(LCDMainPanel *) {}
void lcd_home_finalize(void (*)()) {}
void lcd_home_set_song(int deck) {
    note("lcd_home_set_song", {deck});
}
int lcd_home_refresh(void *) {
    return 1;
}
void lcd_refresh_deck_info(int) {}
void lcd_home_update_cursors(int deck, int tnum, u32 pos) {
    note("lcd_home_update_cursors", {deck, tnum, static_cast<long>(pos)});
}
void lcd_home_clear_cursors(int deck) {
    note("lcd_home_clear_cursors", {deck});
}
void lcd_home_align_beats(int deck, u32 cue_in_ms) {
    note("lcd_home_align_beats", {deck, static_cast<long>(cue_in_ms)});
}
void lcd_home_set_cut_dblr_a_side(int) {}
void lcd_home_set_cut_dblr_b_side(int) {}
void lcd_home_toggle_keylock(int) {}
void lcd_home_toggle_delete(int) {}
void lcd_home_refresh_hot_cue_buttons() {}
