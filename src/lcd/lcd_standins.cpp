#include "lcd/lcd_standins.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

std::mutex callsLock;
std::vector<std::string> calls;
long sortSize = 0;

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

void lcd_fix_style() {
    note("lcd_fix_style", {});
}

void lcd_set_home_pwave_first(int times) {
    note("lcd_set_home_pwave_first", {times});
}

void lcd_handle_pgup(int param) {
    note("lcd_handle_pgup", {param});
}

void lcd_handle_pgdn(int param) {
    note("lcd_handle_pgdn", {param});
}

void lcd_handle_key_home(int param) {
    note("lcd_handle_key_home", {param});
}

void lcd_handle_key_end(int param) {
    note("lcd_handle_key_end", {param});
}

void lcd_home_toggle_play_mode(int param) {
    note("lcd_home_toggle_play_mode", {param});
}

void lcd_toggle_search(int param) {
    note("lcd_toggle_search", {param});
}

void lcd_status_bar_update_deviation(int deck, int value) {
    note("lcd_status_bar_update_deviation", {deck, value});
}

void lcd_status_bar_update_play_state(int deck, int value) {
    note("lcd_status_bar_update_play_state", {deck, value});
}

long lcd_get_sort_size() {
    return sortSize;
}

std::vector<std::string> lcd_standin_calls() {
    std::lock_guard lock(callsLock);
    return calls;
}

void lcd_standin_clear() {
    std::lock_guard lock(callsLock);
    calls.clear();
}

void lcd_standin_set_sort_size(long rows) {
    sortSize = rows;
}

namespace {
int sortFactor = 0;
int settingsPage = 0;
int generatorPid = 0;
std::unique_ptr<std::string> browseString;
} // namespace

void lcd_to_browse(int param) {
    note("lcd_to_browse", {param});
}

void lcd_to_home(int param) {
    note("lcd_to_home", {param});
}

void lcd_set_home_screen() {
    note("lcd_set_home_screen", {});
}

void lcd_save_sort_factor() {
    note("lcd_save_sort_factor", {});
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

void lcd_browse_list_smart_get(int code, const char *text) {
    note("lcd_browse_list_smart_get", {code, text ? 1 : 0});
    sortFactor = code;
    if (code == 25 || (code >= 28 && code <= 32)) lcd_list_set_browse_string(text);
    else if (code == 26 || code == 27) lcd_list_set_browse_string(nullptr);
}

void lcd_list_set_browse_string(const char *text) {
    // The old text is freed first, so a caller passing it back would read freed memory.
    browseString.reset();
    if (text) browseString = std::make_unique<std::string>(text);
}

const char *lcd_list_get_browse_string() {
    return browseString ? browseString->c_str() : nullptr;
}

void lcd_set_midi_channel(int channel) {
    note("lcd_set_midi_channel", {channel});
}

void lcd_resort_search(int code) {
    note("lcd_resort_search", {code});
}

void lcd_set_previous_list_row(int code, int row) {
    note("lcd_set_previous_list_row", {code, row});
}

int lcd_get_sort_factor() {
    return sortFactor;
}

int lcd_settings_generate_playlist(unsigned dev_id) {
    note("lcd_settings_generate_playlist", {dev_id});
    return generatorPid;
}

void lcd_song_changed(unsigned deck, unsigned song_id) {
    note("lcd_song_changed", {deck, song_id});
}

void lcd_status_bar_set_play_icon(int deck, const char *theme_file) {
    note((std::string("lcd_status_bar_set_play_icon ") + theme_file).c_str(), {deck});
}

void lcd_status_bar_mark_deck(int deck, bool update_deck, bool update_empty) {
    note("lcd_status_bar_mark_deck", {deck, update_deck, update_empty});
}

void lcd_status_icon(const char *theme_file) {
    note((std::string("lcd_status_icon ") + theme_file).c_str(), {});
}

void lcd_standin_set_sort_factor(int code) {
    sortFactor = code;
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
