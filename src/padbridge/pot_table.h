// The control table: table 0 maps the panel to the computer (0-20 faders, knobs and platters,
// 21-71 buttons), table 1 the computer to the panel (LEDs and controls, 60 the LED reset, 61
// and 62 the level meters).
#pragma once

#include "padbridge/padb_core.h"

#include <cstdint>

// Returns: whether table-0 index is a relative input (12 to 15: platters, 18: browse knob).
bool pot_is_relative_input(int index);

// Guarantees: both tables hold their defaults, then reset values.
void pot_set_defaults(padb_core &core);

// Needs: buffer_id 0 or 1. Guarantees: every value of that table is "none", relative inputs
// at the centre, nothing in motion.
void pot_reset_vv(padb_core &core, int buffer_id);

// A note message from ring buf_id: status 0x90 or 0x80 (the panel's full byte; the computer's
// with the channel removed), note and value below 0x80. Guarantees: table 0 takes panel notes
// 1-44 and 64-70, the power button is handled; computer notes reach the labels, then the LEDs
// of table 1.
void btn_process_pkg(padb_core &core, uint8_t status, uint8_t note, uint8_t value, int buf_id);

// A controller message from ring buf_id: status 0xB0-0xBF (panel; its low bit is the value's
// top bit) or 0xB0 (computer), number and value below 0x80. Guarantees: panel controllers 0-17
// and 64-66 update table 0; the computer's meter controllers update entries 61 and 62.
void pot_process_pkg(padb_core &core, uint8_t status, uint8_t number, uint8_t value, int buf_id);

// One sending pass over table buf_id (both when buf_id is above 1): changed entries go out,
// table 0 to the computer's queue, table 1 to the panel. Guarantees: every message is a status
// byte and two data bytes below 0x80. Returns: whether a further pass without new input may still
// send or change something (an entry changed, a pot in motion, a controller within its minimum
// ticks since its last send); when false, passes can stop until new input arrives.
bool pot_check_all(padb_core &core, int buf_id);
