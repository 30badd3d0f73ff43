// Modules for the supervisor's tests: each runs the stand-in thread and can be told, through
// environment variables DECKHOST_STANDIN_<MODULE>_<WHAT> (MODULE: DB, BAK, SND, PLY, DEK, LCD)
// read when its init function runs, to misbehave:
//   FAIL_INIT=1          the init function fails as the real one does when its thread cannot start
//   ANNOUNCE_DELAY_MS=n  the module announces itself n ms after its thread starts
//   NEVER_DIE=1          after mShutdownCmd the thread ends without reporting mModuleDeath
//   CRASH_DESTROY=1      the destroy function crashes with a segmentation fault
//   HANG_DESTROY=1       the destroy function never returns
//   HOLD_QUEUE=1         right after its announcement the thread stops taking from its queue
//                        and never ends: its queue fills and stays full, and its destroy
//                        function (which joins the thread) never returns
//   SHUTDOWN_ID=n        once the start-up is complete (the analysis scheduler runs and every
//                        module started has announced itself), the module sends mShutdownReq
//                        with id n
//   SHUTDOWN_EARLY=1     the request goes out as soon as the module has announced itself,
//                        while the start-up still runs
//   SHUTDOWN_DELAY_MS=n  the request goes out n ms later than it would, so that threads that
//                        start after the modules (the hot-plug listener) have run
// Besides, for the whole program:
//   DECKHOST_STANDIN_WALL_CLOCK_SHIFT_S=n  a second after a shutdown request went out, the wall
//                                         clock moves by n seconds (through the clock seam), as
//                                         the settings' clock page moves the unit's
// A module told to fail its init waits (up to 5 s) until the modules started before it have
// announced themselves, so that the failure always meets the same state.
// DECKHOST_STANDIN_LOG names a file that gets one line per init and destroy call and per
// announcement and reported end ("db_init", "db ready", "db death", "db_destroy"...).
#pragma once

#include "standin/standin.h"

struct puppet_behaviour {
    bool fail_init = false;
    bool never_die = false;
    bool crash_destroy = false;
    bool hang_destroy = false;
    bool hold_queue = false;
    u32 announce_delay_ms = 0;
    int shutdown_id = -1; // none
    bool shutdown_early = false;
    u32 shutdown_delay_ms = 0;
};

struct puppet {
    const char *name;       // lower case: log lines; upper-cased in the variable names
    int code;               // the ModuleCode it announces
    const char *queue_name; // an in-process ring
    bool joinable;          // a destroy function joins the thread
    // The module's own part, on its thread: before it announces itself, right after, and for
    // every message but the shutdown command (also those left when it ends). Each may be null.
    void (*opening)(puppet &p) = nullptr;
    void (*announced)(puppet &p) = nullptr;
    void (*message)(puppet &p, const msg &m) = nullptr;
    const u16 *more_msgs = nullptr; // more ids its queue takes
    int more_count = 0;
    puppet_behaviour behaviour{};
    bool request_sent = false;  // its shutdown request went out (read on its thread only)
    u32 announcements_seen = 0; // bits of the modules whose announcement it received (its thread only)
    standin_module thread{};
};

// Returns: the value of DECKHOST_STANDIN_<MODULE>_<what> for p's name, or null.
const char *puppet_env(const puppet &p, const char *what);

// Returns: a number read from puppet_env, or fallback when unset or not a number.
long puppet_number(const puppet &p, const char *what, long fallback);

// Appends one line to the file named by DECKHOST_STANDIN_LOG (when set); safe from any thread.
void puppet_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Reads the behaviour. Returns: false when the init is to fail (after the modules already
// started have announced themselves); else true with the thread started.
bool puppet_start(puppet &p);

// Joins the thread (when joinable); then crashes or hangs when the behaviour says so.
void puppet_stop(puppet &p);
