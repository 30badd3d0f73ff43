// The helpers every effect shares: control forwarding, tempo take-over and two sample loops.
#include "effects/fx_block.h"

#include "orvmath/orvmath.h"
#include "orvsys/orvfixed.h"

void block_set_midi(fx_block *block, snd_fx_midi midi, u8 value) {
    if (block == nullptr || block->api == nullptr || block->api->set_midi == nullptr) return;
    block->api->set_midi(block->obj, midi, value);
}

bool fx_helper_take_bpm(fx_block *block) {
    if (block == nullptr || !block->changed_bpm) return false;
    block->cur_bpm = block->new_bpm;
    block->changed_bpm = false;
    return true;
}

float fx_helper_tempo(float bpm) {
    return bpm >= 1.0f ? bpm : 1.0f;
}

float fx_helper_seconds_per_beat(float bpm) {
    return 60.0f / fx_helper_tempo(bpm);
}

u16 fx_helper_rate(float frac_beat) {
    const u32 rate = orv::truncSatU32(16.0f * frac_beat);
    return static_cast<u16>(rate < 0xFFFFu ? rate : 0xFFFFu);
}

void fx_helper_apply_gain(u32 frame_size, const audio24 *in, audio24 *out, float gain) {
    if (in == nullptr || out == nullptr) return;
    const u64 n = 2ull * frame_size;
    for (u64 i = 0; i < n; ++i) out[i] = orv::truncSat32(static_cast<float>(in[i]) * gain);
}

void fx_helper_get_energy(u32 frame_size, const audio24 *in, u32 *energy) {
    if (energy == nullptr) return;
    energy[0] = energy[1] = 0;
    if (in == nullptr || frame_size == 0) return;
    for (u32 ch = 0; ch < 2; ++ch) {
        u64 sum = 0;
        for (u32 f = 0; f < frame_size; ++f) {
            const s64 s = in[2u * f + ch] >> 10;
            sum += static_cast<u64>(s * s) >> 14;
        }
        const u64 mean = 2u * sum / frame_size;
        energy[ch] = static_cast<u32>(orvmath_fix_sqrtFast(static_cast<s16>(mean < 0x7FFF ? mean : 0x7FFF)));
    }
}
