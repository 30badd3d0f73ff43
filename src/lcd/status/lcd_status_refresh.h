// The status bar's refresh as logic: every 50 ms it reads the decks (speed, position, tempo,
// effect) and the songs the pump holds, and writes a label only when what it shows changed.
// A deck entering or leaving its end-of-song warning runs one refresh at once, nested inside
// the one that noticed. The labels are written through a sink, so that the logic runs with
// or without a display. Interface thread only.
#pragma once

#include "orvsys/orvint.h"
#include "snd/effects/fx_block.h"

#include <array>

struct DbSongRec;

enum class lcd_sb_label : int { Title, Artist, Time, Tempo, Bpm, FxCaption, FxValue, Count };

class lcd_status_sink {
  public:
    virtual ~lcd_status_sink() = default;
    // colour null: plain text; else the text in that colour.
    virtual void set_label(int deck, lcd_sb_label label, const char *text, const char *colour) = 0;
    // The first refresh: the bar's final size and the automatic-mix icon.
    virtual void bar_ready(bool automatic) = 0;
    // Runs one refresh now (the warning's nested one).
    virtual void refresh_now() = 0;
};

struct lcd_status_state {
    std::array<float, 2> update_pitch{1.0f, 1.0f};
    std::array<float, 2> update_bpm{};
    std::array<int, 2> update_bpm_colour{};
    std::array<s32, 2> update_time{};
    std::array<s32, 2> update_len{}; // the song length the time was last drawn with
    std::array<bool, 2> update_deck{};
    std::array<bool, 2> update_empty{true, true};
    std::array<bool, 2> update_pitch_wave{};
    bool refresh_bar = true;
    bool time_desc = true;
    // End-of-song warning per deck, its flash phase (0..2) and the refreshes since the labels
    // were last recoloured during a warning (0..10).
    std::array<int, 2> status_red_warning{};
    std::array<int, 2> status_red_warning_flash{};
    std::array<int, 2> flash{};
    // The effect last read, and whether the effect's labels show it: not at creation, nor once
    // clearing the deck blanked the value.
    std::array<snd_fx_type, 2> fx_selected_old{FX_FILTER, FX_FILTER};
    std::array<bool, 2> fx_state_old{};
    std::array<u8, 2> fx_rate_old{};
    std::array<bool, 2> fx_shown{};
};

// One refresh of both decks.
void lcd_status_refresh(lcd_status_state &st, lcd_status_sink &sink);
// Re-reads the time direction and redraws both loaded decks' times at once.
void lcd_status_refresh_time(lcd_status_state &st, lcd_status_sink &sink);
// The tempo value of a deck from its speed now.
void lcd_update_pitch(int deck, lcd_status_sink &sink);
// One step of a deck's warning flash (deck 0 or 1). Returns: red (true) or white: red, red,
// white while the deck is in its end-of-song warning; white otherwise.
bool lcd_get_status_bar_red(lcd_status_state &st, int deck);
// Enters (setting true) or leaves the deck's warning; a change redraws title and artist at once
// in a nested refresh.
void lcd_set_status_bar_red(lcd_status_state &st, lcd_status_sink &sink, bool setting, int deck);

// The song on deck A (0) or B (1) as the pump holds it; null when none.
const DbSongRec *lcd_status_song(int deck);

// The end-of-song warning time in ms by the confirmed setting code 0..3 (5, 10, 20, 30 s);
// 0 until a valid code was confirmed; other codes change nothing.
void lcd_home_warning_time(u32 code);
s32 lcd_get_warning_time();
