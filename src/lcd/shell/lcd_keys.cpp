/*
 * Turns one key value and step count into an action. A pop-up takes every key first. Arrows,
 * Return, Escape and list paging go to the handler the current screen installed for that role, or
 * to the list calls. F1..F22 become deck messages, screen changes and side buttons, and any other
 * key goes to an open text or search entry as a character.
 */
#include "lcd/shell/lcd_keys.h"

#include "db/connect/db_handles.h"
#include "db/records/db_settings.h"
#include "lcd/browse/lcd_browse.h"
#include "lcd/browse/lcd_browse_commands.h"
#include "lcd/shell/lcd_capture.h"
#include "lcd/home/lcd_home.h"
#include "lcd/shell/lcd_keysyms.h"
#include "lcd/shell/lcd_neighbours.h"
#include "lcd/popups/lcd_popup.h"
#include "lcd/shell/lcd_send.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/lcd.h"
#include "ply/ply.h"
#include "sys/msg/popupids.h"

namespace {

using namespace lcdkey;

// The panel buttons whose LED follows the screen chosen by a function key.
constexpr int kLedHome = 7;
constexpr int kLedBrowse = 8;
constexpr int kLedRbox = 9;
constexpr int kLedSettings = 10;
constexpr int kPlayerEmpty = 1;

// A role with no installed handler drops the key silently.
void call(lcd_handler_role role, int param) {
    if (lcd_key_handler fn = lcd_state_handler(role)) fn(param);
}

void lightScreenButton(int key) {
    lcd_send_status(mLEDChange, DECK_INVALID, key, 1);
}

bool inEntry() {
    return lcd_in_substate(LCD_SUB_TEXT_ENTRY | LCD_SUB_SEARCH);
}

void character(int key) {
    if (inEntry()) call(LCD_H_CHAR, key);
}

bool listOnly() {
    const int menu = lcd_screen_state();
    return menu == LCD_MENU_BROWSE || menu == LCD_MENU_SONG_INFO;
}

// No sync note is sent for a deck whose player state is 1, which is taken here as empty.
void syncDeck(DeckCode deck) {
    if (ply_get_dekstate(deck) == kPlayerEmpty) return;
    msg m{};
    msg_stuff_noteon(&m, kSync, deck, 0);
    lcd_broadcast(m);
}

bool driveAttached() {
    const DbListPtr list(db_get_dev_list(nullptr, nullptr));
    return list && list->rows > 0;
}

// The same key stops a running recording, or, when none runs, opens the drive pop-up or the
// no-drive pop-up.
void record() {
    if (rec_is_recording()) {
        msg m{};
        msg_stuff_sysex(&m, mRecordStopReq, 0);
        lcd_broadcast(m);
    } else {
        lcd_popup_request(driveAttached() ? POPUP_ID_DEVICE_PLIST : POPUP_ID_NO_ATTACHED_DEVICES, 0, nullptr);
    }
}

// Ignored inside a text entry; otherwise the handler runs first and then the chosen screen's
// button LED is lit.
void screenKey(lcd_handler_role role, int param, int led) {
    if (lcd_in_substate(LCD_SUB_TEXT_ENTRY)) return;
    call(role, param);
    lightScreenButton(led);
}

} // namespace

void lcd_handle_keypress_by_signals(int key, int steps) {
    // While a pop-up shows, every key goes to it; the capture key also takes a capture first.
    if (lcd_in_substate(LCD_SUB_POPUP)) {
        if (key == PrintScreen3270) lcd_screen_cap();
        lcd_handle_popup_keypress(key, steps);
        return;
    }
    switch (key) {
    case Up: case KP_Up: case Print: case PanelUp:
        // A single press counts as one step; Down passes its steps negated, so a knob turn of 3
        // reaches LCD_H_DOWN as -3.
        call(LCD_H_UP, steps == 0 ? 1 : steps);
        return;
    case Down: case KP_Down: case Super_R: case PanelDown:
        call(LCD_H_DOWN, steps == 0 ? -1 : -steps);
        return;
    case Right: case KP_Right: case PanelRight: case 0:
        call(LCD_H_RIGHT, 23);
        return;
    case Left: case KP_Left: case BackSpace: case Alt_R: case PanelLeft:
        // In an entry these keys go to the entry's character handler instead of the left-key
        // handler.
        if (inEntry()) call(LCD_H_CHAR, key);
        else call(LCD_H_LEFT, 22);
        return;
    case Return: case KP_Enter:
        // Return confirms the open entry: side button 6 with 5 in search, button 8 with 7 in text
        // entry, otherwise it acts as Right.
        if (lcd_in_substate(LCD_SUB_SEARCH)) call(static_cast<lcd_handler_role>(LCD_H_BTN1 + 5), 5);
        else if (lcd_in_substate(LCD_SUB_TEXT_ENTRY)) call(LCD_H_BTN8, 7);
        else call(LCD_H_RIGHT, 23);
        return;
    case Escape:
        // The entries' button 8 takes 4 as Escape: it leaves the entry without saving.
        if (inEntry()) call(LCD_H_BTN8, 4);
        else call(LCD_H_LEFT, 22);
        return;
    case Page_Up: case KP_Divide:
        if (listOnly()) lcd_handle_pgup(9);
        return;
    case Page_Down: case Menu:
        if (listOnly()) lcd_handle_pgdn(9);
        return;
    case Home: case Pause:
        if (listOnly()) lcd_handle_key_home(0);
        return;
    case End: case Super_L:
        if (listOnly()) lcd_handle_key_end(0);
        return;
    case PrintScreen3270:
        lcd_screen_cap();
        return;
    default:
        break;
    }
    if (key >= F(1) && key <= F(22)) {
        // For example F14 is F1 + 13, so n is 14 and the settings screen is chosen.
        const int n = key - F1 + 1;
        switch (n) {
        case 1: case 9: {
            msg m{};
            msg_stuff_sysex(&m, mPlyBtnDwn, n == 1 ? DECK_A : DECK_B);
            lcd_broadcast(m);
            return;
        }
        case 2: lcd_home_toggle_play_mode(0); return;
        case 3: syncDeck(DECK_A); return;
        case 11: syncDeck(DECK_B); return;
        case 4: case 12:
            // F4 and F12 press side buttons 4 and 8, but only when none of these substates is
            // active.
            if (lcd_in_substate(LCD_SUB_SEARCH | LCD_SUB_SETTINGS | LCD_SUB_POPUP | LCD_SUB_PLAYLIST_MOVE |
                                LCD_SUB_TEXT_ENTRY))
                return;
            if (n == 4) call(static_cast<lcd_handler_role>(LCD_H_BTN1 + 3), 3);
            else call(LCD_H_BTN8, 7);
            return;
        case 5: screenKey(LCD_H_HOME, 14, kLedHome); return;
        case 6: screenKey(LCD_H_BROWSE, 11, kLedBrowse); return;
        case 7: screenKey(LCD_H_RBOX, 14, kLedRbox); return;
        case 8: {
            const int menu = lcd_screen_state();
            // From home or the waveform F8 first switches to browse; it then toggles search in
            // every case.
            if ((menu == LCD_MENU_HOME || menu == LCD_MENU_WAVEFORM) && !lcd_in_substate(LCD_SUB_TEXT_ENTRY)) {
                call(LCD_H_BROWSE, 11);
                lightScreenButton(kLedBrowse);
            }
            lcd_toggle_search(0);
            return;
        }
        case 10: character(key); return;
        case 13: record(); return;
        case 14: screenKey(LCD_H_SETTINGS, 13, kLedSettings); return;
        // F15 reaches side button 1 with 0, and F22 reaches button 8 with 7.
        default: // F15..F22: the side buttons 1..8
            call(static_cast<lcd_handler_role>(LCD_H_BTN1 + n - 15), n - 15);
            return;
        }
    }
    // Any key not matched above is typed into an open entry and is ignored otherwise.
    character(key);
}
