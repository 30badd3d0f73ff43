/*
 * Keeps the status bar's per-deck labels (title, artist, time, tempo, bpm, effect) in step with
 * the decks and the songs held, writing a label only when the value cached in lcd_status_state
 * differs from the one read now. lcd_status_refresh handles both titles first, then each deck's
 * speed, time and tempo, and effect, in a fixed order. A deck whose remaining time drops below the
 * warning time enters its warning, which stores the new state and runs a nested refresh through
 * the sink. While the warning lasts, flash counters in the state step the colour red, red, white
 * and recolour title, artist and time. The warning time is a module value chosen by a setting
 * code.
 */
#include "lcd/status/lcd_status_refresh.h"
#include "lcd/window/lcd_colours.h"

#include "db/records/db_records.h"
#include "db/records/db_settings.h"
#include "lcd/window/lcd_gettext.h"
#include "lcd/shell/lcd_neighbours.h"
#include "lcd/settings/lcd_settings.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/status/lcd_status_text.h"
#include "lcd/window/lcd_text.h"
#include "snd/msgs/snd_query.h"
#include "sys/msg/msgvocab.h"
#include "sys/proc/verbose.h"

#include <cstdint>
#include <cstdio>
#include <iterator>

namespace {

constexpr s32 kWarningMs[] = {5000, 10000, 20000, 30000};
constexpr int kFlashRefreshes = 9; // the labels are recoloured every eleventh refresh
// With the value 0, inWarning holds only when the position is past the length.
s32 warningTime = 0;

const char *orEmpty(const char *text) {
    return text ? text : "";
}

// Any deck number other than 0 maps to deck B.
DeckCode code(int deck) {
    return deck == 0 ? DECK_A : DECK_B;
}

// One step of the warning flash as the colour it gives.
const char *warningStep(lcd_status_state &st, int deck) {
    // Each call advances the deck's flash counter, so asking for the colour also steps the flash.
    return lcd_get_status_bar_red(st, deck) ? LCD_COLOUR_RED : "white";
}

void showSong(lcd_status_sink &sink, int deck, const DbSongRec &song, const char *colour) {
    sink.set_label(deck, lcd_sb_label::Title, orEmpty(song.title), colour);
    sink.set_label(deck, lcd_sb_label::Artist, orEmpty(song.artist), colour);
}

void titleOf(lcd_status_state &st, lcd_status_sink &sink, int deck, const char *colour) {
    // With no song held, only the title changes, to the translated "empty"; update_empty is left
    // as it was, so when it is set the next refresh blanks the other labels.
    if (st.update_deck[deck]) {
        if (const DbSongRec *song = lcd_status_song(deck)) {
            showSong(sink, deck, *song, colour);
            if (verbose)
                std::printf("Deck %c Loaded: Title >%s< Artist >%s<\n", deck == 0 ? 'A' : 'B', orEmpty(song->title),
                            orEmpty(song->artist));
            st.update_empty[deck] = false;
        } else {
            sink.set_label(deck, lcd_sb_label::Title, lcd_gettext("empty"), nullptr);
        }
        st.update_deck[deck] = false;
    } else if (st.update_empty[deck]) {
        sink.set_label(deck, lcd_sb_label::Title, lcd_gettext("empty"), nullptr);
        sink.set_label(deck, lcd_sb_label::Time, "", nullptr);
        sink.set_label(deck, lcd_sb_label::Bpm, "", "white");
        sink.set_label(deck, lcd_sb_label::FxValue, "", "white");
        lcd_update_pitch(deck, sink);
        sink.set_label(deck, lcd_sb_label::Artist, "", nullptr);
        st.update_empty[deck] = false;
        st.update_bpm[deck] = -1.0f;
        st.update_time[deck] = -1;
        st.fx_shown[deck] = false;
    }
}

void speedOf(lcd_status_state &st, lcd_status_sink &sink, int deck) {
    const float speed = snd_get_speed(code(deck));
    // Exact float compare: update_pitch starts at 1.0, so a deck at normal speed draws no tempo
    // here until its speed changes.
    if (speed == st.update_pitch[deck]) return;
    lcd_update_pitch(deck, sink);
    st.update_pitch_wave[deck] = true;
    st.update_pitch[deck] = speed;
}

void drawTime(lcd_status_state &st, lcd_status_sink &sink, int deck, s32 pos, s32 len, const char *colour) {
    char text[9];
    lcd_get_time_string(pos, len, text, st.time_desc);
    sink.set_label(deck, lcd_sb_label::Time, text, colour);
    // The cache holds whole seconds, so a deck's time is redrawn about once a second, or when its
    // length changes.
    st.update_time[deck] = pos / 1000;
    st.update_len[deck] = len;
}

// Example: warning 10000 ms, length 180000, position 171000 gives 9000 < 10000, so the deck is in
// its warning.
bool inWarning(s32 pos, s32 len) {
    // In 64 bits: a damaged length must not wrap into a warning.
    return static_cast<int64_t>(len) - pos < lcd_get_warning_time();
}

void timeAndTempo(lcd_status_state &st, lcd_status_sink &sink, int deck) {
    const DbSongRec *song = lcd_status_song(deck);
    // Without a song neither time nor bpm is touched.
    if (!song) return;
    s32 pos = -1, len = -1;
    snd_get_song_position(code(deck), &pos, &len);
    if (inWarning(pos, len)) {
        // Only the first refresh in warning runs the nested refresh; later calls find the same
        // state and return at once.
        lcd_set_status_bar_red(st, sink, true, deck);
        const char *colour = warningStep(st, deck);
        // For flash 0 to 9 the counter only counts; at 10 title, artist and time are redrawn in
        // the current flash colour and the counter restarts at 0.
        if (st.flash[deck] <= kFlashRefreshes) {
            ++st.flash[deck];
        } else {
            // The nested refresh may have replaced the song: show the one held now.
            if (const DbSongRec *now = lcd_status_song(deck)) showSong(sink, deck, *now, colour);
            // Title and artist were just drawn, so the pending titleOf redraws are dropped.
            st.update_deck[deck] = false;
            st.update_empty[deck] = false;
            st.flash[deck] = 0;
            drawTime(st, sink, deck, pos, len, colour);
        }
    } else {
        lcd_set_status_bar_red(st, sink, false, deck);
        // A length the deck's decoder corrects (an estimate, once the song is read to its end)
        // changes the remaining time of a deck standing still too.
        if (pos / 1000 != st.update_time[deck] || len != st.update_len[deck])
            drawTime(st, sink, deck, pos, len, "white");
    }
    int type = 0;
    const float bpm = dek_get_bpm(code(deck), &type);
    char text[50];
    const float value = lcd_status_bpm_text(bpm, st.update_pitch[deck], text);
    // A change of origin alone also redraws the bpm, in the colour for that origin.
    if (value != st.update_bpm[deck] || type != st.update_bpm_colour[deck]) {
        sink.set_label(deck, lcd_sb_label::Bpm, text, lcd_bpm_type_colour(type));
        st.update_bpm[deck] = value;
        st.update_bpm_colour[deck] = type;
    }
}

void fxOf(lcd_status_state &st, lcd_status_sink &sink, int deck) {
    snd_fx_type fx = FX_FILTER;
    bool enabled = false;
    u8 rate = 0;
    // The outputs passed as null are not needed here.
    snd_get_fx_state(code(deck), &fx, &enabled, nullptr, nullptr, nullptr, &rate);
    const bool same =
        fx == st.fx_selected_old[deck] && enabled == st.fx_state_old[deck] && rate == st.fx_rate_old[deck];
    // The effect outlives the song: a value that clearing the deck blanked comes back with the
    // next song, as the tempo does, although the effect itself did not change.
    if (same && (st.fx_shown[deck] || !lcd_status_song(deck))) return;
    st.fx_selected_old[deck] = fx;
    st.fx_state_old[deck] = enabled;
    st.fx_rate_old[deck] = rate;
    if (verbose) std::printf("Updating DECK [%d], FX Sel[%d] State[%d] Rate[%d]\n", deck, fx, enabled, rate);
    const lcd_fx_texts t = lcd_status_fx_texts(fx, enabled, rate);
    sink.set_label(deck, lcd_sb_label::FxCaption, t.caption, t.caption_colour);
    sink.set_label(deck, lcd_sb_label::FxValue, t.value, "white");
    st.fx_shown[deck] = true;
}

} // namespace

bool lcd_get_status_bar_red(lcd_status_state &st, int deck) {
    // The counter runs 1, 2, then on 3 resets to 0 and gives white, so with a warning on the calls
    // give red, red, white, red, red, white.
    if (++st.status_red_warning_flash[deck] > 2) {
        st.status_red_warning_flash[deck] = 0;
        return false;
    }
    return st.status_red_warning[deck] != 0;
}

// The state is stored before the nested refresh, so that it does not come back here for the
// same change.
void lcd_set_status_bar_red(lcd_status_state &st, lcd_status_sink &sink, bool setting, int deck) {
    // setting compares as 0 or 1; a repeat of the current state returns without a refresh.
    if (st.status_red_warning[deck] == static_cast<int>(setting)) return;
    // update_deck makes the nested refresh redraw title and artist in the new colour, and the
    // flash restarts at its first red step.
    st.update_deck[deck] = true;
    st.status_red_warning_flash[deck] = 0;
    st.status_red_warning[deck] = setting;
    sink.refresh_now();
}

void lcd_update_pitch(int deck, lcd_status_sink &sink) {
    char text[20];
    lcd_status_tempo_text(snd_get_speed(code(deck)), text);
    sink.set_label(deck, lcd_sb_label::Tempo, text, "white");
}

void lcd_status_refresh(lcd_status_state &st, lcd_status_sink &sink) {
    lcd_decr_flow_control_delay();
    // refresh_bar starts true, so bar_ready runs once, on the first refresh.
    if (st.refresh_bar) {
        sink.bar_ready(lcd_state_play_mode() != 0);
        st.refresh_bar = false;
    }
    // Both titles come first; each colour taken here also steps that deck's flash counter.
    for (int deck : {0, 1}) titleOf(st, sink, deck, warningStep(st, deck));
    // speedOf runs before timeAndTempo for each deck, so the bpm is multiplied by the speed just
    // read and a speed change also redraws the bpm.
    speedOf(st, sink, 0);
    timeAndTempo(st, sink, 0);
    fxOf(st, sink, 0);
    fxOf(st, sink, 1);
    speedOf(st, sink, 1);
    timeAndTempo(st, sink, 1);
}

void lcd_status_refresh_time(lcd_status_state &st, lcd_status_sink &sink) {
    // The direction is read from the settings here; lcd_status_refresh uses this cached value.
    st.time_desc = db_get_setting(SETTING_TIME_DESC) != 0;
    for (int deck : {0, 1}) {
        if (!lcd_status_song(deck)) continue;
        s32 pos = -1, len = -1;
        snd_get_song_position(code(deck), &pos, &len);
        const char *colour = "white";
        if (inWarning(pos, len)) {
            lcd_set_status_bar_red(st, sink, true, deck);
            colour = warningStep(st, deck);
        } else {
            lcd_set_status_bar_red(st, sink, false, deck);
        }
        char text[9];
        lcd_get_time_string(pos, len, text, st.time_desc);
        // update_time and update_len are not updated, so the next regular refresh may draw the
        // time again.
        sink.set_label(deck, lcd_sb_label::Time, text, colour);
    }
}

void lcd_home_warning_time(u32 code) {
    // Codes 0 to 3 only, so code 2 gives 20000 ms; any other code leaves the warning time as it
    // was.
    if (code < std::size(kWarningMs)) {
        warningTime = kWarningMs[code];
        return;
    }
    if (verbose) std::printf("ERR: lcd_home_warning_time invalid param\n");
}

s32 lcd_get_warning_time() {
    return warningTime;
}
