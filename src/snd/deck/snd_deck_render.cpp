// Pass 3 of the deck processing: a deck's 256 frames. Main decks go through the keylock and
// the resampler, with fades over stops, rate jumps and trigger jumps; sample and preview decks
// copy their audio through the controller's pages.
#include "snd_decks_internal.h"

#include "snd/keylock/keylock_source.h"
#include "snd/keylock/snd_keylock.h"
#include "orvsys/orvfixed.h"
#include "resampler/resampler.h"
#include "snd/engine/snd_context.h"
#include "snd/engine/snd_units.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr u32 kFrames = SND_PERIOD_FRAMES;
constexpr s32 kNoAudio = 0x7FFFFFFF;

void silence(audio16 *out) {
    std::memset(out, 0, sizeof(audio16) * 2 * kFrames);
}

// Sample and preview decks: 256 frames from the play position on, through the controller's
// contiguous stretches and page stitching; zeros where no page holds audio.
void renderPlain(snd_deck *deck, audio16 *out) {
    const s64 speed = deck->info.pb_speed;
    if (speed >= 0 && speed <= 0xFFFF) {
        silence(out);
        return;
    }
    const int dir = speed > 0 ? 1 : -1;
    const s64 p = deck->info.vpos >> 16;
    const s64 first = dir > 0 ? p : p - 1;
    const audio16 *ring = deck->buffer.audio;
    const auto run = [&](u32 k0, s64 b, u32 len) {
        for (u32 j = 0; j < len; ++j) {
            const std::size_t src = 2 * static_cast<std::size_t>(b + dir * s64{j});
            out[2 * (k0 + j)] = ring[src];
            out[2 * (k0 + j) + 1] = ring[src + 1];
        }
    };
    const auto gap = [&](u32 k0, u32 len) { std::memset(out + 2 * k0, 0, sizeof(audio16) * 2 * len); };
    keylock_detail::read_source(deck->pbc, first, dir, kFrames, run, gap);
}

void fadeToSilence(snd_deck_info &i, audio16 *out) {
    for (u32 j = 0; j < kFrames; ++j) {
        out[2 * j] = static_cast<audio16>((s32{i.last_out[0]} * static_cast<s32>(kFrames - j)) >> 8);
        out[2 * j + 1] = static_cast<audio16>((s32{i.last_out[1]} * static_cast<s32>(kFrames - j)) >> 8);
    }
    i.last_stopped = true;
}

// The resampler's rate for this period, or false when the deck is to fade to silence.
bool mainRate(const snd_deck *deck, s32 *rate) {
    const snd_deck_info &i = deck->info;
    const s32 r = snd_change_radix_rounded(i.pb_speed, 24, 14);
    const bool keylock = deck->keylock->enable;
    const s64 sum = s64{i.pitch_speed} + i.pitch_fix_offset;
    // A deck that does not move is silent, keylock or not. A pitch sum of 0 leaves the platter
    // at +-1 in Q20, which is still: a normal rate there would hold one grain at full level
    // for as long as the deck stands.
    if (snd_lo32u((i.pb_speed + 0x8000) >> 16) == 0) return false;
    s64 f = 0;
    if (keylock) {
        if (sum == 0 && i.record_speed != 0) {
            *rate = r == 0 ? SND_RATE_ONE : orv::truncSat32(static_cast<float>(r) * 16384.0f + 0.5f);
            return true;
        }
        f = sum < 0 ? -sum : sum;
    } else {
        f = s64{FRAC_ONE} + i.pitch_fix_offset;
    }
    if (f <= 0) return false; // no divisor: nothing sensible to play
    *rate = orv::sat32(orv::truncSat64(static_cast<double>(r) * 1048576.0 / static_cast<double>(f) + 0.5));
    return true;
}

// The first 32 frames fade from what the old rate (or the held frame) would have played.
void crossfadeRateJump(snd_deck *deck, audio16 *out, s32 rate, s64 offset) {
    snd_deck_info &i = deck->info;
    const s32 old = i.old_frame_speed;
    const s64 diff = s64{old} - rate;
    const s64 limit = rate >> 7;
    if ((diff < 0 ? -diff : diff) <= (limit < 0 ? -limit : limit)) return;
    audio16 scratch[2 * SND_XFADE_FRAMES];
    if ((old < 0 && rate > 0) || (old > 0 && rate < 0)) {
        for (u32 k = 0; k < SND_XFADE_FRAMES; ++k) {
            scratch[2 * k] = i.last_out[0];
            scratch[2 * k + 1] = i.last_out[1];
        }
    } else {
        resampler_setRateInp(deck->resampler, old);
        resampler_setFractionalOffsetInp(deck->resampler, static_cast<u32>(offset >> 2));
        resampler_readInp(deck->resampler, scratch, static_cast<s32>(SND_XFADE_FRAMES));
    }
    for (u32 k = 0; k < 2 * SND_XFADE_FRAMES; ++k) {
        const s32 j = static_cast<s32>(k >> 1);
        out[k] = static_cast<audio16>((s32{scratch[k]} * (32 - j) + s32{out[k]} * j) >> 5);
    }
}

void renderMain(snd_deck *deck, audio16 *out) {
    snd_deck_info &i = deck->info;
    s32 rate = 0;
    bool audible = mainRate(deck, &rate) && i.play_countdown == 0;
    s32 n = 0;
    if (audible) {
        // Beyond eight times normal speed the read count would outgrow the keylock's buffer.
        rate = std::clamp(rate, -SND_RATE_LIMIT, SND_RATE_LIMIT);
        n = resampler_getNumSamplesForRead(deck->resampler, static_cast<s32>(kFrames), rate);
        const s32 room = pb_controller_contig_samples_available(deck->pbc, i.vpos, rate < 0 ? -n : n);
        audible = room != kNoAudio && room != -kNoAudio;
    }
    if (!audible) {
        fadeToSilence(i, out);
    } else {
        s64 offset = 0;
        snd_keylock_process(deck->keylock, rate, n, &offset);
        resampler_setRateInp(deck->resampler, rate);
        resampler_setFractionalOffsetInp(deck->resampler, static_cast<u32>(offset >> 2));
        resampler_readInp(deck->resampler, out, static_cast<s32>(kFrames));
        crossfadeRateJump(deck, out, rate, offset);
        i.old_frame_speed = rate;
        if (i.last_stopped) {
            for (u32 j = 0; j < kFrames; ++j) {
                out[2 * j] = static_cast<audio16>((s32{out[2 * j]} * static_cast<s32>(j)) >> 8);
                out[2 * j + 1] = static_cast<audio16>((s32{out[2 * j + 1]} * static_cast<s32>(j)) >> 8);
            }
            i.last_stopped = false;
        }
    }
    i.last_out[0] = out[2 * (kFrames - 1)];
    i.last_out[1] = out[2 * (kFrames - 1) + 1];
    const pb_jump_state js = deck->pbc->jump_state;
    if (js == JUMP_IMMINENT) {
        for (u32 k = 0; k < 2 * kFrames; ++k) out[k] = static_cast<audio16>(s32{out[k]} * static_cast<s32>(kFrames - (k >> 1)) / 256);
        snd_keylock_reset(deck->keylock);
    } else if (js == JUMP_COMPLETED || js == JUMP_COMPLETED_AND_STOPPED || js == JUMP_COMPLETED_AND_STARTED) {
        // Every landing fades in, a hot cue that plays on as much as a loop's return: the period
        // before it faded out to silence, and music starting at full level there clicks.
        for (u32 k = 0; k < 2 * kFrames; ++k) out[k] = static_cast<audio16>(s32{out[k]} * static_cast<s32>(k >> 1) / 256);
    }
}

} // namespace

void snd_deck_render(snd_deck *deck, audio16 *out) {
    if (deck->resampler_deck) {
        renderMain(deck, out);
    } else {
        renderPlain(deck, out);
    }
    if (deck->info.play_countdown > 0) --deck->info.play_countdown;
}
