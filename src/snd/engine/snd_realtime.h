// Pieces of the audio thread's period that need no device: the output conversion and the
// recorder ring step.
#pragma once

#include "orvsys/orvint.h"

#include <algorithm>

// A 24-bit output sample as the 16-bit device sample: divided by 256, truncated toward zero
// (so -1 is 0), and held to 16 bits.
constexpr audio16 snd_rt_device_sample(audio24 v) {
    return static_cast<audio16>(std::clamp<audio24>(v / 256, -32768, 32767));
}

// Needs: out holds one period (256 stereo frames) of the main mix.
// While rec_struct.snd_recording is set, copies it into the recorder ring as 16-bit frames
// (shifted right 8 bits, toward minus infinity, so -1 stays -1), publishes the write index,
// marks the ring ready once more than two seconds wait, and ends the recording after this copy
// when a stop was requested. A period that would overwrite unread frames is dropped and counted
// in overrun_periods. Takes no lock. Real-time safe.
void snd_rt_record(const audio24 *out);
