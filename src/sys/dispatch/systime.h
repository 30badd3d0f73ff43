// Time limits, due times and sleeping. Every time limit and due time of the queues and timed
// messages is an interval on the monotonic clock: setting the unit's clock moves none of them.
//
// The wall clock is read through one seam that tests replace (sys_set_wall_clock) to move it
// back and forward as the settings' clock page does on the unit.
#pragma once

#include "orvsys/orvint.h"

#include <ctime>

// Needs: ts not null. Guarantees: *ts = the monotonic clock now plus millisecs, with the
// nanoseconds carried into the seconds: an absolute deadline for CLOCK_MONOTONIC waits.
void sys_millisecs_to_timespec(timespec *ts, u32 millisecs);

// Sleeps the calling thread for millisecs; a signal does not shorten the sleep. Any other
// failure of the sleep is a complaint, and the function returns.
void sys_sleep(u32 millisecs);

// Returns: the wall clock in nanoseconds since the epoch (the seam's, when one is set). For
// what the DJ reads (names, stamps), never for a due time or a time limit.
s64 sys_realtime_ns();

// Replaces the wall clock that sys_realtime_ns reads; null gives back the system's. Any
// thread may call it.
void sys_set_wall_clock(s64 (*wall_ns)());

// Returns: CLOCK_MONOTONIC in nanoseconds, for intervals, due times and time limits.
s64 sys_monotonic_ns();

// Returns: ns (nanoseconds, not negative) as a timespec.
timespec sys_ns_to_timespec(s64 ns);

// Returns: ts in nanoseconds.
s64 sys_timespec_to_ns(const timespec &ts);

// Returns: the milliseconds from now until the monotonic deadline, rounded up; 0 once it has
// passed.
u32 sys_ms_until(const timespec &deadline);

// Waits until fd has one of events (poll's) or the monotonic deadline has passed; a signal
// does not end the wait early. Returns: true when fd is ready (or failed: the caller's next
// call on it says how), false at the deadline.
bool sys_wait_fd(int fd, short events, const timespec &deadline);
