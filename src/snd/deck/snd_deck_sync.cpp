// The tempo correction of a looping or continuously synced main deck: the deck's beats are
// compared with the other deck's (or with a steady clock captured when the loop began) and
// the mean of the three smallest differences nudges the pitch.
#include "snd_decks.h"
#include "snd_decks_internal.h"

#include "orvsys/orvfixed.h"
#include "snd/engine/snd_context.h"
#include "snd/engine/snd_units.h"
#include "songanalysis/songanalysis.h"

#include <algorithm>
#include <cmath>

namespace {

// Seven beats are compared: the one nearest the position, three before it and three after.
constexpr int kBeats = 7;
constexpr float kMinLoopBeats = 3.5f;
// Frames of slack on either side of the loop in which the position still counts as inside.
constexpr u32 kLoopSlack = 177;
// This is 2^18, a quarter of the Q20 unit that pitch_speed is divided by below. A record at or
// under it ends continuous sync and freezes the steady clock.
constexpr frac_t kSlowRecord = 0x40000;
constexpr float kBeatsPerPeriodAt1Bpm = 9.674981e-05f;
constexpr double kMsPerBeatQ20 = 62914560000.0; // 60000 ms x 2^20

float beatAt(const songanalysis_struct *sa, u32 frames) {
    return songanalysis_fracbeatFromPos(sa, snd_msecs_from_samples(frames));
}

bool jumpCompleted(pb_jump_state js) {
    return js == JUMP_COMPLETED || js == JUMP_COMPLETED_AND_STOPPED || js == JUMP_COMPLETED_AND_STARTED;
}

// Whether the deck plays inside an engaged loop of a whole number of beats (at least 3.5);
// a loop of a broken beat count ends continuous sync on both decks.
bool isLooping(snd_deck *deck, snd_deck *ref) {
    const pb_controller *pbc = deck->pbc;
    if (pbc->loop_state != LOOP_ENGAGED) return false;
    const u32 start = pb_controller_loop_get_start(pbc);
    const u32 end = pb_controller_loop_get_end(pbc);
    const float bs = beatAt(deck->rt_analysis, start);
    const float be = beatAt(deck->rt_analysis, end);
    // A NaN edge means there is no beat there. A loop under 3.5 beats is ignored without ending
    // sync.
    if (std::isnan(bs) || std::isnan(be) || be - bs < kMinLoopBeats) return false;
    const float len = be - bs;
    const float frac = len - std::floor(len);
    // A fraction beyond 0.1 of a whole beat counts as broken, e.g. 4.5 beats; 4.05 or 7.95 pass.
    if (frac > 0.1f && frac < 0.9f) {
        deck->info.continuous_sync = false;
        ref->info.continuous_sync = false;
        return false;
    }
    const u32 pos = deck->info.pos;
    return pos >= start - kLoopSlack && pos <= end + kLoopSlack;
}

// The reference beats of a looping deck from its steady clock. Returns: false when the deck's
// tempo gives no clock this period.
bool steadyBeats(snd_deck *deck, float cur_beat, s32 ref[kBeats]) {
    snd_deck_info &i = deck->info;
    const double tempo = static_cast<double>(deck->bpm) * i.pitch_speed;
    if (!(tempo > 0.0) || !std::isfinite(cur_beat)) return false;
    // The clock restarts at the current beat fraction on first use and whenever a jump has just
    // landed.
    if (i.loop_fix_prev == 0 || jumpCompleted(deck->pbc->jump_state)) {
        i.loop_fix_beat = cur_beat - std::floor(cur_beat);
        i.loop_fix_prev = 1;
    } else if (i.record_speed > kSlowRecord) {
        i.loop_fix_beat += deck->bpm * kBeatsPerPeriodAt1Bpm * static_cast<float>(i.pitch_speed) / 1048576.0f;
        if (i.loop_fix_beat < 0.0f) i.loop_fix_beat += 1.0f;
        if (i.loop_fix_beat >= 1.0f) i.loop_fix_beat -= 1.0f;
    }
    const double ms_per_beat = kMsPerBeatQ20 / tempo;
    // Offset in ms to the nearest clock beat. For example, 500 ms per beat at fraction 0.25 gives
    // -125, and the seven beats run from -1625 to 1375 in 500 ms steps.
    const double r3 = i.loop_fix_beat < 0.5f ? -(i.loop_fix_beat * ms_per_beat) : ms_per_beat * (1.0 - i.loop_fix_beat);
    for (int k = 0; k < kBeats; ++k) ref[k] = orv::sat32(orv::truncSat64(r3 + ms_per_beat * (k - 3)));
    return true;
}

s64 magnitude(s64 v) {
    return v < 0 ? -v : v;
}

} // namespace

bool is_beatgrid_ready(const snd_deck *deck) {
    const songanalysis_struct *sa = deck->rt_analysis;
    return sa != nullptr && sa->isOpened != 0 && (sa->songFeatures & 1u) != 0;
}

s64 loop_calc_pitch_inv(frac_t pitch_speed) {
    // Q20 inverse of the pitch: 2^40 / 2^20 is 2^20, i.e. 1.0. Pitches under 0x8000 (1/32) are
    // capped at 0x2000000 (32).
    return pitch_speed < 0x8000 ? s64{0x2000000} : (s64{1} << 40) / pitch_speed;
}

frac_t loop_average_diff(const s32 own[7], const s32 ref[7]) {
    s64 d[kBeats];
    for (int i = 0; i < kBeats; ++i) {
        // Each own beat takes its nearest reference beat; on equal magnitude the earlier one
        // stays.
        s64 best = s64{own[i]} - ref[0];
        for (int j = 1; j < kBeats; ++j) {
            const s64 v = s64{own[i]} - ref[j];
            if (magnitude(v) < magnitude(best)) best = v;
        }
        d[i] = best;
    }
    // Insertion sort by magnitude; equal magnitudes keep their order.
    for (int i = 1; i < kBeats; ++i) {
        const s64 v = d[i];
        int k = i;
        for (; k > 0 && magnitude(v) < magnitude(d[k - 1]); --k) d[k] = d[k - 1];
        d[k] = v;
    }
    // The three smallest differences are summed and scaled: 2, -1 and 3 ms give 4 x 4096 = 16384
    // before the clamp.
    const s64 fix = (d[0] + d[1] + d[2]) * 4096;
    return static_cast<frac_t>(std::clamp<s64>(fix, -SND_PITCH_FIX_LIMIT, SND_PITCH_FIX_LIMIT));
}

bool loop_calc_sync_offset(const snd_deck *deck, s32 sync_offset[7], float *cur_beat_out) {
    // Outputs are zeroed first, so every false return leaves zero offsets and a beat of 0.
    for (int i = 0; i < kBeats; ++i) sync_offset[i] = 0;
    if (cur_beat_out != nullptr) *cur_beat_out = 0.0f;
    if (!is_beatgrid_ready(deck)) return false;
    const songanalysis_struct *sa = deck->rt_analysis;
    const u32 cur_ms = snd_msecs_from_samples(deck->info.pos);
    const float cur_beat = songanalysis_fracbeatFromPos(sa, cur_ms);
    if (!std::isfinite(cur_beat)) return false;
    const s32 b = orv::truncSat32(cur_beat + 0.5f);
    const s32 first = b > 2 ? b - 3 : 0;
    const s64 pitch_inv = loop_calc_pitch_inv(deck->info.pitch_speed);
    s32 out[kBeats];
    for (int i = 0; i < kBeats; ++i) {
        const u32 at = songanalysis_posFromFracbeat(sa, static_cast<float>(first + i));
        if ((at & 0x80000000u) != 0) return false; // a beat without a position
        // Milliseconds to the beat, scaled by the inverse pitch: a beat 500 ms ahead at pitch 2^21
        // gives (500 x 2^19) >> 20 = 250.
        out[i] = orv::sat32(((s64{at} - s64{cur_ms}) * pitch_inv) >> 20);
    }
    for (int i = 0; i < kBeats; ++i) sync_offset[i] = out[i];
    if (cur_beat_out != nullptr) *cur_beat_out = cur_beat;
    return true;
}

void loop_pitch_fix(struct snd_main_context *ctx, snd_deck *deck) {
    snd_deck_info &i = deck->info;
    i.pitch_fix_offset = 0;
    if (!is_beatgrid_ready(deck)) return;
    // Deck A takes deck B as reference; every other deck takes deck A.
    snd_deck *ref = &ctx->deck[deck->id == DECK_A ? DECK_B : DECK_A];
    if (!is_beatgrid_ready(ref)) i.continuous_sync = false;
    const bool looping = isLooping(deck, ref);
    if (i.continuous_sync && (ref->info.record_speed <= kSlowRecord || i.record_speed <= kSlowRecord))
        i.continuous_sync = false;
    if (!i.continuous_sync && !looping) {
        i.loop_fix_prev = 0;
        return;
    }
    // Continuous sync keeps the steady clock unarmed, so a loop that outlives it restarts the
    // clock from the current beat.
    if (i.continuous_sync) i.loop_fix_prev = 0;
    s32 own[kBeats];
    s32 theirs[kBeats];
    float cur_beat = 0.0f;
    if (!loop_calc_sync_offset(deck, own, &cur_beat)) return;
    const bool have_ref = i.continuous_sync ? loop_calc_sync_offset(ref, theirs, nullptr) : steadyBeats(deck, cur_beat, theirs);
    if (!have_ref) return;
    i.pitch_fix_offset = loop_average_diff(own, theirs);
}
