// The deck gain stage: knob and dB laws, the ReplayGain factor and the ramped period.
#include "gain/gain_control.h"

#include "orvsys/orvfixed.h"

#include <cmath>
#include <new>

namespace {

constexpr u32 kMaxLog2FrameSize = 16;
constexpr u32 kKnobFloor = 0x400000; // 0.25, -12 dB
constexpr double kScale = 16777216.0; // 2^24
constexpr s32 kMuteBelowTenths = -999;
constexpr s32 kMaxTenths = 120;
// The factor comes from files on a drive: a damaged record must not make the deck explode.
constexpr float kMaxAutogain = 16.0f;

u32 toGain(double g) {
    const double v = g * kScale;
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<u32>(v);
}

// The gain of this period's end, with the ReplayGain factor when it applies.
u32 effective(const gain_control &gc, u32 g) {
    return gc.replay_gain_enabled ? orv::truncSatU32(static_cast<float>(g) * gc.autogain) : g;
}

} // namespace

gain_control *gain_control_new(u32 log2_frame_size) {
    if (log2_frame_size > kMaxLog2FrameSize) return nullptr;
    gain_control *gc = new (std::nothrow) gain_control{};
    if (gc == nullptr) return nullptr;
    gc->log2_frame_size = log2_frame_size;
    gc->gain = gc->gain_prev = GAIN_CONTROL_UNITY;
    gc->autogain = 1.0f;
    return gc;
}

gain_control *gain_control_destroy(gain_control *gc) {
    delete gc;
    return nullptr;
}

void gain_control_setPtrs(gain_control *gc, const audio16 *in, audio24 *out) {
    if (gc == nullptr) return;
    gc->in = in;
    gc->out = out;
}

void gain_control_setGain(gain_control *gc, s32 v) {
    if (gc == nullptr) return;
    const double x = v / 128.0;
    // Two parabolas that meet at unity with the same slope.
    const double g = x <= 1.0 ? 0.9921875 * x * x + 0.0078125 : -0.984375 * x * x + 3.953125 * x - 1.96875;
    gc->gain = g < 0.25 ? kKnobFloor : toGain(g);
}

void gain_control_setGain_dB(gain_control *gc, s32 tenths) {
    if (gc == nullptr) return;
    if (tenths < kMuteBelowTenths) {
        gc->gain = 0;
        return;
    }
    const s32 d = tenths > kMaxTenths ? kMaxTenths : tenths;
    gc->gain = toGain(std::pow(10.0, d / 200.0));
}

void gain_control_set_ReplayGain(gain_control *gc, s32 track_gain, s32 ref_gain, s32 peak) {
    if (gc == nullptr) return;
    if (track_gain <= 0 || ref_gain <= 0 || peak <= 0) {
        gc->autogain = 1.0f;
        return;
    }
    double factor = static_cast<double>(ref_gain) / track_gain;
    // The corrected peak stays within 16 bits.
    if (peak * factor > 32767.0) factor = 32767.0 / peak;
    gc->autogain = factor < kMaxAutogain ? static_cast<float>(factor) : kMaxAutogain;
}

void gain_control_enable_ReplayGain(gain_control *gc, bool enable) {
    if (gc == nullptr) return;
    gc->replay_gain_enabled = enable;
}

void gain_control_process(gain_control *gc) {
    if (gc == nullptr || gc->in == nullptr || gc->out == nullptr) return;
    const u32 frames = 1u << gc->log2_frame_size;
    const audio16 *in = gc->in;
    audio24 *out = gc->out;
    const u32 g = effective(*gc, gc->gain);
    const u32 p = effective(*gc, gc->gain_prev);
    if (g == p) {
        for (u32 i = 0; i < 2 * frames; ++i) out[i] = static_cast<audio24>((s64{g} * in[i]) >> 16);
    } else {
        const s64 step = (s64{g} - s64{p}) / frames;
        s64 cur = p;
        for (u32 f = 0; f < frames; ++f) {
            cur += step;
            out[2 * f] = static_cast<audio24>((cur * in[2 * f]) >> 16);
            out[2 * f + 1] = static_cast<audio24>((cur * in[2 * f + 1]) >> 16);
        }
    }
    // The factor is applied afresh every period, so only the requested gain is kept.
    gc->gain_prev = gc->gain;
}
