// The waveform screen's side buttons and keys: hot-cue mode, zoom, snap, next song, tempo
// editing and keylock (the last two are the home screen's), and the marker redraw requests.
#include "lcd/browse/lcd_browse.h"
#include "lcd/browse/lcd_browse_commands.h"
#include "lcd/window/lcd_gettext.h"
#include "lcd/home/lcd_home.h"
#include "lcd/shell/lcd_send.h"
#include "lcd/settings/lcd_settings.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/shell/lcd_transitions.h"
#include "lcd/wave/lcd_wave_screen.h"
#include "lcd/wave/lcd_wave_screen_view.h"
#include "lcd/shell/lcd_wrapper.h"
#include "ply/ply.h"
#include "sys/msg/msgvocab.h"

namespace {

// Index of the zoom button, whose light follows the zoom.
constexpr int kZoomButton = 1;
// Button 3 is deck A's next button; any other button number loads deck B's next song.
constexpr int kNextA = 3;
constexpr int kHotCueTriggers = 4; // triggers 0-2 are hot cues, 3 the cue

// Handler for inactive buttons and unused keys.
void nothing(int) {}

void toBrowse(int) {
    lcd_home_to_browse();
}

void toHome(int) {
    lcd_wave_to_home();
}

lcd_wave_button_inputs inputs() {
    const lcd_wave_view &v = lcd_wave_view_state();
    const LCD_Home_Params &hp = lcd_home_params();
    lcd_wave_button_inputs in{};
    in.hot_cue_mode = lcd_in_substate(LCD_SUB_HOT_CUE);
    in.zoom = v.zoom.load(std::memory_order_relaxed);
    in.snapped = v.snapped;
    // A deck counts as ready only when the home screen holds a song, this screen's record holds
    // that same song id and it is analysed, so a record left from an earlier song is not ready.
    for (int deck = 0; deck < 2; ++deck)
        in.song_ready[deck] =
            hp.song_id[deck] != 0 && v.deck[deck].song_id == hp.song_id[deck] && v.deck[deck].analysed;
    in.loading[0] = ply_get_loadA_state();
    in.loading[1] = ply_get_loadB_state();
    return in;
}

} // namespace

void lcd_deck_buttons_install(const lcd_wave_buttons &b, const std::array<lcd_key_handler, 8> &normal,
                              lcd_key_handler home_key) {
    const bool hot = lcd_in_substate(LCD_SUB_HOT_CUE);
    const lcd_key_handler hotCue[8] = {lcd_wave_toggle_hot_cues, nothing, nothing, nothing,
                                       lcd_home_toggle_delete,   nothing, nothing, nothing};
    lcd_key_handler fn[8];
    // Inactive buttons do nothing in either mode; in hot-cue mode only an active button 0 (hot-cue
    // toggle) or 4 (delete mode) does anything.
    for (int i = 0; i < 8; ++i) fn[i] = b.active[i] ? (hot ? hotCue[i] : normal[i]) : nothing;
    lcd_set_left_ctext_handlers(fn[0], fn[1], fn[2], fn[3]);
    lcd_set_right_ctext_handlers(fn[4], fn[5], fn[6], fn[7]);
    lcd_set_arrow_key_handlers(nothing, nothing, nothing, nothing);
    lcd_set_fixed_btn_handlers(toBrowse, lcd_to_rbox, home_key, nothing, lcd_to_settings);
    std::array<const char *, LCD_SIDE_BUTTONS> labels{};
    for (int i = 0; i < LCD_SIDE_BUTTONS; ++i) labels[i] = lcd_gettext(b.labels[i]);
    // Without a screen widget the handlers are still installed, but the labels are left as they
    // were.
    if (LCDScreenWrapper *w = lcd_get_screen_widget()) lcd_update_ctext_btns(w, labels);
    // In hot-cue mode the table's lights are ignored: button 0 is lit and the hot cues set the
    // rest.
    if (hot) {
        lcd_set_button_light(0, true);
        lcd_home_refresh_hot_cue_buttons();
        return;
    }
    for (int i = 0; i < LCD_SIDE_BUTTONS; ++i) lcd_set_button_light(i, b.lit[i]);
}

void lcd_handle_wave_buttons() {
    // Left buttons 0 to 3, then right 4 to 7; both next buttons share lcd_handle_wave_next, which
    // tells the decks apart by the button number.
    lcd_deck_buttons_install(lcd_wave_button_table(inputs()),
                             {lcd_wave_toggle_hot_cues, lcd_ws_toggle_zoom, lcd_home_set_cut_dblr_a_side,
                              lcd_handle_wave_next, lcd_home_toggle_keylock, lcd_ws_toggle_snap,
                              lcd_home_set_cut_dblr_b_side, lcd_handle_wave_next},
                             toHome);
}

u8 lcd_wave_screen_get_zoom() {
    // Relaxed loads suffice: the renderer thread reads only this one value, and no other data
    // depends on it.
    return lcd_wave_view_state().zoom.load(std::memory_order_relaxed);
}

void lcd_ws_toggle_zoom(int) {
    std::atomic<u8> &zoom = lcd_wave_view_state().zoom;
    // Any zoom other than 2 becomes 2; the light is on after switching to 2 and off at 4.
    const bool wide = zoom.load(std::memory_order_relaxed) == 2;
    zoom.store(wide ? 4 : 2, std::memory_order_relaxed);
    lcd_set_button_light(kZoomButton, !wide);
    lcd_reset_side_buttons();
}

int lcd_wave_snapped() {
    return lcd_wave_view_state().snapped;
}

void lcd_wave_set_snapped(int snapped) {
    // Any nonzero value is stored as 1.
    lcd_wave_view_state().snapped = snapped ? 1 : 0;
}

void lcd_ws_toggle_snap(int) {
    lcd_wave_view &v = lcd_wave_view_state();
    v.snapped = v.snapped ? 0 : 1;
    // The new snap value is sent as the user's snap setting, as 0 or 1.
    lcd_send_setting(mSettingConfirmUserSnap, static_cast<u32>(v.snapped));
    lcd_reset_side_buttons();
}

void lcd_handle_wave_next(int param) {
    if (LCDScreenWrapper *w = lcd_get_screen_widget())
        g_signal_emit(w, lcd_signals[FLASH_BUTTON_SIGNAL], 0, param);
    lcd_send_sysex(mLoadNext, param == kNextA ? DECK_A : DECK_B);
}

void lcd_wave_toggle_hot_cues(int) {
    if (lcd_in_substate(LCD_SUB_HOT_CUE))
        lcd_remove_substate(LCD_SUB_HOT_CUE);
    else
        lcd_add_substate(LCD_SUB_HOT_CUE);
    // The buttons are set up again for the new mode.
    lcd_reset_side_buttons();
}

void lcd_update_cursors_forced() {
    lcd_wave_view_state().update_cursors = true;
}

void lcd_update_cursors(int deck, int trigger) {
    // Only the active deck's triggers 0 to 3 request a marker redraw; others are ignored.
    if (deck == lcd_home_params().active_deck && trigger >= 0 && trigger < kHotCueTriggers)
        lcd_wave_view_state().update_cursors = true;
}

bool lcd_wave_update_cursors_pending() {
    return lcd_wave_view_state().update_cursors;
}
