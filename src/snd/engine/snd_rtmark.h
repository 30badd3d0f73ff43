// The marks a real-time watch (tests' rtguard) reads, as the engine uses them: the audio thread
// says it is real-time, and where it waits of its own accord (the closed-device sleep, the
// pauses between tries of a busy device). The device calls mark their own waits.
#pragma once

#include "platform/rtmark.h"

inline void snd_rtmark_thread(bool on) {
    rtmark_thread(on);
}

// A scope in which the audio thread may block.
using snd_rt_allow = rtmark_allow;
