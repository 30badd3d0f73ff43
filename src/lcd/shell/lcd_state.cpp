/*
 * Keeps the screen state in one file-scope ScreenState. Every menu change goes through changeMenu,
 * which swaps the state and calls each listener with the old and new values, but only when the
 * value really changes. Sub-state bits change by atomic or/and, and clearing a set settings bit
 * runs the single settings leaver. Key handlers are stored by role, and the setters skip null
 * arguments. lcd_state_reset restores the state and handlers but keeps the listeners and the
 * leaver.
 */
#include "lcd/shell/lcd_state.h"

#include "lcd/window/lcd_text_entry.h"
#include "sys/proc/verbose.h"

#include <array>
#include <atomic>
#include <cstdio>

namespace {

struct ScreenState {
    std::atomic<unsigned> subState{0};
    std::atomic<int> menuState{LCD_MENU_BROWSE};
    std::atomic<int> playMode{0};
    int type = LCD_SCREEN_TYPE_NONE;
    int jumpto = 0;
    bool homeNotWave = true;
    std::array<lcd_key_handler, LCD_H_COUNT> handlers{};
};

ScreenState state;
// Filled front to back and never emptied, so the first null slot ends the list of listeners.
std::array<lcd_menu_listener, 4> listeners{};
void (*settingsLeaver)() = nullptr;

void changeMenu(int menu) {
    // exchange yields the menu it replaced; setting the menu a view already has notifies no one.
    const int from = state.menuState.exchange(menu, std::memory_order_relaxed);
    if (from == menu) return;
    // Listeners run in registration order after the new value is stored, so lcd_screen_state
    // already reads the new menu inside them.
    for (lcd_menu_listener fn : listeners)
        if (fn) fn(from, menu);
}

void keep(lcd_handler_role role, lcd_key_handler fn) {
    if (fn) state.handlers[role] = fn;
}

} // namespace

void lcd_add_substate(unsigned bits) {
    state.subState.fetch_or(bits, std::memory_order_relaxed);
}

void lcd_remove_substate(unsigned bits) {
    // fetch_and returns the bits as they were before the clear. The leaver runs only when settings
    // was both requested and set. Example: with 33 set, removing 32 runs the leaver; removing 32
    // again finds it clear and does nothing.
    const unsigned before = state.subState.fetch_and(~bits, std::memory_order_relaxed);
    if ((before & bits & LCD_SUB_SETTINGS) == 0) return;
    if (verbose) std::printf("LCD:SUBSTATE Change : Leaving Settings\n");
    if (settingsLeaver) settingsLeaver();
}

void lcd_state_set_settings_leaver(void (*leaver)()) {
    settingsLeaver = leaver;
}

bool lcd_in_substate(unsigned bits) {
    return (state.subState.load(std::memory_order_relaxed) & bits) != 0;
}

int lcd_screen_state() {
    return state.menuState.load(std::memory_order_relaxed);
}

void lcd_state_set_menu(int menu) {
    changeMenu(menu);
}

void lcd_state_add_menu_listener(lcd_menu_listener fn) {
    for (lcd_menu_listener &slot : listeners) {
        // Duplicates only need checking up to the first empty slot, because slots fill in order. A
        // fifth distinct function is not stored.
        if (slot == fn) return;
        if (!slot) {
            slot = fn;
            return;
        }
    }
}

int lcd_get_screen_def() {
    return state.type;
}

void lcd_state_set_screen_def(int type) {
    state.type = type;
}

void lcd_set_jumpto(int value) {
    state.jumpto = value;
}

int lcd_get_jumpto() {
    return state.jumpto;
}

bool lcd_state_home_not_wave() {
    return state.homeNotWave;
}

void lcd_state_set_home_not_wave(bool home) {
    state.homeNotWave = home;
}

void lcd_state_set_play_mode(int mode) {
    state.playMode.store(mode, std::memory_order_relaxed);
}

int lcd_state_play_mode() {
    return state.playMode.load(std::memory_order_relaxed);
}

bool lcd_state_hot_cue() {
    // One load of each value: the two may change between them, which at worst answers for the
    // screen that is just coming up.
    const unsigned sub = state.subState.load(std::memory_order_relaxed);
    const int menu = state.menuState.load(std::memory_order_relaxed);
    // A pop-up, search or settings overrides hot-cue mode, and so does any menu other than the two
    // deck screens.
    if (sub & (LCD_SUB_POPUP | LCD_SUB_SEARCH | LCD_SUB_SETTINGS)) return false;
    if (menu != LCD_MENU_HOME && menu != LCD_MENU_WAVEFORM) return false;
    return (sub & LCD_SUB_HOT_CUE) != 0;
}

void lcd_set_arrow_key_handlers(lcd_key_handler up, lcd_key_handler down, lcd_key_handler left,
                                lcd_key_handler right) {
    keep(LCD_H_UP, up);
    keep(LCD_H_DOWN, down);
    keep(LCD_H_LEFT, left);
    keep(LCD_H_RIGHT, right);
}

void lcd_set_left_ctext_handlers(lcd_key_handler b1, lcd_key_handler b2, lcd_key_handler b3,
                                 lcd_key_handler b4) {
    const lcd_key_handler fns[] = {b1, b2, b3, b4};
    for (int i = 0; i < 4; ++i) keep(static_cast<lcd_handler_role>(LCD_H_BTN1 + i), fns[i]);
}

void lcd_set_right_ctext_handlers(lcd_key_handler b5, lcd_key_handler b6, lcd_key_handler b7,
                                  lcd_key_handler b8) {
    const lcd_key_handler fns[] = {b5, b6, b7, b8};
    // Right-hand buttons b5..b8 take roles BTN1+4..BTN1+7, which is BTN5..BTN8.
    for (int i = 0; i < 4; ++i) keep(static_cast<lcd_handler_role>(LCD_H_BTN1 + 4 + i), fns[i]);
}

void lcd_set_fixed_btn_handlers(lcd_key_handler browse, lcd_key_handler rbox, lcd_key_handler home,
                                lcd_key_handler wave, lcd_key_handler settings) {
    keep(LCD_H_BROWSE, browse);
    keep(LCD_H_RBOX, rbox);
    keep(LCD_H_HOME, home);
    keep(LCD_H_WAVE, wave);
    keep(LCD_H_SETTINGS, settings);
}

void lcd_set_char_handler(lcd_key_handler handler) {
    keep(LCD_H_CHAR, handler);
}

lcd_key_handler lcd_state_handler(lcd_handler_role role) {
    // A role outside 0..LCD_H_COUNT-1 yields null, the same as an empty slot.
    return role >= 0 && role < LCD_H_COUNT ? state.handlers[role] : nullptr;
}

void lcd_state_reset() {
    state.subState.store(0, std::memory_order_relaxed);
    // Goes through changeMenu, so listeners hear of a return to browse from any other menu.
    changeMenu(LCD_MENU_BROWSE);
    state.playMode.store(0, std::memory_order_relaxed);
    state.type = LCD_SCREEN_TYPE_NONE;
    state.jumpto = 0;
    state.homeNotWave = true;
    state.handlers = {};
    // Every handler is cleared first, then the character handler is set back to the text entry's
    // keyboard.
    state.handlers[LCD_H_CHAR] = lcd_text_entry_keyboard;
}
