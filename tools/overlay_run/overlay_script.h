// Scripted decks for the overlay renderer on a host: a synthetic song (a steady beat grid and a
// deterministic waveform) or a song's stored analysis files, and a deck source whose positions
// move a fixed number of ms per frame, so that every run draws the same pictures.
#pragma once

#include "lcd/overlay/lcd_deck_source.h"
#include "lcd/overlay/lcd_overlay_types.h"
#include "lcd/overlay/lcd_sa_analysis.h"

#include <atomic>
#include <memory>
#include <string>

// A steady grid: beats every 60000/bpm ms from `first` to `length`, a downbeat every
// `per_bar` beats from the first beat; waveform points of `resolution` ms whose peaks and
// colours follow the point index.
class overlay_synth final : public lcd_deck_analysis {
  public:
    struct params {
        float bpm = 120.0f;
        u32 first = 0;       // ms of beat 0
        u32 length = 300000; // song length in ms
        u32 per_bar = 4;
        u32 resolution = 5;
    };
    explicit overlay_synth(const params &p);

    void set_open(bool open) { open_.store(open, std::memory_order_relaxed); }
    void set_grid(const params &p); // only while the deck is suspended

    bool is_open() const override { return open_.load(std::memory_order_relaxed); }
    u32 waveform_resolution_ms() const override { return is_open() ? p_.resolution : 0; }
    int read_waveform(songanalysis_wfv_struct *out, u32 offset_ms, u32 *count) override;
    float fracbeat(u32 ms) const override { return frac(ms, 1); }
    float fracdownbeat(u32 ms) const override { return frac(ms, p_.per_bar); }
    u32 pos_from_fracbeat(float beat) const override { return pos(beat, 1); }
    u32 pos_from_fracdownbeat(float beat) const override { return pos(beat, p_.per_bar); }

    // The point at index i (resolution ms each).
    static songanalysis_wfv_struct point(u32 i);

  private:
    float frac(u32 ms, u32 every) const;
    u32 pos(float beat, u32 every) const;
    u32 beats() const; // number of beats in the song

    params p_;
    double interval_ = 500.0;
    std::atomic<bool> open_{true};
};

// One deck of the script.
struct overlay_deck_script {
    bool loaded = false;
    s32 position = 0; // ms at frame 0
    s32 step = 0;     // ms added per frame
    float speed = 1.0f;
    u32 triggers[4] = {LCD_NO_POSITION, LCD_NO_POSITION, LCD_NO_POSITION, LCD_NO_POSITION};
    u32 loop_state = 0;
    s32 loop_start = -1, loop_end = -1;
    overlay_synth::params synth;
    std::string sar, wfv; // stored analysis instead of the synthetic song
};

// Parses "A:synthetic:key=value,..." or "B:file:sar=PATH,wfv=PATH,..." (keys: bpm, first, len,
// bar, res, pos, step, speed, hot1, hot2, hot3, cue, loop=START:END, loopstate, sar, wfv).
// Returns the deck (0 or 1) with *out filled, or -1 with a reason in *error.
int overlay_parse_deck(const char *text, overlay_deck_script *out, std::string *error);

// A deck source playing the script. Positions move `step` ms per frame: the frame count is
// advanced by each call for deck A's position, which the renderer makes once per frame.
class overlay_script_source final : public lcd_deck_source {
  public:
    overlay_script_source();
    ~overlay_script_source() override;

    // Loads deck's script; stored analysis files are opened here. Returns 0, or -1 after
    // printing why.
    int load(int deck, const overlay_deck_script &script);
    void set_zoom(int zoom) { zoom_ = zoom; }
    overlay_deck_script &script(int deck) { return decks_[deck]; }
    overlay_synth *synth(int deck) { return synth_[deck].get(); }
    u32 frames() const { return frames_.load(std::memory_order_relaxed); }
    // Makes the deck's analysis none (null) or back; only while the deck is suspended.
    void set_present(int deck, bool present) { present_[deck] = present; }

    int song_position(int deck, s32 *position, s32 *length) override;
    float speed(int deck) override { return decks_[deck].speed; }
    u32 trigger_position(int deck, int trigger) override;
    void loop(int deck, u32 *state, s32 *start, s32 *end) override;
    lcd_deck_analysis *analysis(int deck) override;
    int zoom() override { return zoom_; }

  private:
    overlay_deck_script decks_[2];
    std::unique_ptr<overlay_synth> synth_[2];
    songanalysis_struct *sa_[2] = {nullptr, nullptr};
    lcd_sa_analysis stored_[2];
    bool present_[2] = {true, true};
    int zoom_ = 2;
    std::atomic<u32> frames_{0};
};
