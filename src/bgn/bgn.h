// The supervisor of deckhost: the main thread starts the modules, reads its queue
// "/bgn_in_q", runs the shutdown handshake and returns the exit code for the launcher.
#pragma once

#include "orvsys/orvint.h"
#include "sys/dispatch/dispatch.h"
#include "sys/dispatch/timedqueue.h"

// The supervisor's queue and the ids it is registered for.
inline constexpr const char *BGN_QUEUE_NAME = "/bgn_in_q";
inline constexpr long BGN_QUEUE_DEPTH = 16;
inline constexpr u16 bgn_msgs[] = {mModuleDeath, mShutdownReq,      mShutdownCmd,     mModuleInit,
                                   mModuleWake,  mAllDevicesLoaded, mForceShutdownCmd};

// After a shutdown request, the modules get this long to report their ends.
inline constexpr u32 BGN_FORCE_SHUTDOWN_MS = 10000;

// The shutdown id that a module failing to start leaves pending: no request carries it, and
// its exit code is 99 like any id outside the table.
inline constexpr u16 BGN_SHUTDOWN_START_FAILED = 0x63;

// Returns: the exit code of the program; see the table of bgn_exit_code (bgn_exit.h).
int main_c(int argc, char **argv);

// Guarantees: module_ready = 1 (only the supervisor runs), no shutdown pending, and a forced
// shutdown still armed is cancelled.
void bgn_reset();

// Needs: qin is the supervisor's queue, read only by the calling thread.
// Returns: after taking and handling one message (waiting for ever, or while a forced shutdown
// is armed until it is due), the pending shutdown id when the shutdown has finished (every
// announced module reported its end, or the forced shutdown came: its message, or its due time
// on the monotonic clock when the message is late), else SHUTDOWN_ID_NOT_YET.
u16 bgn_loop(msgq *qin);

// Guarantees: shutdown_state = id; "BGN: Sending Shutdown message." is printed; mShutdownCmd
// (id 0) is broadcast through the timed delivery, so that no full queue (the supervisor's own
// included) holds the caller; the forced shutdown is armed 10 s from now unless one is armed
// already, whose deadline stands.
void bgn_request_shutdown(u16 id);

// Returns: the milliseconds since the shutdown began (its first request or command; the
// monotonic clock), or -1 while none has begun.
s64 bgn_shutdown_elapsed_ms();

// The supervisor's state, for the start-up and its checks.
u32 bgn_module_ready();
u16 bgn_shutdown_state();
bool bgn_forced_shutdown_armed();
// Returns: whether the last shutdown ended by the forced shutdown rather than by every module's
// end.
bool bgn_shutdown_forced();
// Returns: the ticket of the armed forced shutdown (its due time), or 0 when none is armed.
qticket_t bgn_forced_shutdown_ticket();
