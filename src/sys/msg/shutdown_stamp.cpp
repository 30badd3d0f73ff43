#include "sys/msg/shutdown_stamp.h"

#include <ctime>

namespace {

// CLOCK_MONOTONIC in ms, wrapping at 2^32; never 0, which means "no stamp".
u32 stampNow() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    const u32 ms = static_cast<u32>(static_cast<u64>(t.tv_sec) * 1000u + static_cast<u64>(t.tv_nsec) / 1000000u);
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
