// Pass 1 of the deck processing: jump confirmations, touch, jog wheel, turntable model, bend,
// pitch and the loop tempo correction turn a deck's controls into its record_speed.
#include "snd_decks_internal.h"

#include "dek/dek_panel.h"
#include "orvsys/orvfixed.h"
#include "snd/engine/snd_context.h"
#include "turntable/turntable.h"

namespace {

constexpr int kWindow = 6;
// Jog counts to a Q12.20 angle: 2 pi x 2^20 / (20480 / 3).
constexpr double kCountsToAngle = 965.09735;
constexpr double kTurnAngle = 6588397.5;
constexpr float kTurnCounts = 6826.666f;
constexpr s32 kTurnCountsWhole = 6826;
constexpr frac_t kReleaseLow = -0x4CCCB;
constexpr frac_t kReleaseHigh = 0x119998;
constexpr s64 kFifthQ20 = 0x33333;
constexpr double kBendScale = 0.00075;
constexpr double kBendLimit = 104857.6;
constexpr frac_t kBendMax = 0x19999;

s32 newest(const snd_deck_info &i) {
    return i.pos_buf[i.pos_buf_index];
}
s32 oldest(const snd_deck_info &i) {
    return i.pos_buf[(i.pos_buf_index + 1) % kWindow];
}

} // namespace

void smooth_tt_pos(struct snd_main_context *ctx, snd_deck *deck) {
    snd_deck_info &i = deck->info;
    // The controls thread's count of the panel's jog reports, read as it stands: one relaxed
    // load, no lock.
    const s32 jog = dek_get_jog_position(static_cast<DeckCode>(deck->id));
    // The counter wraps: the delta is taken modulo 2^32.
    i.wheel_pos = static_cast<s32>(static_cast<u32>(i.wheel_pos) + (static_cast<u32>(jog) - static_cast<u32>(i.wheel_prev)));
    if ((deck->id == DECK_A || deck->id == DECK_B) && jog != i.wheel_prev)
        ctx->deck[deck->id == DECK_A ? DECK_B : DECK_A].info.continuous_sync = false;
    i.wheel_prev = jog;
    i.pos_buf_index = i.pos_buf_index >= kWindow - 1 ? 0 : i.pos_buf_index + 1;
    i.pos_buf[i.pos_buf_index] = i.wheel_pos;
    s64 sum = 0;
    for (s32 v : i.pos_buf) sum += v;
    const double mean = static_cast<double>(sum) / kWindow;
    i.finger_angle = orv::sat32(orv::truncSat64(mean * kCountsToAngle));
    if (i.finger_angle > kTurnAngle) {
        i.finger_angle = static_cast<s32>(i.finger_angle - kTurnAngle);
        i.wheel_pos = orv::truncSat32(static_cast<float>(i.wheel_pos) - kTurnCounts);
        for (s32 &v : i.pos_buf) v = orv::wrapSub32(v, kTurnCountsWhole);
    } else if (i.finger_angle < -kTurnAngle) {
        i.finger_angle = static_cast<s32>(i.finger_angle + kTurnAngle);
        i.wheel_pos = orv::truncSat32(static_cast<float>(i.wheel_pos) + kTurnCounts);
        for (s32 &v : i.pos_buf) v = orv::wrapAdd32(v, kTurnCountsWhole);
    }
}

void snd_deck_speed(struct snd_main_context *ctx, snd_deck *deck) {
    snd_deck_info &i = deck->info;
    const pb_jump_state js = deck->pbc->jump_state;
    if (!deck->tt_deck) {
        if (js == JUMP_COMPLETED_AND_STOPPED) {
            i.need_pause_confirm = true;
            i.record_speed = 0;
        } else if (js == JUMP_COMPLETED_AND_STARTED) {
            i.need_play_confirm = true;
            i.record_speed = FRAC_ONE;
        }
        return;
    }
    if (js == JUMP_COMPLETED_AND_STOPPED) {
        turntable_event_stop_instant(deck->tt);
        i.need_pause_confirm = true;
    } else if (js == JUMP_COMPLETED_AND_STARTED) {
        turntable_event_start(deck->tt);
        i.need_play_confirm = true;
    }
    if (i.finger_down) {
        deck->tt->state.needle_down = true;
        i.finger_force = SND_TOUCH_FORCE;
        i.suppress_bend = true;
        i.continue_touch = true;
    } else {
        // Released: the finger's force holds until the wheel stands still for five periods.
        if (i.suppress_bend && newest(i) == oldest(i)) {
            i.suppress_bend = false;
            i.continue_touch = false;
        }
        if (!i.continue_touch) i.finger_force = 0;
    }
    smooth_tt_pos(ctx, deck);
    turntable_process(deck->tt);
    // A pause brakes along the ramp; once the ramp is down the platter stops. The model's speed
    // controller would otherwise let the record crawl on at a few percent for seconds.
    const turntable_state &ts = deck->tt->state;
    if (!ts.started && ts.power && ts.motor_target_speed == 0) turntable_event_stop_instant(deck->tt);
    if (i.continue_touch && !i.finger_down && i.record_speed >= kReleaseLow && i.record_speed <= kReleaseHigh)
        i.continue_touch = false;
    if (i.suppress_bend) {
        i.bend_amount = 0;
    } else {
        const s64 velocity = (s64{newest(i)} - s64{oldest(i)}) * kFifthQ20;
        const double bend = static_cast<double>(velocity) * kBendScale;
        if (bend > kBendLimit) {
            i.bend_amount = kBendMax;
        } else if (bend < -kBendLimit) {
            i.bend_amount = -kBendMax;
        } else {
            i.bend_amount = static_cast<frac_t>(bend);
        }
    }
    i.pitch_speed = orv::sat32(s64{i.nudge_amount} + i.bend_amount + i.slider_amount);
    loop_pitch_fix(ctx, deck);
    const s64 s = s64{i.pitch_speed} + i.pitch_fix_offset;
    if (s == 0) {
        // Direction kept at almost no speed.
        i.record_speed = i.record_speed > 0 ? 1 : (i.record_speed < 0 ? -1 : 0);
    } else {
        i.record_speed = orv::sat32((s64{i.record_speed} * s) >> 20);
    }
}
