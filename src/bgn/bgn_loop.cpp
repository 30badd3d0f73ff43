// The supervisor step: ready bits, shutdown requests and the handshake that ends them.
#include "bgn/bgn.h"

#include "bgn/bgn_xserver.h"
#include "sys/dispatch/dispatch_timed.h"
#include "sys/dispatch/systime.h"
#include "sys/msg/shutdown_stamp.h"
#include "sys/proc/verbose.h"

#include <cstdio>

namespace {

constexpr u32 kSupervisorBit = 1u << MODULE_BGN;
constexpr s64 kNsPerMs = 1000000;

u32 module_ready = kSupervisorBit;
u16 shutdown_state = SHUTDOWN_ID_NOT_YET;
qticket_t force_ticket = 0;
// When the forced shutdown is due (CLOCK_MONOTONIC, ns); 0 while none is armed. The supervisor
// keeps it itself: the forced shutdown ends the unit even when its timed message is late.
s64 force_due_ns = 0;
// When the shutdown began (CLOCK_MONOTONIC, ns); 0 while none has.
s64 shutdown_began_ns = 0;
bool shutdown_forced = false;

void noteShutdownBegan() {
    if (shutdown_began_ns == 0) shutdown_began_ns = sys_monotonic_ns();
}

// A module code that names a bit of module_ready other than the supervisor's own.
bool isModuleBit(u16 id) {
    return id > MODULE_BGN && id < 32;
}

// Through the timed delivery, which never waits for room: a module whose queue stays full holds
// back only its own copy, and neither the supervisor nor its teardown waits on it.
void broadcastShutdownCmd() {
    msg cmd{};
    msg_stuff_shutdown_cmd(&cmd);
    q_timedput(nullptr, &cmd, Q_PRIORITY, 0);
}

// The supervisor's own deadline falls this long after its message is due: a message delivered
// on time always comes first, and one held up ends the shutdown at most this much later.
constexpr u32 kOwnDeadlineGraceMs = 250;

// A later request or command never moves the deadline of one already armed: repeated requests
// would otherwise put the forced shutdown off for ever.
void armForcedShutdown() {
    if (force_due_ns != 0) return;
    shutdown_forced = false;
    force_due_ns = sys_monotonic_ns() + static_cast<s64>(BGN_FORCE_SHUTDOWN_MS + kOwnDeadlineGraceMs) * kNsPerMs;
    msg force{};
    msg_stuff_sysex(&force, mForceShutdownCmd, 0);
    force_ticket = q_timedput(nullptr, &force, Q_PRIORITY, BGN_FORCE_SHUTDOWN_MS);
}

void cancelForcedShutdown() {
    if (force_ticket != 0) q_cancel_timedput(force_ticket);
    force_ticket = 0;
    force_due_ns = 0;
}

u16 forcedShutdown() {
    std::printf("BGN: ForceShutdownCmd received.  (ready = 0x%x)\n", module_ready);
    shutdown_forced = true;
    cancelForcedShutdown();
    return shutdown_state;
}

// The time limit of the next wait on the supervisor's queue: until the forced shutdown is due,
// 0 once it is, for ever while none is armed.
u32 nextWaitMs() {
    if (force_due_ns == 0) return Q_WAIT_FOREVER;
    const s64 left = force_due_ns - sys_monotonic_ns();
    return left <= 0 ? 0 : static_cast<u32>((left + kNsPerMs - 1) / kNsPerMs);
}

// mShutdownCmd that nobody requested through the supervisor comes from SIGQUIT: it runs as an
// ordinary shutdown with the exit id. The command the supervisor broadcast itself comes back
// here too and changes nothing.
void onShutdownCmd() {
    if (shutdown_state != SHUTDOWN_ID_NOT_YET) return;
    std::printf("BGN: Shutdown command received.\n");
    noteShutdownBegan();
    shutdown_state = SHUTDOWN_ID_EXIT;
    armForcedShutdown();
}

u16 onModuleDeath(u16 id) {
    if (isModuleBit(id)) module_ready &= ~(1u << id);
    // Which module holds the end up, when one does.
    if (verbose && shutdown_began_ns != 0)
        std::printf("BGN: Module %u ended, %lld ms after the shutdown began.\n", static_cast<unsigned>(id),
                    static_cast<long long>((sys_monotonic_ns() - shutdown_began_ns) / kNsPerMs));
    if (module_ready != kSupervisorBit) return SHUTDOWN_ID_NOT_YET;
    cancelForcedShutdown();
    return shutdown_state;
}

} // namespace

void bgn_reset() {
    module_ready = kSupervisorBit;
    shutdown_state = SHUTDOWN_ID_NOT_YET;
    shutdown_began_ns = 0;
    shutdown_forced = false;
    cancelForcedShutdown();
}

u32 bgn_module_ready() {
    return module_ready;
}

u16 bgn_shutdown_state() {
    return shutdown_state;
}

bool bgn_forced_shutdown_armed() {
    return force_due_ns != 0;
}

bool bgn_shutdown_forced() {
    return shutdown_forced;
}

qticket_t bgn_forced_shutdown_ticket() {
    return force_ticket;
}

s64 bgn_shutdown_elapsed_ms() {
    if (shutdown_began_ns == 0) return -1;
    return (sys_monotonic_ns() - shutdown_began_ns) / kNsPerMs;
}

void bgn_request_shutdown(u16 id) {
    std::printf("BGN: Sending Shutdown message.\n");
    noteShutdownBegan();
    shutdown_state = id;
    broadcastShutdownCmd();
    armForcedShutdown();
}

u16 bgn_loop(msgq *qin) {
    msg m{};
    if (q_get(qin, &m, nullptr, nextWaitMs()) < 0) {
        // Its message may be late (a full queue, a delivery held up): the forced shutdown
        // still comes on time.
        if (force_due_ns != 0 && sys_monotonic_ns() >= force_due_ns) {
            std::printf("BGN: The forced shutdown is due; its message has not come.\n");
            return forcedShutdown();
        }
        return SHUTDOWN_ID_NOT_YET;
    }
    const u16 id = m.sysex.id;
    switch (msg_get_name(&m)) {
    case mModuleInit:
        if (isModuleBit(id)) module_ready |= 1u << id;
        return SHUTDOWN_ID_NOT_YET;
    case mModuleWake:
        if (id == MODULE_LCD) bgn_restart_xserver();
        return SHUTDOWN_ID_NOT_YET;
    case mShutdownReq:
        bgn_request_shutdown(id);
        return SHUTDOWN_ID_NOT_YET;
    case mShutdownCmd:
        onShutdownCmd();
        return SHUTDOWN_ID_NOT_YET;
    case mForceShutdownCmd:
        return forcedShutdown();
    case mModuleDeath:
        return onModuleDeath(id);
    default:
        return SHUTDOWN_ID_NOT_YET;
    }
}
