// Broadcasts from the interface thread. A message of an id the interface also receives waits
// at most 100 ms for room: the interface's own queue only drains in the thread that is
// sending, so an unlimited wait there could never end.
#pragma once

#include "sys/msg/msg.h"

// Returns: true when the interface's queue is registered for the route key of m.
bool lcd_receives(u16 route_key);

// Puts m to every queue registered for it with priority 15.
void lcd_broadcast(const msg &m);

// The small messages of the key table and the pump.
void lcd_send_sysex(u16 name, u16 id);
void lcd_send_status(u16 name, u16 id, int key, int value);
void lcd_send_setting(u16 name, u32 value);
