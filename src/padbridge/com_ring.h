// The two receive rings (0: bytes from the panel, 1: bytes from the computer) and the parser
// that cuts them into messages.
#pragma once

#include "padbridge/padb_core.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Needs: buf_id 0 or 1. Returns: how many leading bytes were appended: never more than the
// room left in the ring; the caller keeps the rest for a later read.
size_t com_rx_put(padb_core &core, std::span<const uint8_t> bytes, int buf_id);

// Returns: the room left in ring buf_id, the most a read should ask for.
int com_rx_room(const padb_core &core, int buf_id);

// Needs: at least one byte waiting in ring buf_id. Guarantees: drops the oldest byte.
void com_rx_take(padb_core &core, int buf_id);

// Needs: offset below the count waiting. Returns: the byte at the read position + offset.
uint8_t com_rx_peek(const padb_core &core, int offset, int buf_id);

// What a read from the panel (serial thread) hands over: debug line, then the ring put.
// Returns: the bytes taken.
size_t com_rx_from_panel(padb_core &core, std::span<const uint8_t> bytes);

// What one read from the computer (USB MIDI thread) hands over. Returns: the bytes taken.
size_t com_rx_from_computer(padb_core &core, std::span<const uint8_t> bytes);

// Parses ring buf_id as far as complete messages allow: notes and controller changes go to the
// control table, system-exclusive messages from the panel to the computer, the identity request
// from the computer to the panel. Guarantees: every byte is looked at within the ring; a
// status byte other than F7 ends an unfinished system-exclusive message (dropped); real-time
// bytes inside one are skipped; a full ring holding no complete message is emptied.
void Com_ProcessComBuf(padb_core &core, int buf_id);
