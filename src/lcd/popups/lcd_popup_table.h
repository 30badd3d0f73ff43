// The fixed table of pop-ups: size, text, option list and priority of each pop-up id, and the
// row each question answers when the user closes it without a choice.
#pragma once

#include "orvsys/orvint.h"
#include "sys/msg/popupids.h"

#include <array>

struct LCD_Popup {
    LCD_Popup_ID id;
    u16 height;                      // pixels
    u16 width;                       // pixels
    u8 listrows;                     // rows of the option list; 0 = no list
    u8 priority;                     // 2 outranks 1
    const char *msg;                 // gettext message id; "%s" takes the request's text
    const char *const *list_options; // listrows texts, translated when shown
};

extern const std::array<LCD_Popup, POPUP_ID_COUNT> popup_array;

// Returns: the table row of id, or null for an id outside the table.
const LCD_Popup *lcd_popup_row(unsigned id);

// Returns: the option row that means "no" for a question pop-up (answered when the question is
// closed without a choice or dropped, so that the module that asked is released), or -1 for a
// pop-up that closes silently.
int lcd_popup_negative_row(unsigned id);

// Returns: true for a pop-up that only tells (no option to choose, no dial or effect to turn);
// false for the others, the questions, and for an id outside the table.
bool lcd_popup_is_notice(unsigned id);

// The drive-choice pop-ups build their options from the attached drives.
inline bool lcd_popup_lists_drives(unsigned id) {
    return id == POPUP_ID_DEVICE_PLIST || id == POPUP_ID_DEVICE_EJECT_LIST;
}
inline bool lcd_popup_is_tempo_dial(unsigned id) {
    return id == POPUP_ID_DIAL_BPM_A || id == POPUP_ID_DIAL_BPM_B;
}
inline bool lcd_popup_is_gain_dial(unsigned id) {
    return id == POPUP_ID_DIAL_GAIN_A || id == POPUP_ID_DIAL_GAIN_B;
}
inline bool lcd_popup_is_fx_rotate(unsigned id) {
    return id == POPUP_ID_FX_ROTATE_A || id == POPUP_ID_FX_ROTATE_B;
}
// The panel lock's pop-ups: its first one, with the way to unlock, and the one that follows it.
inline bool lcd_popup_is_lock(unsigned id) {
    return id == POPUP_ID_SCREEN_LOCKED_FIRST || id == POPUP_ID_SCREEN_LOCKED;
}
