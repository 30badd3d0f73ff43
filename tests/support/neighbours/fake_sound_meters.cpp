// The engine's effect-slot and meter queries, in a file of their own so that the real engine's
// can replace them one object at a time.
#include "neighbours/fake_sound_meters.h"

#include <array>
#include <mutex>

namespace {

// The defaults (filter, disabled, rate 0) are also what a reset and an out-of-range deck give.
struct Fx {
    snd_fx_type type = FX_FILTER;
    bool enabled = false;
    u8 rate = 0;
};

std::mutex lock;
// Two effect slots indexed by deck; decks past the second have none.
std::array<Fx, 2> fx{};
// Four levels, indexed as snd_get_vu_meter takes them.
std::array<float, 4> vu{};
float mic = 0;
int busy = 0;
int xfadePosition = 0;

} // namespace

void fake_sound_meters_reset() {
    std::lock_guard guard(lock);
    fx = {};
    vu = {};
    mic = 0;
    busy = 0;
    xfadePosition = 0;
}

void fake_sound_set_busy(int value) {
    std::lock_guard guard(lock);
    busy = value;
}

void fake_sound_set_xfade_position(int position) {
    std::lock_guard guard(lock);
    xfadePosition = position;
}

int snd_get_busy() {
    std::lock_guard guard(lock);
    return busy;
}

int snd_get_xfade_position() {
    std::lock_guard guard(lock);
    return xfadePosition;
}

void fake_sound_set_fx(DeckCode deck, snd_fx_type type, bool enabled, u8 rate) {
    std::lock_guard guard(lock);
    // A deck without a slot is ignored.
    if (deck < fx.size()) fx[deck] = {type, enabled, rate};
}

void fake_sound_set_vu(int index, float level) {
    std::lock_guard guard(lock);
    // A negative index or one past 3 is ignored.
    if (index >= 0 && index < static_cast<int>(vu.size())) vu[static_cast<std::size_t>(index)] = level;
}

void fake_sound_set_mic_vu(float level) {
    std::lock_guard guard(lock);
    mic = level;
}

void snd_get_fx_state(DeckCode deck, snd_fx_type *effect, bool *enabled, bool *snapped, u8 *mix, u8 *param1,
                      u8 *param2) {
    std::lock_guard guard(lock);
    // A deck past the slots reads as a default slot rather than failing.
    const Fx slot = deck < fx.size() ? fx[deck] : Fx{};
    if (effect != nullptr) *effect = slot.type;
    if (enabled != nullptr) *enabled = slot.enabled;
    // snapped, mix and param1 always read 0; the rate set by a test comes back only as param2.
    if (snapped != nullptr) *snapped = false;
    if (mix != nullptr) *mix = 0;
    if (param1 != nullptr) *param1 = 0;
    if (param2 != nullptr) *param2 = slot.rate;
}

// out is written unconditionally and must not be null; an index past 3 reads 0.
void snd_get_vu_meter(DeckCode index, float *out) {
    std::lock_guard guard(lock);
    *out = index < vu.size() ? vu[index] : 0.0f;
}

// out must not be null.
void snd_get_mic_vu_meter(float *out) {
    std::lock_guard guard(lock);
    *out = mic;
}
