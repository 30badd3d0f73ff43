// Pass 2 of the deck processing: the controller's speed from the record speed, fast seek,
// the controller's step, and the slip return.
#include "snd_decks_internal.h"

#include "snd/engine/snd_context.h"
#include "snd/engine/snd_units.h"
#include "songanalysis/songanalysis.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr s64 kSeekPlayed = 0x2000000; // twice normal speed
constexpr s64 kSeekFactor = 33;
constexpr u16 kSeekPlayEnd = 17;
constexpr u16 kSeekQuietEnd = 51;
constexpr u16 kSeekJump = 47;
constexpr frac_t kSlowLookahead = 0x3FFFF;

s64 magnitude(s64 v) {
    return v < 0 ? -v : v;
}

// The slip's re-armed jump to where the deck would be now, a few periods ahead.
void armSlipJump(snd_deck *deck) {
    snd_deck_info &i = deck->info;
    const u64 ahead = i.record_speed >= -kSlowLookahead && i.record_speed <= kSlowLookahead ? 3 : 2;
    const u64 target = (i.slip_vpos + static_cast<u64>(static_cast<s64>(i.slip_amount)) * ahead) >> 16;
    pb_controller_trigger_set(deck->pbc, PB_TRIGGER_SYNC, static_cast<u32>(target));
}

// Whether beat snap holds the slip back: the position lies off a beat (fraction between 0.05
// and 0.95). A deck without a usable grid this period never waits.
bool offBeat(const struct snd_main_context *ctx, const snd_deck *deck) {
    if (!ctx->global_beat_snap || !is_beatgrid_ready(deck)) return false;
    const float beat = songanalysis_fracbeatFromPos(deck->rt_analysis, snd_msecs_from_samples(deck->info.pos));
    if (!std::isfinite(beat)) return false;
    const float frac = beat - std::floor(beat);
    return frac > 0.05f && frac < 0.95f;
}

} // namespace

void manage_fast_seek(snd_deck *deck, s64 *speed) {
    snd_deck_info &i = deck->info;
    // 64-bit: six times normal speed times 33 does not fit 32 bits.
    const s64 v = *speed * kSeekFactor;
    if (magnitude(v) > kSeekPlayed) {
        const s64 played = v > 0 ? kSeekPlayed : -kSeekPlayed;
        i.seek_skipped += v - played;
        *speed = played;
    }
    if (i.seek_skipped == 0 && i.fast_seek_state == 0) return;
    ++i.fast_seek_state;
    if (i.fast_seek_state <= kSeekPlayEnd) return;
    if (i.fast_seek_state <= kSeekQuietEnd) {
        i.seek_skipped += *speed;
        *speed >>= 16;
        i.seek_skipped -= *speed;
        if (i.fast_seek_state == kSeekJump) {
            const s64 target = s64{pb_controller_get_position(deck->pbc)} + (i.seek_skipped >> 16);
            pb_controller_special_jump(deck->pbc, static_cast<u32>(std::clamp<s64>(target, 0, 0xFFFFFFFF)), PB_TRIGGER_SYNC);
            i.seek_skipped = 0;
        }
        return;
    }
    i.fast_seek_state = 0;
    if (magnitude(*speed) < SND_SPEED_NORMAL) i.seek_skipped = 0;
}

void manage_slip(struct snd_main_context *ctx, snd_deck *deck) {
    snd_deck_info &i = deck->info;
    if (i.slipping == 0) return;
    i.slip_vpos += static_cast<u64>(static_cast<s64>(i.slip_amount));
    switch (i.slipping) {
    case 2:
        armSlipJump(deck);
        if (!offBeat(ctx, deck)) {
            pb_controller_trigger_jump_now(deck->pbc, PB_TRIGGER_SYNC, false, true);
            i.slipping = 3;
        }
        break;
    case 3:
        if (deck->pbc->jump_state == JUMP_IMMINENT) {
            i.slipping = 4;
            i.slider_abs_amount = i.slip_slider_abs;
            i.slider_amount = static_cast<frac_t>(s64{i.slip_slider_abs} * 1048576 / 10000 + FRAC_ONE);
        } else {
            armSlipJump(deck);
            pb_controller_trigger_jump_now(deck->pbc, PB_TRIGGER_SYNC, false, true);
        }
        break;
    case 4:
        i.suppress_bend = true;
        i.slipping = 0;
        i.need_sync_confirm = true;
        return;
    default:
        return;
    }
    if (i.continue_touch && !i.finger_down) i.continue_touch = false;
}

void snd_deck_move(struct snd_main_context *ctx, snd_deck *deck) {
    snd_deck_info &i = deck->info;
    s64 speed = s64{i.record_speed} * 16;
    if (i.play_countdown != 0) speed = 0;
    if (i.fast_seek) {
        manage_fast_seek(deck, &speed);
    } else {
        i.fast_seek_state = 0;
        i.seek_skipped = 0;
        speed = std::clamp(speed, -SND_SPEED_LIMIT, SND_SPEED_LIMIT);
    }
    deck->pbc->speed = speed;
    pb_controller_setup_decode(deck->pbc);
    pb_controller_process(deck->pbc);
    manage_slip(ctx, deck);
}
