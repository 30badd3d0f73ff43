// Cue points, triggers and loops on the deck's beat grid: snapping a position to the nearest
// beat, loop lengths in beats, and the loop and trigger commands.
#include "snd_msgs_internal.h"

#include "orvsys/orvfixed.h"
#include "snd/engine/snd_rtlog.h"
#include "snd/engine/snd_units.h"
#include "songanalysis/songanalysis.h"
#include "sys/msg/msg.h"
#include "sys/proc/verbose.h"

#include <cmath>

namespace {

// Sentinel compared against pb_controller_trigger_get results: a loop start or trigger with this
// value counts as not set, and error replies pass it on as the position.
constexpr u32 kUnset = 0xFFFFFFFFu;
// Smallest loop length in beats that an auto loop accepts (2^-4, a velocity of 60 in autoLoop). It
// is also how close snap_position lets a snapped beat come to the avoided one.
constexpr float kMinBeats = 0.0625f;
constexpr u8 kSyncJump = PB_TRIGGER_SYNC; // the controller's jump mode for an immediate move
// loop_length_fix moves a loop end only when the tempo-based end lies within this many samples of
// one of its candidate ends.
constexpr s64 kFixWindow = 1412;          // 32 ms in samples

// Every grid lookup below checks this first. Without an analysis that is opened and has bit 0 of
// songFeatures set, callers keep the unsnapped position, give a zero length, or reply with an
// error.
bool hasGrid(const snd_deck *deck) {
    const songanalysis_struct *sa = deck->rt_analysis;
    return sa != nullptr && sa->isOpened != 0 && (sa->songFeatures & 1u) != 0;
}

// A grid position answer: below zero as a signed word means none.
bool isPos(u32 ms) {
    // 0xFFFFFFFF reads as -1 and so as none; so does any answer of 2^31 ms or more.
    return static_cast<s32>(ms) >= 0;
}

// Fractional beat index at a position in ms; it may be NaN, which callers replace or reject.
float fracBeat(const snd_deck *deck, u32 ms) {
    return songanalysis_fracbeatFromPos(deck->rt_analysis, ms);
}

// Hundredths of a beat with the sign dropped, saturated to 32 bits and then cut to 16: -0.5 beats
// gives 50, 4 beats gives 400.
u16 lengthWord(float beats) {
    return static_cast<u16>(static_cast<u32>(orv::truncSat32(std::fabs(beats) * 100.0f)));
}

// The reply has a zero body, and as a pending reply it stops snd_msgs_check taking further
// commands this period.
void loopError(struct snd_main_context *ctx, const snd_deck *deck) {
    snd_reply(ctx, mLoopError, deck->id);
}

// Start and end are read back from the controller after the change, so the reply carries the
// positions it kept rather than the requested ones.
void loopConfirm(struct snd_main_context *ctx, const snd_deck *deck, u8 type, u8 flag, float beats) {
    msg &r = snd_reply(ctx, mLoopConfirm, deck->id);
    r.sysex.body.loop.loop_start = pb_controller_trigger_get(deck->pbc, PB_LOOP_START);
    r.sysex.body.loop.loop_end = pb_controller_trigger_get(deck->pbc, PB_LOOP_END);
    r.sysex.body.loop.loop_type = type;
    r.sysex.body.loop.loop_flag = flag;
    r.sysex.body.loop.loop_length = lengthWord(beats);
}

u32 currentPosition(const snd_deck *deck) {
    return deck->info.pos; // the controller's position as the last period left it
}

void setIn(struct snd_main_context *ctx, snd_deck *deck) {
    // The length is reset so that multiply and divide do nothing until an out point measures the
    // loop. A success leaves no reply.
    const u32 start = snap_position(ctx, deck, currentPosition(deck), false, false, -1);
    deck->info.loop_length_beats = 0.0f;
    if (!pb_controller_loop_set_start(deck->pbc, start)) loopError(ctx, deck);
}

void setOut(struct snd_main_context *ctx, snd_deck *deck) {
    const u32 start = pb_controller_trigger_get(deck->pbc, PB_LOOP_START);
    // The out point may not snap onto the beat the start already sits on, which would give an
    // empty loop; with no start set, no beat is avoided.
    const s64 avoid = start == kUnset ? -1 : s64{start};
    const u32 end = snap_position(ctx, deck, currentPosition(deck), false, false, avoid);
    if (!pb_controller_loop_set_end(deck->pbc, end) || !pb_controller_loop_engage(deck->pbc, true)) {
        loopError(ctx, deck);
        return;
    }
    const snd_deck_api_info &a = deck->api_info;
    // A deck that is nearly stopped (|speed| under 0.05) or playing backwards jumps to the loop
    // end; one moving forward jumps to the start.
    const bool still = std::fabs(a.actual_speed) < 0.05f || a.target_speed < 0.0f;
    pb_controller_trigger_jump_now(deck->pbc, still ? PB_LOOP_END : PB_LOOP_START, false, false);
    const u32 s = pb_controller_trigger_get(deck->pbc, PB_LOOP_START);
    const u32 e = pb_controller_trigger_get(deck->pbc, PB_LOOP_END);
    // The length is measured between the positions the controller kept, in ms, on the grid.
    deck->info.loop_length_beats = get_loop_length(deck, snd_msecs_from_samples(s), snd_msecs_from_samples(e));
    loopConfirm(ctx, deck, LOOP_MANUAL, 0, deck->info.loop_length_beats);
}

void autoLoop(struct snd_main_context *ctx, snd_deck *deck, u8 n) {
    // The velocity is an exponent: 64 gives 1 beat, 66 gives 4, 62 gives a quarter, and anything
    // below 60 falls under kMinBeats and fails.
    float beats = std::ldexp(1.0f, static_cast<int>(n) - 64);
    // Reverse play makes the length negative, so the grid span runs backward from the start; the
    // confirmation gets the signed value.
    if (deck->info.target_speed < 0) beats = -beats;
    if (!hasGrid(deck) || std::fabs(beats) < kMinBeats) {
        loopError(ctx, deck);
        return;
    }
    const u32 start = snap_position(ctx, deck, currentPosition(deck), false, false, -1);
    float b = fracBeat(deck, snd_msecs_from_samples(start));
    // A position off the grid counts as beat 0.
    if (std::isnan(b)) b = 0.0f;
    const u32 e0 = songanalysis_posFromFracbeat(deck->rt_analysis, b);
    const u32 e1 = songanalysis_posFromFracbeat(deck->rt_analysis, b + beats);
    if (!isPos(e0) || !isPos(e1)) {
        loopError(ctx, deck);
        return;
    }
    // The span is measured on the grid in ms and turned into samples with its sign kept. Example:
    // beat 10 to 14 at 120 BPM gives 2000 ms, whose sample count is added to the snapped start.
    const s64 diff_ms = s64{e1} - s64{e0};
    const s64 span_abs = snd_samples_from_msecs(static_cast<u32>(diff_ms < 0 ? -diff_ms : diff_ms));
    const s64 span = diff_ms < 0 ? -span_abs : span_abs;
    const s64 end64 = s64{start} + span;
    // The end must fit a non-negative signed word, otherwise the command fails.
    if (end64 < 0 || end64 > 0x7FFFFFFF) {
        loopError(ctx, deck);
        return;
    }
    u32 end = static_cast<u32>(end64);
    loop_length_fix(deck, start, &end, beats);
    if (!pb_controller_loop_replace(deck->pbc, start, end, true)) {
        loopError(ctx, deck);
        return;
    }
    deck->info.loop_length_beats = std::fabs(beats);
    loopConfirm(ctx, deck, LOOP_AUTO, 0, beats);
}

void resizeLoop(struct snd_main_context *ctx, snd_deck *deck, bool multiply, u8 n) {
    // Needs a loop already measured, a nonzero velocity n and a grid, otherwise nothing happens
    // and no reply is left. The length is multiplied or divided by n: 2 beats divided by 4 gives
    // 0.5.
    if (!(deck->info.loop_length_beats > 0.0f) || n == 0 || !hasGrid(deck)) return;
    const songanalysis_struct *sa = deck->rt_analysis;
    const float factor = multiply ? static_cast<float>(n) : 1.0f / static_cast<float>(n);
    float len = factor * deck->info.loop_length_beats;
    // With snap on, lengths above half a beat round to whole beats: 3 beats halved gives 1.5,
    // which rounds to 2.
    if (ctx->global_beat_snap && len > 0.5f) len = std::round(len);
    const u32 loop_start = pb_controller_trigger_get(deck->pbc, PB_LOOP_START);
    if (loop_start == kUnset) return;
    const float s0 = fracBeat(deck, snd_msecs_from_samples(loop_start));
    if (std::isnan(s0)) return;
    const bool engaged = deck->pbc->loop_state == LOOP_ENGAGED;
    const u32 cur_ms = snd_msecs_from_samples(currentPosition(deck));
    if (engaged) {
        const float beat = fracBeat(deck, cur_ms);
        // Shrinking while the playhead is already past the new end keeps its phase inside the new
        // loop. Example: s0 8, len 2, playhead at beat 11.5 gives phase 1.75, and the jump target
        // is beat 9.5.
        if (factor < 1.0f && beat >= s0 + len && len > 0.0f) {
            if (verbose.load(std::memory_order_relaxed))
                snd_rtlog("SND Loop escape!  [%d %d] pos %d ms\n",
                          static_cast<s32>(songanalysis_posFromFracbeat(sa, s0)),
                          static_cast<s32>(songanalysis_posFromFracbeat(sa, s0 + len)), static_cast<s32>(cur_ms));
            const float phase = (beat - s0) / len;
            const u32 to = songanalysis_posFromFracbeat(sa, s0 + len * (phase - std::floor(phase)));
            if (!isPos(to)) return;
            pb_controller_special_jump(deck->pbc, snd_samples_from_msecs(to), kSyncJump);
        }
    }
    const u32 ms_start = songanalysis_posFromFracbeat(sa, s0);
    u32 ms_end = songanalysis_posFromFracbeat(sa, s0 + len);
    if (!isPos(ms_start) || !isPos(ms_end)) return;
    const u32 start = snd_samples_from_msecs(ms_start);
    u32 end = snd_samples_from_msecs(ms_end);
    // ms_end is recomputed so that the check below sees the tempo-fixed end.
    if (ctx->global_beat_snap) {
        loop_length_fix(deck, start, &end, len);
        ms_end = snd_msecs_from_samples(end);
    }
    // A playhead within 9 ms of the new end, or past it, jumps to the loop start before the loop
    // is replaced.
    if (engaged && s64{cur_ms} >= s64{ms_end} - 9) {
        if (verbose.load(std::memory_order_relaxed))
            snd_rtlog("SND WARNING loop adjust pos is %d ms from end, jump to start. [%d %d] %d\n",
                      static_cast<int>(s64{ms_end} - cur_ms), ms_start, ms_end, cur_ms);
        pb_controller_special_jump(deck->pbc, start, kSyncJump);
    }
    // If the replace fails, the jumps above have already happened, but the length and reply are
    // left untouched.
    if (!pb_controller_loop_replace(deck->pbc, start, end, engaged)) return;
    deck->info.loop_length_beats = std::fabs(len);
    // Flag 1 marks a multiply, 2 a divide.
    loopConfirm(ctx, deck, LOOP_AUTO, multiply ? 1 : 2, len);
}

bool validTrigger(u8 tnum) {
    return tnum < PB_TRIGGER_COUNT;
}

} // namespace

u32 snap_position(struct snd_main_context *ctx, const snd_deck *deck, u32 pos, bool downbeats, bool ignore_snap,
                  s64 avoid) {
    // pos comes back unchanged when snap is off and not ignored, when there is no grid, or when
    // the snapped beat has no position or lies more than 2000 ms away (8000 ms for downbeats). A
    // NaN index aims at beat 0.
    if ((!ignore_snap && !ctx->global_beat_snap) || !hasGrid(deck)) return pos;
    const songanalysis_struct *sa = deck->rt_analysis;
    const u32 ms = snd_msecs_from_samples(pos);
    float f = downbeats ? songanalysis_fracDownbeatFromPos(sa, ms) : songanalysis_fracbeatFromPos(sa, ms);
    float snapped = 0.0f;
    if (std::isnan(f)) {
        f = 0.0f;
    } else {
        snapped = std::round(f);
    }
    if (avoid >= 0) {
        const u32 avoid_ms = snd_msecs_from_samples(static_cast<u32>(std::min<s64>(avoid, 0xFFFFFFFF)));
        const float a = downbeats ? songanalysis_fracDownbeatFromPos(sa, avoid_ms) : songanalysis_fracbeatFromPos(sa, avoid_ms);
        // When the nearest beat is the avoided one, the beat on the other side of f is used: f 4.3
        // with beat 4 avoided gives 5. A position exactly on a beat has ceil equal to floor and
        // keeps that beat.
        if (std::fabs(snapped - a) < kMinBeats) snapped = std::ceil(f) == snapped ? std::floor(f) : std::ceil(f);
    }
    const u32 at = downbeats ? songanalysis_posFromFracDownbeat(sa, snapped) : songanalysis_posFromFracbeat(sa, snapped);
    const s64 reach = downbeats ? 8000 : 2000;
    if (!isPos(at) || std::llabs(s64{at} - s64{ms}) > reach) return pos;
    return snd_samples_from_msecs(at);
}

float get_loop_length(const snd_deck *deck, u32 ms_start, u32 ms_end) {
    if (!hasGrid(deck)) return 0.0f;
    // Example: a start on beat 8 and an end on beat 12 give 4; an end before the start gives a
    // negative length.
    const float len = fracBeat(deck, ms_end) - fracBeat(deck, ms_start);
    return std::isnan(len) ? 0.0f : len;
}

void loop_length_fix(const snd_deck *deck, u32 start, u32 *end, float beats) {
    // Only loops of 7.5 beats or more on a deck with a positive tempo are fixed, so negative
    // auto-loop lengths never are.
    if (beats < 7.5f || !(deck->bpm > 0.0f)) return;
    const float spb = 60.0f / deck->bpm;
    const u32 len_ms = static_cast<u32>(orv::truncSat32(beats * spb * 1000.0f));
    const s64 new_end = s64{start} + snd_samples_from_msecs(len_ms);
    // Example: 120 BPM and 8 beats give 4000 ms and a beat of 22050 samples. The end is fixed when
    // the tempo end lies near the grid end, near one beat before it, or, above 31 beats, near two
    // beats before it.
    const s64 beat = static_cast<s64>(spb * 44100.0f);
    const s64 old = *end;
    const bool fix = std::llabs(new_end - old) < kFixWindow || std::llabs(new_end - (old - beat)) < kFixWindow ||
                     (beats > 31.0f && std::llabs(new_end - (old - 2 * beat)) < kFixWindow);
    const bool say = verbose.load(std::memory_order_relaxed);
    // The new end must also fit an unsigned word.
    if (fix && new_end >= 0 && new_end <= 0xFFFFFFFF) {
        if (say) {
            // One line in two pieces: a ring entry carries at most six numbers.
            snd_rtlog("SND loop length fix: BPM %f beats %f seconds %f ", deck->bpm, beats, beats * spb);
            snd_rtlog("sp %d oep %d nep %d fix by %d\n", start, old, new_end, new_end - old);
        }
        *end = static_cast<u32>(new_end);
    } else if (say) {
        snd_rtlog("SND loop length fix: BPM %f beats %f seconds %f ", deck->bpm, beats, beats * spb);
        snd_rtlog("sp %d ep %d miss by %d (%lf)\n", start, old, new_end - old, static_cast<double>(new_end - old) / 44100.0);
    }
}

void snd_msgs_loop_note(struct snd_main_context *ctx, snd_deck *deck, u8 key, u8 velocity) {
    switch (key) {
    case kManualLoopSetInCmd:
        setIn(ctx, deck);
        break;
    case kManualLoopSetOutCmd:
        setOut(ctx, deck);
        break;
    case kAutoLoopCreateCmd:
        autoLoop(ctx, deck, velocity);
        break;
    case kLoopClearCmd:
        // Disengaged before it is cleared. The length reset makes multiply and divide do nothing
        // until a new loop is set. No reply is left.
        pb_controller_loop_engage(deck->pbc, false);
        pb_controller_loop_clear(deck->pbc);
        deck->info.loop_length_beats = 0.0f;
        break;
    case kLoopMultiplyCmd:
    case kLoopDivideCmd:
        resizeLoop(ctx, deck, key == kLoopMultiplyCmd, velocity);
        break;
    default:
        break;
    }
}

void snd_msgs_load_loop(struct snd_main_context *ctx, snd_deck *deck, const msg &m) {
    const auto &l = m.sysex.body.loop;
    // Positions arrive in samples; if either the start or the end is refused, the reply is an
    // error.
    if (!pb_controller_loop_set_start(deck->pbc, l.loop_start) || !pb_controller_loop_set_end(deck->pbc, l.loop_end)) {
        loopError(ctx, deck);
        return;
    }
    deck->info.loop_length_beats =
        get_loop_length(deck, snd_msecs_from_samples(l.loop_start), snd_msecs_from_samples(l.loop_end));
    // Flagged as loaded: its listeners store only what the DJ changes, and a loop put back at a
    // load may come back cut to the song's length.
    loopConfirm(ctx, deck, l.loop_type, LOOP_LOADED, deck->info.loop_length_beats);
}

void snd_msgs_engage_loop(snd_deck *deck, const msg &m) {
    // Only an engage the controller accepted jumps to the loop start. No reply is left either way.
    const bool engage = m.sysex.body.loop.loop_flag != 0;
    const bool r = pb_controller_loop_engage(deck->pbc, engage);
    if (engage && r) pb_controller_trigger_jump_now(deck->pbc, PB_LOOP_START, false, false);
}

void snd_msgs_trigger(struct snd_main_context *ctx, snd_deck *deck, const msg &m) {
    const auto &t = m.sysex.body.trigger;
    const u8 tnum = t.tnum;
    // An answer to a load says so: the value was the song's own, put back (perhaps cut to its
    // length), not one the DJ set.
    const bool loaded = msg_get_name(&m) == mLoadTriggerCmd;
    // Each trigger reply echoes the trigger number and sends action_after_jump as 0.
    auto reply = [&](u16 name, u32 pos) {
        msg &r = snd_reply(ctx, name, deck->id);
        r.sysex.body.trigger.tnum = tnum;
        r.sysex.body.trigger.action_after_jump = 0;
        r.sysex.body.trigger.loaded = loaded ? 1 : 0;
        r.sysex.body.trigger.pos = pos;
    };
    switch (msg_get_name(&m)) {
    case mLoadTriggerCmd:
    case mCreateTriggerCmd: {
        // Loaded positions come in ms and are converted without snapping; a created one is the
        // current position snapped to a beat.
        const u32 pos = msg_get_name(&m) == mLoadTriggerCmd
                            ? snd_samples_at_msecs(t.pos)
                            : snap_position(ctx, deck, currentPosition(deck), false, false, -1);
        if (!validTrigger(tnum) || !pb_controller_trigger_set(deck->pbc, static_cast<pb_triggers>(tnum), pos)) {
            reply(mTriggerError, 0);
            return;
        }
        const u32 got = pb_controller_trigger_get(deck->pbc, static_cast<pb_triggers>(tnum));
        // A set the controller accepted but now reports as unset still answers with an error
        // carrying kUnset.
        if (got == kUnset) {
            reply(mTriggerError, kUnset);
        } else {
            reply(mTriggerConfirm, snd_msecs_from_samples(got));
        }
        return;
    }
    case mClearTriggerCmd:
        if (validTrigger(tnum)) pb_controller_trigger_clear(deck->pbc, static_cast<pb_triggers>(tnum));
        // A clear always confirms with kUnset, even for a trigger number out of range.
        reply(mTriggerConfirm, kUnset);
        return;
    case mJumpTriggerReq:
        // A jump leaves no reply. An after-jump mode other than stop or play passes both flags
        // false.
        if (validTrigger(tnum))
            pb_controller_trigger_jump_now(deck->pbc, static_cast<pb_triggers>(tnum), t.action_after_jump == AFTER_JUMP_STOP,
                                           t.action_after_jump == AFTER_JUMP_PLAY);
        return;
    default:
        return;
    }
}
