#include "lcd/lcd_standins.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

std::mutex callsLock;
std::vector<std::string> calls;

void note(const char *name, std::initializer_list<long> args) {
    std::string line = name;
    char sep = ' ';
    for (long a : args) {
        line += sep;
        line += std::to_string(a);
        sep = ',';
    }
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

void lcd_to_waveform(int param) {
    note("lcd_to_waveform", {param});
}

void lcd_song_changed(unsigned deck, unsigned song_id) {
    note("lcd_song_changed", {deck, song_id});
}

