// The level LEDs and meters as numbers: classes from levels in dB, meter values from linear
// levels, and the bytes a change of them writes.
#pragma once

#include "dek/dek_leds.h"
#include "orvsys/orvint.h"

#include <array>
#include <cstddef>

// Returns: 0 below -36 dB, 2 from -36 to below -12 dB, 3 from -12 to below -0.01 dB, 1 above.
int dek_level_class(float db);

// Returns: the meter value of a linear level 0 to 1: 55 full scale, one step per 6 dB, at
// least 48.
int dek_meter_value(float linear);

// Returns: the level in dB of a linear value, 20 log10(v + 0.00001).
float dek_level_db(float linear);

// What the level writer shows: per deck the LED level in dB and the meter's linear level, and
// the microphone's level in dB.
struct dek_levels {
    float led_db[2];
    float meter[2];
    float mic_db;
};

// At most five three-byte messages.
struct dek_level_bytes {
    std::array<u8, 15> bytes{};
    std::size_t size = 0;
};

// Guarantees: the mirror holds the new classes and meter values; out holds the messages for
// those that changed, in the order deck A class, A meter, deck B class, B meter, microphone.
void dek_levels_update(dek_leds &mirror, const dek_levels &levels, dek_level_bytes &out);
