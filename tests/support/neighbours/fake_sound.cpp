// The engine's read-only queries. The decoder-error rules are the engine's own (they decide
// whether a song is flagged bad), so the fake keeps them exact.
#include "neighbours/neighbours.h"
#include "ply/ply.h"
#include "snd/engine/snd_context.h"
#include "snd/msgs/snd_query.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <mutex>

namespace {

// rc starts at -2, so no deck holds a song until fake_sound_set_position gives it rc 0.
struct Position {
    int rc = -2;
    s32 position = 0;
    s32 length = 0;
};

// By default the answer is speed 0 and leaves the caller's jump flag as it was.
struct SyncAnswer {
    frac_t speed = 0;
    bool jump = true;
};

std::mutex lock;
// Every table is indexed by DeckCode with DECK_INVALID slots, which is why each setter and query
// checks deck < DECK_INVALID first.
std::array<Position, DECK_INVALID> positions{};
std::array<SyncAnswer, DECK_INVALID> syncAnswers{};
// Built by a lambda because a value-initialised array would start every speed at 0 instead of 1.0.
std::array<float, DECK_INVALID> speeds = [] {
    std::array<float, DECK_INVALID> s{};
    s.fill(1.0f);
    return s;
}();

struct Tempo {
    float bpm = 0;
    float start = 0;
    bpmType type = BPM_NotAn_NoTag;
};
std::array<Tempo, DECK_INVALID> tempos{};
std::array<pb_loop_state, DECK_INVALID> loopStates{};
// A record left of an earlier song (0: of the player's song).
std::array<u32, DECK_INVALID> heldRecords{};
// NaN marks "no beat"; it is never equal to any beat a test sets.
constexpr float kNoBeat = std::numeric_limits<float>::quiet_NaN();
bool snap = false;
std::array<float, DECK_INVALID> beats = [] {
    std::array<float, DECK_INVALID> b{};
    b.fill(kNoBeat);
    return b;
}();

} // namespace

void fake_sound_set_tempo(DeckCode deck, float bpm, float start_bpm, int type) {
    if (deck >= DECK_INVALID) return;
    std::lock_guard guard(lock);
    tempos[deck] = {bpm, start_bpm, static_cast<bpmType>(type)};
}

void fake_sound_hold_record(DeckCode deck, u32 track) {
    if (deck >= DECK_INVALID) return;
    std::lock_guard guard(lock);
    heldRecords[deck] = track;
}

void fake_sound_set_loop_state(DeckCode deck, pb_loop_state state) {
    if (deck >= DECK_INVALID) return;
    std::lock_guard guard(lock);
    loopStates[deck] = state;
}

void fake_sound_set_snap(bool on) {
    std::lock_guard guard(lock);
    snap = on;
}

bool snd_get_global_snap_state() {
    std::lock_guard guard(lock);
    return snap;
}

void fake_sound_set_beat(DeckCode deck, float beat_pos) {
    if (deck >= DECK_INVALID) return;
    std::lock_guard guard(lock);
    beats[deck] = beat_pos;
}

void snd_get_deck_info(DeckCode deck, snd_deck_api_info *out) {
    *out = snd_deck_api_info{};
    if (deck >= DECK_INVALID) return;
    std::lock_guard guard(lock);
    // A deck holds a song while its position answers.
    const Position &p = positions[deck];
    out->song_loaded = p.rc == 0;
    // The record is of the song the player holds, the fake having no load of its own, unless
    // a test holds it at an earlier one.
    out->track_id = heldRecords[deck] != 0 ? heldRecords[deck] : ply_get_track(deck);
    // Negative position or length is clamped to 0 before the unsigned cast: position -50 reports
    // 0, not a huge number.
    out->msecs_pos = out->song_loaded ? static_cast<u32>(std::max<s32>(p.position, 0)) : 0;
    out->msecs_len = out->song_loaded ? static_cast<u32>(std::max<s32>(p.length, 0)) : 0;
    // A beat set with fake_sound_set_beat shows only while the deck is loaded; otherwise NaN.
    out->beat_pos = out->song_loaded ? beats[deck] : kNoBeat;
    // Tempo is reported whether or not a song is loaded.
    out->bpm = tempos[deck].bpm;
    out->bpm_start = tempos[deck].start;
    out->bpm_type = tempos[deck].type;
}

float snd_get_start_bpm(DeckCode deck) {
    if (deck >= DECK_INVALID) return 0.0f;
    std::lock_guard guard(lock);
    return tempos[deck].start;
}

pb_loop_state snd_get_loop_state(DeckCode deck) {
    if (deck >= DECK_INVALID) return LOOP_OFF;
    std::lock_guard guard(lock);
    return loopStates[deck];
}

void fake_sound_reset() {
    std::lock_guard guard(lock);
    tempos = {};
    loopStates = {};
    heldRecords = {};
    positions = {};
    syncAnswers = {};
    // Beats are refilled with NaN rather than zeroed, since 0 would read as a real beat position.
    beats.fill(kNoBeat);
    snap = false;
    speeds.fill(1.0f);
}

void fake_sound_set_speed(DeckCode deck, float speed) {
    if (deck >= DECK_INVALID) return;
    std::lock_guard guard(lock);
    speeds[deck] = speed;
}

float snd_get_speed(DeckCode deck) {
    if (deck >= DECK_INVALID) return 0.0f;
    std::lock_guard guard(lock);
    return speeds[deck];
}

void fake_sound_set_position(DeckCode deck, int rc, s32 position, s32 length) {
    if (deck >= DECK_INVALID) return;
    std::lock_guard guard(lock);
    positions[deck] = {rc, position, length};
}

void fake_sound_set_sync(DeckCode deck, frac_t speed, bool jump) {
    if (deck >= DECK_INVALID) return;
    std::lock_guard guard(lock);
    syncAnswers[deck] = {speed, jump};
}

int snd_get_song_position(DeckCode deck, s32 *position, s32 *length) {
    // An invalid deck answers -2, the same as a deck never set.
    if (deck >= DECK_INVALID) return -2;
    std::lock_guard guard(lock);
    const Position &p = positions[deck];
    // A failing rc is passed through and leaves both outputs untouched.
    if (p.rc != 0) return p.rc;
    if (position) *position = p.position;
    if (length) *length = p.length;
    return 0;
}

// The second argument is ignored. jump is only ever cleared, never set to true, so the caller's
// own value stands when the answer leaves it.
frac_t snd_sync_check(DeckCode deck, bool, bool *jump) {
    if (deck >= DECK_INVALID) return 0;
    std::lock_guard guard(lock);
    const SyncAnswer &a = syncAnswers[deck];
    if (jump && !a.jump) *jump = false;
    return a.speed;
}

// Each listed code has a fixed answer; any other code is reported on stderr and then treated as
// recoverable.
bool snd_decoder_error_recoverable(int err) {
    switch (err) {
    case -99: case -98: case -97: case -32: case -31: case -22: case -21:
    case -16: case -15: case -14: case -13: case -12: case -11: case -3:
        return false;
    case 0: case -1: case -2: case -4:
        return true;
    default:
        std::fprintf(stderr, "BUG: No entry for whether decoder error number %i is recoverable.\n", err);
        return true;
    }
}

// Only 0 gets its own text; every other code shares one message.
const char *snd_decoder_error_explain(int err) {
    return err == 0 ? "No error." : "The song could not be decoded.";
}

// The fake engine keeps no triggers or loops: every deck reads as having none.
u32 snd_get_trigger_position(DeckCode, pb_triggers) {
    // All bits set is the answer for "no trigger position".
    return 0xFFFFFFFFu;
}

// Null outputs are skipped; start and end read -1 and length 0.
pb_loop_state snd_get_loop(DeckCode, pb_loop_state *state, s32 *start, s32 *end, float *length) {
    if (state != nullptr) *state = LOOP_OFF;
    if (start != nullptr) *start = -1;
    if (end != nullptr) *end = -1;
    if (length != nullptr) *length = 0.0f;
    return LOOP_OFF;
}
