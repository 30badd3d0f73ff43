// The two ways out of the core besides the console: the queue towards the computer, flushed
// once per serial loop, and single writes to the panel; both mark the traffic LED.
#pragma once

#include "padbridge/padb_core.h"

#include <cstdint>
#include <span>

// Needs: one whole message (three bytes, or F0 to F7 of at most the ring's size); serial
// thread. Guarantees: the queue holds whole messages only. A message that does not fit
// behind what is queued flushes it first; one longer than the 64-byte buffer is written whole
// at once. While an unwritten tail waits, messages join it up to 1 KB; beyond that the new
// message is dropped whole. Marks computer traffic.
void midi_queue(padb_core &core, std::span<const uint8_t> bytes);

// Serial thread, once per loop. Writes the unwritten tail, then the queued messages, one
// write each; what the device does not take stays for the next flush (a device failure drops
// it). Returns: whether anything was waiting.
bool midi_flush(padb_core &core);

// Returns: bytes queued or waiting in the tail.
int midi_pending(const padb_core &core);

// Needs: one message for the panel. Guarantees: one write through the sink; marks panel
// traffic unless the traffic LED itself is being written.
void tty_send(padb_core &core, std::span<const uint8_t> bytes);

// One idle tick of direction d (0 panel, 1 computer): after 16 ticks the direction's bit is
// cleared.
void traffic_idle_tick(padb_core &core, int d);

// Sends 90 38 flags to the panel when the traffic flags differ from the ones last shown.
void traffic_show(padb_core &core);

// Returns: whether further idle ticks and shows may still change the traffic LED (a counter
// below 16, a flag set or not yet shown); when false they do nothing until new traffic.
bool traffic_pending(const padb_core &core);
