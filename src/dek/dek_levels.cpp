// Level classes and meter values of the panel's level LEDs and meters.
#include "dek/dek_levels.h"

#include "orvsys/orvfixed.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kFloor = 0.00001f; // keeps the logarithm of silence finite
constexpr int kMeterFull = 55;     // the board's full-scale meter value
constexpr int kMeterLow = 48;

void put(dek_level_bytes &out, u8 status, u8 number, int value) {
    out.bytes[out.size++] = status;
    out.bytes[out.size++] = number;
    out.bytes[out.size++] = static_cast<u8>(value);
}

} // namespace

float dek_level_db(float linear) {
    return 20.0f * std::log10(linear + kFloor);
}

int dek_level_class(float db) {
    if (db < -36.0f) return 0;
    if (db < -12.0f) return 2;
    if (db < -0.01f) return 3;
    return 1;
}

int dek_meter_value(float linear) {
    // One meter step is 6 dB; a NaN level gives 0 and so the lowest step.
    const int steps = orv::truncSat16(std::log10(linear + kFloor) * 3.3333333f + 0.01f + static_cast<float>(kMeterFull));
    return std::clamp(steps, kMeterLow, 127);
}

void dek_levels_update(dek_leds &mirror, const dek_levels &levels, dek_level_bytes &out) {
    out.size = 0;
    for (int deck = 0; deck < 2; ++deck) {
        const int level = dek_level_class(levels.led_db[deck]);
        if (level != mirror.vu_out[deck]) {
            mirror.vu_out[deck] = level;
            put(out, 0x90, static_cast<u8>(0x32 + deck), level);
        }
        const int meter = dek_meter_value(levels.meter[deck]);
        if (meter != mirror.vu_out[2 + deck]) {
            mirror.vu_out[2 + deck] = meter;
            put(out, 0xB0, static_cast<u8>(0x30 + deck), meter);
        }
    }
    const int mic = dek_level_class(levels.mic_db);
    if (mic != mirror.vu_out[4]) {
        mirror.vu_out[4] = mic;
        put(out, 0x90, 0x38, mic);
    }
}
