// The home screen's side buttons and the actions the waveform screen shares: hot-cue mode and
// its delete mode, automatic mixing, the tempo-edit and keylock pop-ups, next song and snap.
#include "lcd/browse/lcd_browse.h"
#include "lcd/home/lcd_home.h"
#include "lcd/home/lcd_home_view.h"
#include "lcd/popups/lcd_popup.h"
#include "lcd/shell/lcd_send.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/status/lcd_status_bar.h"
#include "lcd/shell/lcd_transitions.h"
#include "lcd/wave/lcd_wave_screen.h"
#include "lcd/shell/lcd_wrapper.h"
#include "ply/ply.h"
#include "sys/msg/msgvocab.h"
#include "sys/msg/popupids.h"

namespace {

constexpr int kPlayModeButton = 1, kDeleteButton = 4, kNextA = 3;

// Flashes; unless a load is in flight on the button's deck, asks for the next queue entry.
void next(int param) {
    // Button 3 is deck A's next button; any other parameter, such as 7 for deck B, reads deck B's
    // load state.
    const bool loading = param == kNextA ? ply_get_loadA_state() : ply_get_loadB_state();
    if (!loading) {
        lcd_handle_wave_next(param);
        return;
    }
    // While that deck is still loading, nothing is queued and the button only flashes, and only if
    // a screen widget exists.
    if (LCDScreenWrapper *w = lcd_get_screen_widget()) lcd_flash_button(w, param);
}

void toWave(int param) {
    lcd_home_to_wave(param);
}

lcd_wave_button_inputs inputs() {
    const lcd_home_view &v = lcd_home_view_state();
    // A song counts as ready only when the deck holds a song id and that song is marked analysed.
    lcd_wave_button_inputs in{};
    in.hot_cue_mode = lcd_in_substate(LCD_SUB_HOT_CUE);
    in.snapped = lcd_wave_snapped();
    for (int deck = 0; deck < 2; ++deck)
        in.song_ready[deck] = v.deck[deck].song != 0 && v.deck[deck].analysed;
    in.loading[0] = ply_get_loadA_state();
    in.loading[1] = ply_get_loadB_state();
    return in;
}

} // namespace

// Starts from the waveform screen's table. Outside hot-cue mode, button 1 becomes the AutoDJ
// toggle and is lit for any non-zero play mode. In hot-cue mode the waveform labels stay.
lcd_wave_buttons lcd_home_button_table(const lcd_wave_button_inputs &in, int play_mode) {
    lcd_wave_buttons b = lcd_wave_button_table(in);
    if (!in.hot_cue_mode) {
        b.labels[kPlayModeButton] = "AutoDJ";
        b.lit[kPlayModeButton] = play_mode != 0;
    }
    return b;
}

void lcd_handle_home_buttons() {
    // In the search substate no table is installed, so the handlers already in place stay.
    if (lcd_in_substate(LCD_SUB_SEARCH)) return;
    // Handlers follow button index 0 to 7. Indices 3 and 7 both go to next, which tells the decks
    // apart by its parameter.
    lcd_deck_buttons_install(lcd_home_button_table(inputs(), lcd_state_play_mode()),
                             {lcd_wave_toggle_hot_cues, lcd_home_toggle_play_mode,
                              lcd_home_set_cut_dblr_a_side, next, lcd_home_toggle_keylock, lcd_ws_toggle_snap,
                              lcd_home_set_cut_dblr_b_side, next},
                             toWave);
}

void lcd_home_toggle_play_mode(int) {
    // Any non-zero mode becomes 0, and 0 becomes 1.
    const int mode = lcd_state_play_mode() ? 0 : 1;
    lcd_state_set_play_mode(mode);
    lcd_status_bar_play_mode(mode);
    // The light is set only on the home screen outside hot-cue mode, the only case where button 1
    // carries the AutoDJ label.
    if (lcd_screen_state() == LCD_MENU_HOME && !lcd_in_substate(LCD_SUB_HOT_CUE))
        lcd_set_button_light(kPlayModeButton, mode != 0);
    lcd_send_sysex(mPlayModeChange, static_cast<u16>(mode));
    lcd_reset_side_buttons();
}

void lcd_home_set_cut_dblr_a_side(int) {
    lcd_popup_request(POPUP_ID_CUT_DBLR_A, 0, nullptr);
}

void lcd_home_set_cut_dblr_b_side(int) {
    lcd_popup_request(POPUP_ID_CUT_DBLR_B, 0, nullptr);
}

void lcd_home_toggle_keylock(int) {
    lcd_popup_request(POPUP_ID_KEYLOCK_DECK, 0, nullptr);
}

void lcd_home_toggle_delete(int) {
    // A reference into the shared view, so lcd_home_hot_cue_delete and the hot-cue refresh see the
    // flipped flag.
    int &del = lcd_home_view_state().hot_cue_delete;
    del = del ? 0 : 1;
    lcd_set_button_light(kDeleteButton, del != 0);
}

void lcd_home_refresh_hot_cue_buttons() {
    const lcd_home_view &v = lcd_home_view_state();
    for (int deck = 0; deck < 2; ++deck)
        for (int cue = 0; cue < 3; ++cue)
            lcd_set_button_light(4 * deck + cue + 1,
                  v.deck[deck].cursor_pos[static_cast<std::size_t>(cue)] != LCD_NO_POSITION);
    lcd_set_button_light(kDeleteButton, v.hot_cue_delete != 0);
}
