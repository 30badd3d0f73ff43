// The marks a real-time watch (tests' rtguard) reads: a real-time thread says that it is one,
// and a device call says where it waits on its device (the sound library's own work on the
// unit; the simulated card's clock, device node and own thread on a host). The hooks are weak:
// without the watch linked or preloaded they are null and cost a test of an address.
#pragma once

extern "C" {
__attribute__((weak)) void rtguard_thread_realtime(int on);
__attribute__((weak)) void rtguard_allow_begin(void);
__attribute__((weak)) void rtguard_allow_end(void);
}

inline void rtmark_thread(bool on) {
    if (rtguard_thread_realtime != nullptr) rtguard_thread_realtime(on ? 1 : 0);
}

// A scope in which a real-time thread may block: a wait on a device, and nothing else.
class rtmark_allow {
  public:
    rtmark_allow() {
        if (rtguard_allow_begin != nullptr) rtguard_allow_begin();
    }
    ~rtmark_allow() {
        if (rtguard_allow_end != nullptr) rtguard_allow_end();
    }
    rtmark_allow(const rtmark_allow &) = delete;
    rtmark_allow &operator=(const rtmark_allow &) = delete;
};
