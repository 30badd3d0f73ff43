// What the panel's buttons, faders, knobs and platters do, and the tempo, loop and hot-cue
// state the controls keep per main deck. Everything here runs on the controls thread, apart
// from the three getters, which any thread may call.
#pragma once

#include "dek/dek_input.h"
#include "orvsys/orvint.h"
#include "snd/effects/fx_block.h"
#include "snd/playback/pb_control.h"
#include "sys/msg/msg.h"
#include "sys/msg/msgvocab.h"

#include <span>

// The jog-wheel count of deck A or B, 0 for other decks. Read by the audio thread every period:
// one relaxed atomic load.
int dek_get_jog_position(DeckCode deck);
// The browse knob's count; the interface turns its changes into up and down keys.
s32 dek_get_nav_position();
// The tempo held for deck A or B with its bpmType; 0 and type 0 without a song.
float dek_get_bpm(DeckCode deck, int *type);

// What a button does on its press or release.
enum class dek_note_action : u8 {
    none,
    key,        // mKeypressCmd with the row's key
    hot_cue,    // hot cue arg in hot-cue mode, else the row's key
    fx_family,  // dek_rotate_fx with arg, the family's first effect type
    loop,       // loop_keys with arg, a loopbtn
    nudge,      // note-on / note-off of the engine's key arg, value 1
    monitor,    // headphone cue
    touch_skew, // skew or touch button released
    scratch,    // scratch button
    play,       // mPlyBtnDwn
    cue,        // mCueBtnDwn / mCueBtnUp
    sync,       // kSync with the sync setting
    tap,        // tap down / upstroke
    platter,    // platter touched / released
    back,
    enter,
    power,
    shift_key,  // the row's key; in hot-cue mode it also flips the hot-cue shift
};

// One panel note. deck is 0 or 1 for the deck's own buttons, DECK_INVALID for the others.
struct dek_note_row {
    u8 note;
    u8 deck;
    dek_note_action press;
    dek_note_action release;
    int arg;
    int key;        // the GDK key value sent, 0 none
    u32 limit_ms;   // the key's time limit, Q_WAIT_FOREVER none
    bool not_when_empty;
};

enum class dek_cc_action : u8 {
    pitch,     // cf_pitch with 255 minus the value
    deck_cc,   // the engine's controller arg on 0xB0 plus the deck
    jog,       // jog_position += value - 64; video seeking while locked
    browse,    // the browse knob
    xfade,     // the crossfader
    hpmix,     // the headphone mix
};

// Where a deck controller's value is kept while the input is locked.
enum class dek_kept : u8 { none, pitch, fx1, fx2, eq_high, eq_mid, eq_low, level, xfade, hpmix };

struct dek_cc_row {
    u8 control;
    u8 deck;
    dek_cc_action action;
    int arg; // the midi_cc number sent
    dek_kept kept;
};

// The module's own tables, in note and controller order.
std::span<const dek_note_row> dek_note_table();
std::span<const dek_cc_row> dek_cc_table();

// The parser's sink that runs the tables.
dek_input_sink &dek_panel_sink();
void dek_noteon(u8 note, u8 velocity);
void dek_noteoff(u8 note);
void dek_cc(u8 control, u8 value);

// Needs: v is 255 minus the panel value. Applies the pitch slider of deck A or B.
void cf_pitch(DeckCode deck, u8 v, bool force);
void dek_pitch_range_change(u32 setting);
void dek_rotate_fx(DeckCode deck, snd_fx_type first);
void unlock_dek();
// Sends the values kept while locked whose changed flag is set, in the unlock order.
void dek_send_kept();
void dek_noteon_video(u8 note);
void dek_vinyl_hold(DeckCode deck);

// The messages of the input mapping: mSyncConfirm, mPauseConfirm, mSettingConfirmSoftTakeover,
// mSettingConfirmHamsterSwitch, mSettingConfirmSkew, mXfadeSyncReq, mSettingConfirmPitchSlider.
void dek_sync_confirm(DeckCode deck);
void dek_pause_confirm(DeckCode deck);
void dek_skew_setting(u32 value);
void dek_hamster_setting(u32 value);
void dek_xfade_sync();

enum loopbtn { AUTOBTN = 0, IN_DIVIDE = 1, OUT_MULTIPLY = 2, RELOOP = 3, TIME_SKEW = 4 };

void dek_tap_downstroke(DeckCode deck);
void dek_tap_upstroke(DeckCode deck);
void dek_no_tap(DeckCode deck);
void dek_tap_reset(DeckCode deck);
void dek_bpm_change(DeckCode deck, float bpm, int type);
void dek_refresh_wave(DeckCode deck);
// The tick's part: a deck whose tempo was not yet in the engine's record at its load takes it
// now, once the record holds the song.
void dek_take_pending_tempo();
// Restores the loop stored for the deck's song (or the other deck's, with the same song); a
// stored loop without an end after its start is none.
void dek_load_confirm(DeckCode deck);
// Stores the deck's loop (dek_store_loop), then resets the deck.
void dek_unload_confirm(DeckCode deck, u32 song);
// Stores the deck's loop for song, type, start and end as one store, when the deck holds the
// song's latest change of it (a later change on the other deck with the same song wins); a
// store at the shutdown that fails is not told on screen.
void dek_store_loop(DeckCode deck, u32 song, bool at_shutdown);
void loop_keys(loopbtn button, DeckCode deck);
void trig_keys(pb_triggers trigger, DeckCode deck);
// mLoopConfirm, mLoopError, mTriggerConfirm, mTriggerError, mSettingConfirmAutoLoopLen.
void dek_loop_confirm(const msg &m);
void dek_loop_error(DeckCode deck);
void dek_trigger_confirm(const msg &m, bool error);
void dek_auto_loop_setting(u32 value);

// The controls' input state beside d (counts, held notes); back to the start.
void dek_panel_reset();
