// Tempo: the speed that brings a deck into tempo with the other main deck, the sync command
// that applies it and lines the beats up, and the tempo edits of a loaded song.
#include "snd_msgs_internal.h"

#include "orvsys/orvfixed.h"
#include "snd_query.h"
#include "snd/engine/snd_units.h"
#include "songanalysis/songanalysis.h"
#include "sys/msg/msg.h"

#include <cmath>

namespace {

constexpr float kMinCandidateBpm = 60.0f;
constexpr float kMaxCandidateBpm = 180.0f;
constexpr s64 kMovingSpeed = 0x8000; // 1/512 of normal speed, per period in 48.16

// True only with an open analysis whose songFeatures has bit 0 set.
bool hasGrid(const snd_deck &deck) {
    const songanalysis_struct *sa = deck.rt_analysis;
    return sa != nullptr && sa->isOpened != 0 && (sa->songFeatures & 1u) != 0;
}

// The tempo, halved and doubled where those stay within 60 to 180 BPM; count of them.
int candidates(float bpm, float out[3]) {
    // Example: 128 gives {64, 128}, since 256 is out of range. 100 gives {100} alone.
    int n = 0;
    const float half = bpm * 0.5f;
    const float twice = bpm * 2.0f;
    if (half >= kMinCandidateBpm && half <= kMaxCandidateBpm) out[n++] = half;
    out[n++] = bpm;
    if (twice >= kMinCandidateBpm && twice <= kMaxCandidateBpm) out[n++] = twice;
    return n;
}

// Uses the deck's own tempo when it is set. Otherwise it falls back to the start tempo and turns
// off the phase jump.
float tempoOf(const snd_deck &deck, bool *jump) {
    if (deck.bpm != 0.0f) return deck.bpm;
    *jump = false;
    return deck.start.bpm;
}

// The sign of pb_speed is ignored, so a deck playing in reverse at speed still counts as moving.
bool moving(const snd_deck &deck) {
    const s64 s = deck.info.pb_speed;
    return (s < 0 ? -s : s) >= kMovingSpeed;
}

u32 positionOf(const snd_deck &deck) {
    return deck.info.pos;
}

// Lines this deck's beat up with the other deck's: moves it to where the other deck's
// distance to its next beat, at this deck's new speed, puts it.
void alignPhase(struct snd_main_context *ctx, snd_deck &deck, snd_deck &other, frac_t speed) {
    // Both of these speeds are divisors below.
    if (other.info.target_speed == 0 || other.info.pitch_speed == 0) return;
    const s64 d = positionOf(other);
    const s64 dest = snap_position(ctx, &other, static_cast<u32>(d), ctx->sync_downbeat, true, -1);
    const s64 c = positionOf(deck);
    // This deck moves by the other deck's distance and then snaps. A negative result falls back to
    // the current position, and the value is capped to 32 bits.
    const s64 moved = c + (dest - d);
    const s64 g = snap_position(ctx, &deck, static_cast<u32>(moved < 0 ? c : std::min<s64>(moved, 0xFFFFFFFF)),
                                ctx->sync_downbeat, true, -1);
    // Added to the jump target in proportion to this deck's pitch speed.
    const s64 lead = deck.info.pitch_speed >> 12;
    // The other deck covers (dest - d) at its own speed; this deck covers the same beats at
    // its new one, so the distance scales by the ratio of the two.
    s64 x = (dest - d) * deck.info.target_speed / other.info.target_speed;
    // Example: equal target speeds and a new speed equal to the other deck's pitch speed leave x
    // equal to the other deck's distance.
    x = x * speed / other.info.pitch_speed;
    s64 target = g + lead - x;
    if (target < 0) target = 0;
    pb_controller *pbc = deck.pbc;
    // Outside an engaged loop the jump is made directly.
    if (pbc->loop_state != LOOP_ENGAGED) {
        pb_controller_special_jump(pbc, static_cast<u32>(std::min<s64>(target, 0xFFFFFFFF)), PB_TRIGGER_SYNC);
        return;
    }
    const s64 h = pb_controller_trigger_get(pbc, PB_LOOP_START);
    const s64 l = pb_controller_trigger_get(pbc, PB_LOOP_END);
    bool go = true;
    if (c < h || c > l) {
        go = true;
    } else if (target >= l - lead) {
        target = target + h - l;
        go = target < l;
    } else if (target > h) {
        go = true;
    } else {
        // A target at or before the loop start moves forward by one beat interval from the
        // analysis, and jumps only if it is not past the end. If no beats are found, the target is
        // left as it was.
        u32 prev = 0xFFFFFFFFu;
        u32 next = 0xFFFFFFFFu;
        if (deck.rt_analysis != nullptr)
            songanalysis_getSurroundingBeats(deck.rt_analysis, snd_msecs_from_samples(static_cast<u32>(target)), &prev,
                                             &next);
        if (prev != 0xFFFFFFFFu && next != 0xFFFFFFFFu)
            target += s64{snd_samples_from_msecs(next)} - s64{snd_samples_from_msecs(prev)};
        go = target <= l;
    }
    if (go && target >= 0) pb_controller_special_jump(pbc, static_cast<u32>(target), PB_TRIGGER_SYNC);
}

} // namespace

// Returns the speed that brings deck id into tempo with the other main deck, or 0 when there is
// none. jump may be null and is cleared when either deck lacks a grid or falls back to a start
// tempo.
frac_t snd_sync_check_in(struct snd_main_context *ctx, DeckCode id, bool automatic, bool *jump) {
    if (id >= SND_DECK_COUNT) return 0;
    bool scratch = true;
    if (jump == nullptr) jump = &scratch;
    snd_deck &deck = ctx->deck[id];
    snd_deck &ref = snd_other_main_deck(ctx, &deck);
    if (!snd_deck_song_loaded(&deck) || !snd_deck_song_loaded(&ref)) return 0;
    if (!hasGrid(deck) || !hasGrid(ref)) *jump = false;
    if ((ref.bpm == 0.0f && ref.start.bpm == 0.0f) || (deck.bpm == 0.0f && deck.start.bpm == 0.0f)) return 0;
    const float b = tempoOf(ref, jump);
    const float s = tempoOf(deck, jump);
    if (ref.info.target_speed <= 0) return 0;
    if (!(b > 0.0f) || !(s > 0.0f)) return 0;
    float bs[3];
    float ss[3];
    const int nb = candidates(b, bs);
    const int ns = candidates(s, ss);
    float best = 0.0f;
    bool found = false;
    // Picks the ratio nearest 1 within 0.5..2. Example: reference 126 and deck 120 give candidates
    // {63, 126} and {60, 120}, and both 63/60 and 126/120 are 1.05.
    for (int i = 0; i < nb; ++i) {
        for (int j = 0; j < ns; ++j) {
            const float r = bs[i] / ss[j];
            if (r < 0.5f || r > 2.0f) continue;
            if (!found || std::fabs(r - 1.0f) < std::fabs(best - 1.0f)) best = r;
            found = true;
        }
    }
    if (!found) return 0;
    const s32 speed = orv::truncSat32(static_cast<float>(ref.info.pitch_speed) * best);
    // A reference that stands still (the widest range with its slider down) gives no speed.
    if (speed <= 0) return 0;
    // A speed that changes this deck's pitch speed by more than 1.5 times, or to less than 0.67
    // times, is refused.
    const float change = static_cast<float>(deck.info.pitch_speed) / static_cast<float>(speed);
    if (change > 1.5f || change < 0.67f) return 0;
    // Slider bounds on the same scale as the speeds.
    const s32 lo = orv::truncSat32(deck.info.min_speed * 1048576.0f);
    const s32 hi = orv::truncSat32(deck.info.max_speed * 1048576.0f);
    if (speed >= lo && speed <= hi) return speed;
    // An automatic check refuses a speed outside the range; a manual check clamps it to the nearer
    // bound.
    if (automatic) return 0;
    return speed < lo ? lo : hi;
}

// The same check against the global engine context.
frac_t snd_sync_check(DeckCode deck, bool automatic, bool *jump) {
    return snd_sync_check_in(&snd_main_context, deck, automatic, jump);
}

// m 0 makes this deck follow continuously and stops the other deck from following. Any other m
// clears loop_fix_prev, and m 2 also skips the beat alignment. A confirmation with zero track
// words follows every applied speed.
void snd_msgs_sync(struct snd_main_context *ctx, snd_deck *deck, u8 m) {
    bool jump = true;
    const frac_t speed = snd_sync_check_in(ctx, static_cast<DeckCode>(deck->id), false, &jump);
    if (speed == 0) return;
    deck->info.slider_amount = speed;
    snd_deck &other = snd_other_main_deck(ctx, deck);
    // The beats are lined up only when both decks are moving and the check kept jump set.
    if (moving(*deck) && moving(other) && jump && m != 2) alignPhase(ctx, *deck, other, speed);
    if (m != 0) {
        deck->info.loop_fix_prev = 0;
    } else {
        deck->info.continuous_sync = true;
        other.info.continuous_sync = false;
    }
    msg &r = snd_reply(ctx, mSyncConfirm, deck->id);
    r.sysex.body.track = {0, 0};
}

// Edits a loaded song's tempo by type. 0 sets it from the message as a tap, 1 restores the start
// tempo, 2 halves it, 3 sets it from the message as an edit and 4 doubles it. Halving needs 120 or
// more and doubling 180 or less; otherwise nothing changes.
void snd_msgs_bpm_change(snd_deck *deck, const msg &m) {
    if (!snd_deck_song_loaded(deck)) return;
    songanalysis_struct *sa = deck->rt_analysis;
    const float body_bpm = m.sysex.body.bpm.bpm;
    float fixed = deck->bpm;
    switch (m.sysex.body.bpm.type) {
    case 0:
        deck->bpm = body_bpm;
        // A tempo that was analysed stays marked analysed, as a tap.
        deck->bpm_type = deck->bpm_type > BPM_NotAn_Tap ? BPM_An_Tap : BPM_NotAn_Tap;
        fixed = deck->bpm;
        break;
    case 1:
        deck->bpm = deck->start.bpm;
        if (deck->bpm_type > BPM_NotAn_Tap) {
            deck->bpm_type = BPM_An;
        } else {
            deck->bpm_type = deck->start.bpm == 0.0f ? BPM_NotAn_NoTag : BPM_NotAn_Tag;
        }
        // The analysis gets 0 after a restore, and the new tempo after every other edit.
        fixed = 0.0f;
        break;
    case 2:
        if (!(deck->bpm >= 120.0f)) return;
        deck->bpm_type = BPM_An_Edit;
        deck->bpm *= 0.5f;
        fixed = deck->bpm;
        break;
    case 3:
        deck->bpm_type = BPM_An_Edit;
        deck->bpm = body_bpm;
        fixed = deck->bpm;
        break;
    case 4:
        if (!(deck->bpm <= 180.0f)) return;
        deck->bpm_type = BPM_An_Edit;
        deck->bpm *= 2.0f;
        fixed = deck->bpm;
        break;
    default:
        break;
    }
    if (sa != nullptr) songanalysis_setFixedBPM(sa, fixed);
}
