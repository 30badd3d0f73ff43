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

namespace {
int settingsPage = 0;
int generatorPid = 0;
} // namespace

void lcd_to_home(int param) {
    note("lcd_to_home", {param});
}

void lcd_set_home_screen() {
    note("lcd_set_home_screen", {});
}

void lcd_to_waveform(int param) {
    note("lcd_to_waveform", {param});
}

void lcd_to_settings(int param) {
    note("lcd_to_settings", {param});
}

void lcd_settings_to_home(int param) {
    note("lcd_settings_to_home", {param});
}

void lcd_settings_set_current(int page) {
    settingsPage = page;
    note("lcd_settings_set_current", {page});
}

int lcd_settings_get_current() {
    return settingsPage;
}

void lcd_set_midi_channel(int channel) {
    note("lcd_set_midi_channel", {channel});
}

int lcd_settings_generate_playlist(unsigned dev_id) {
    note("lcd_settings_generate_playlist", {dev_id});
    return generatorPid;
}

void lcd_song_changed(unsigned deck, unsigned song_id) {
    note("lcd_song_changed", {deck, song_id});
}

void lcd_standin_set_generator_pid(int pid) {
    generatorPid = pid;
}

namespace {
// Set by the settings list's up and down keys when that screen lands; read on the interface thread only.
int setting_flow_control = 0;
} // namespace

void lcd_decr_flow_control_delay() {
    if (setting_flow_control > 0) --setting_flow_control;
}

int lcd_get_midi_channel() {
    return 0; // controller mode's channel comes with the settings screen
}
