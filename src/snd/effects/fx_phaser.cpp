// The phaser as the slot's FX_PHASER effect: controls, tempo-synced LFO and the fade protocol.
#include "effects/fx_inits.h"
#include "effects/phaser.h"

#include <algorithm>

namespace {

constexpr u8 kStartMix = 127;
constexpr u8 kStartControl = 64;
constexpr u8 kMaxControl = 127;
constexpr float kControlSpan = 127.0f;
// The LFO follows tempos within this range; a tempo below 1 (none known) counts as the lowest.
constexpr float kMinBpm = 60.0f;
constexpr float kMaxBpm = 240.0f;

// One LFO cycle per frac_beat beats.
void setModFreq(phaser_t &p) {
    const float bpm = p.block->cur_bpm >= 1.0f ? std::clamp(p.block->cur_bpm, kMinBpm, kMaxBpm) : kMinBpm;
    phaser_setParam(&p, PHASER_PARAM_MOD_FREQ, bpm / (60.0f * p.frac_beat));
}

void _process(void *obj, audio24 *in, audio24 *out) {
    auto *p = static_cast<phaser_t *>(obj);
    if (p == nullptr) return;
    if (fx_helper_take_bpm(p->block)) setModFreq(*p);
    phaser_process(p, in, out);
}

void _set_midi(void *obj, snd_fx_midi midi, u8 value) {
    auto *p = static_cast<phaser_t *>(obj);
    if (p == nullptr) return;
    const u8 v = std::min(value, kMaxControl);
    if (midi == SFX_MIDI_MIX) {
        phaser_setParam(p, PHASER_PARAM_MIX, static_cast<float>(v) / kControlSpan);
    } else if (midi == SFX_MIDI_PARAM1) {
        p->frac_beat = fx_phaser_frac_beats[fx_frac_beat_index(v)];
        fx_helper_take_bpm(p->block);
        setModFreq(*p);
    } else if (midi == SFX_MIDI_PARAM2) {
        phaser_setParam(p, PHASER_PARAM_MOD_DEPTH, static_cast<float>(v) / kControlSpan);
    }
}

// The LFO frequency x 16, where the slice effects report their beat fraction.
u16 _get_rate(void *obj) {
    const auto *p = static_cast<const phaser_t *>(obj);
    return p != nullptr ? fx_helper_rate(p->param.modFreq) : 16;
}

// The wet part rises over the first period; the LFO phase runs on.
void _engage(void *obj) {
    auto *p = static_cast<phaser_t *>(obj);
    if (p == nullptr) return;
    phaser_reset(p);
    phaser_set_state(p, PHASER_STATE_ENGAGE);
}

// The slot's extra period fades the wet part out.
int _disengage(void *obj) {
    auto *p = static_cast<phaser_t *>(obj);
    if (p == nullptr) return 0;
    phaser_set_state(p, PHASER_STATE_DISENGAGE);
    return 1;
}

void _destroy(void *obj) {
    phaser_destroy(static_cast<phaser_t *>(obj));
}

constexpr fx_block_api kPhaserApi = {_process, _set_midi, _get_rate, _engage, _disengage, _destroy};

} // namespace

int fx_phaser_init(fx_block *block, u32 frame_size, u32 sample_rate) {
    if (block == nullptr || frame_size > 0x7FFFFFFFu || sample_rate > 0x7FFFFFFFu) return -1;
    phaser_t *p = phaser_new(static_cast<s32>(frame_size), static_cast<s32>(sample_rate));
    if (p == nullptr) return -1;
    p->block = block;
    block->obj = p;
    block->api = &kPhaserApi;
    _set_midi(p, SFX_MIDI_MIX, kStartMix);
    _set_midi(p, SFX_MIDI_PARAM1, kStartControl);
    _set_midi(p, SFX_MIDI_PARAM2, kStartControl);
    return 0;
}
