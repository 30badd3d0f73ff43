/*
 * Every send goes through lcd_broadcast, which picks the put's wait limit by whether the message's
 * name appears in lcd_msgs(). The helpers only fill a zeroed msg of their kind.
 */
#include "lcd/shell/lcd_send.h"

#include "lcd/shell/lcd_msgs.h"
#include "sys/dispatch/dispatch.h"

#include <algorithm>

namespace {
constexpr u32 kOwnIdWaitMs = 100;
}

bool lcd_receives(u16 route_key) {
    const auto ids = lcd_msgs();
    return std::find(ids.begin(), ids.end(), route_key) != ids.end();
}

void lcd_broadcast(const msg &m) {
    // The message name is the route key: a name in the interface's own list waits 100 ms, and any
    // other name waits forever.
    const u32 limit = lcd_receives(msg_get_name(&m)) ? kOwnIdWaitMs : Q_WAIT_FOREVER;
    q_put(nullptr, &m, Q_PRIORITY, limit);
}

void lcd_send_sysex(u16 name, u16 id) {
    msg m{};
    msg_stuff_sysex(&m, name, id);
    lcd_broadcast(m);
}

void lcd_send_status(u16 name, u16 id, int key, int value) {
    msg m{};
    msg_stuff_status(&m, name, id, key, value);
    lcd_broadcast(m);
}

void lcd_send_setting(u16 name, u32 value) {
    msg m{};
    msg_stuff_setting(&m, name, value);
    lcd_broadcast(m);
}
