// The scheduler's clocks and time limits in one record, so that a test can run the watchdog and
// the resume timers on a clock of its own and with short limits. The unit uses the defaults.
#pragma once

#include "orvsys/orvint.h"

#include <sys/types.h>

struct bak_timing {
    u32 idle_resume_ms = 10000;   // songs remain but none can be picked now
    u32 retry_resume_ms = 20000;  // after a hash error, a failure that counted nothing, a removal or an eject
    u32 device_space_ms = 20000;  // the free-space update after each stored analysis
    u32 watchdog_wake_ms = 10000; // the longest wait while the analysis program runs
    u32 watchdog_window_ms = 9000; // a watchdog window is longer than this
    s32 watchdog_term_ms = 600000; // estimated processor time before SIGTERM
    s32 watchdog_kill_ms = 620000; // ... and before SIGKILL
    u32 shutdown_kill_ms = 2000;   // a child still there this long after the shutdown's SIGTERM is killed
    u32 record_wait_ms = 2000;     // the wait for the posted record after a zero exit
    // The hash child's time: this much, and a millisecond for every hash_bytes_per_ms bytes of
    // the song (2 MB/s, far below what a drive reads).
    u32 hash_base_ms = 60000;
    u32 hash_bytes_per_ms = 2000;
    // Milliseconds of the monotonic clock, of deckhost's processor time (all threads) and of
    // the child's own processor time (negative when it cannot be read).
    s64 (*monotonic_ms)() = nullptr;
    s64 (*process_cpu_ms)() = nullptr;
    s64 (*child_cpu_ms)(pid_t child) = nullptr;
};

// Returns: the record in use; the clocks are never null.
const bak_timing &bak_get_timing();

// Needs: the scheduler is not running. Replaces the record; null clocks take the system's.
void bak_set_timing(const bak_timing &timing);
