// The marks a real-time watch (tests' rtguard) reads: the audio thread says it is real-time and
// where it may block (device transfers, recovery, the closed-device sleep). The hooks are weak:
// without the watch linked or preloaded they are null and cost a test of an address.
#pragma once

extern "C" {
__attribute__((weak)) void rtguard_thread_realtime(int on);
__attribute__((weak)) void rtguard_allow_begin(void);
__attribute__((weak)) void rtguard_allow_end(void);
}

inline void snd_rtmark_thread(bool on) {
    if (rtguard_thread_realtime != nullptr) rtguard_thread_realtime(on ? 1 : 0);
}

// A scope in which the audio thread may block.
class snd_rt_allow {
public:
    snd_rt_allow() {
        if (rtguard_allow_begin != nullptr) rtguard_allow_begin();
    }
    ~snd_rt_allow() {
        if (rtguard_allow_end != nullptr) rtguard_allow_end();
    }
    snd_rt_allow(const snd_rt_allow &) = delete;
    snd_rt_allow &operator=(const snd_rt_allow &) = delete;
};

// Runs a device call (the sound library's own work) in a scope where the audio thread may
// block; returns what the call returns.
template <typename Call>
auto snd_device_call(Call call) {
    snd_rt_allow allow;
    return call();
}
