#include "sys/msg/shutdown_stamp.h"

#include "sys/dispatch/systime.h"

namespace {

// CLOCK_MONOTONIC in ms, wrapping at 2^32; never 0, which means "no stamp".
u32 stampNow() {
    const u32 ms = static_cast<u32>(sys_monotonic_ns() / 1000000);
    return ms != 0 ? ms : 1;
}

} // namespace

void msg_stuff_shutdown_cmd(msg *m) {
    msg_stuff_db(m, mShutdownCmd, 0, stampNow(), nullptr);
}

u32 msg_shutdown_age_ms(const msg &m) {
    const u32 stamp = m.sysex.body.db.value;
    return stamp == 0 ? 0 : stampNow() - stamp;
}
