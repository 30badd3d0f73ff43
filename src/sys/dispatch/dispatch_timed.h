// Timed messages: a message put now is delivered later by one delivery thread; the ticket of
// the put cancels it. Due times are on the monotonic clock: setting the unit's clock moves none.
// The delivery never waits for room in a queue: a message that finds its queue full waits
// behind the earlier ones for that queue and is offered again every 10 ms (at most 1024 wait
// for one queue), while the others go on. A delay of 0 is therefore a put for a thread that
// may never wait on any queue (the signal converter, the engine's relay, the supervisor).
#pragma once

#include "sys/dispatch/dispatch.h"
#include "sys/dispatch/timedqueue.h"

// Returns: the ticket (never 0) of a copy of *message due delay ms from now on the monotonic
// clock, for queue or, with queue null, for broadcast. Two puts never share a ticket; puts
// with the same due time are delivered in the order they were made.
// Not real-time safe: allocates the pending entry and takes the timed queue's lock.
qticket_t q_timedput(msgq *queue, const msg *message, unsigned prio, u32 delay);

// Returns: 0 when the pending put with that ticket was removed; -22 (-EINVAL) when none is
// pending (delivered, cancelled, never made, or 0), and nothing changes.
int q_cancel_timedput(qticket_t ticket);

// Start and stop the delivery thread (called by dispatch_init and dispatch_destroy). Messages
// still pending at the stop are dropped.
void dispatch_timed_init();
void dispatch_timed_destroy();
