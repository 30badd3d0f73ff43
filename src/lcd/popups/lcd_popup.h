// The pop-up system: requests from any module (through lcd_send_popup_request and the
// interface's queue) show one at a time over the screen, by priority; while one shows every key
// goes to it; a choice is broadcast as mPopupResponse. Interface thread only.
#pragma once

#include "lcd/popups/lcd_popup_policy.h"

#include <gtk/gtk.h>

struct LCDPopupPane;

// Creates the pop-up window over main (the widget behind, greyed while a pop-up shows).
void lcd_start_popup_system(GtkWidget **main);
// Frees every request, hides a shown pop-up and destroys the window.
void lcd_destroy_popup_system();
// Returns: the pane of the pop-up window, or null without one.
LCDPopupPane *lcd_get_popup_pane();

// Sets the window up for a request: its table row, its text (the request's text through the
// translated table text), its option list (the attached drives for the drive pop-ups) and a
// dial's or effect's value.
void lcd_set_popup_window(const PopupDesc &desc);
// An mDisplayPopupCmd: text is the caller's (untranslated) text or null; it is translated and
// copied here, the caller keeps its own. An id outside the table is dropped with one line.
void lcd_handle_popup(unsigned id, const char *text, unsigned data_id, unsigned data1, unsigned data2);
// The interface's own requests: straight to the pop-up system, never through its own queue.
void lcd_popup_request(unsigned id, unsigned data_id, const char *text);
// Closes the shown pop-up (a question not yet answered answers its negative row); the next
// waiting request shows. Nothing when no pop-up shows.
void lcd_end_popup();
// The panel's lock shows its pop-up id (its first one, or the one that follows it) and keeps it on
// the screen while the panel is locked, since no key can close what shows then: a question
// showing is given up (answers its negative row), a notice showing waits again, first of its
// rank, and shows after the unlock; the lock's own pop-up is replaced in place; what comes
// meanwhile waits behind it.
void lcd_popup_show_lock(unsigned id);
// Every key while a pop-up shows.
void lcd_handle_popup_keypress(int key, int steps);
// mFxRotateNotify: the rotation pop-up of that deck names the effect.
void lcd_fx_rotated(int deck, int fx_type, bool enabled);
// mPopupClear: a gain dial applies its value and closes when it shows, and is removed when it
// waits; an effect-rotation pop-up likewise closes or is removed; other ids print a line.
void lcd_popup_clear(unsigned id);

// Returns: the request showing, or null.
const PopupDesc *lcd_popup_current();
// Returns: the option row highlighted in the pop-up showing.
int lcd_popup_highlighted_row();
// Back to start-up: no request, nothing waiting (the window, if any, hidden).
void lcd_popup_reset();
