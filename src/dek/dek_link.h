// The front-panel link: the serial line to the control board, the bytes read from it and the
// LED and meter writes to it. Only the control thread calls these (and the input handlers it
// runs); dek_get_cf_version may be called from any thread.
#pragma once

#include "dek/dek_input.h"
#include "dek/dek_leds.h"
#include "orvsys/orvint.h"
#include "sys/msg/msgvocab.h"

#include <span>
#include <sys/types.h>

// The panel's open descriptor, -1 while closed.
extern int fd_tty;
// The one receive buffer of the process.
extern dek_input dekInput;
// The LED mirror.
extern dek_leds led;

// Needs: path names the panel's serial device.
// Returns: the descriptor (also kept in fd_tty), or -1 after printing the cause (verbose only).
// Guarantees: the line is raw, 115200 baud both ways, blocking, not the controlling terminal.
int cf_open(const char *path);

// Guarantees: the line is closed and fd_tty is -1.
void cf_close();

// Returns: -1 when the line is closed, else tcdrain's result once every written byte has left.
int cf_drain();

// Where coldfire_input hands the board's notes and controls; null (the start) drops them.
// Needs: called by the control thread before it reads the line.
void dek_link_set_handler(dek_input_sink *handler);

// Needs: fd is readable. Guarantees: what one read gave is parsed; every complete message goes
// to the handler; a board restart repaints the LEDs from the mirror before the call returns.
// Returns: what the read gave: the byte count, 0 at the line's end, -1 when it failed.
int coldfire_input(int fd);

// Needs: out has room for 4 bytes. Returns: 0 with the board's version copied once its identity
// reply has arrived, else -1. Safe from any thread.
int dek_get_cf_version(u8 *out);

// Guarantees: every byte is written to the line (short writes and interrupted writes are
// retried); nothing happens while the line is closed. Returns: false when a write failed.
bool dek_panel_send(int fd, std::span<const u8> bytes);

// The call dek_panel_send writes the line with, write(2) unless replaced. Tests put their own
// in its place to see what is written and when; null gives write(2) back. Set it before the
// control thread starts.
using dek_panel_writer = ssize_t (*)(int fd, const void *bytes, size_t count);
void dek_link_set_writer(dek_panel_writer writer);

// Writes one LED or LED group by id and records it in the mirror; deck 7 names the global
// LEDs. Decks, ids and states without a meaning write nothing.
void dek_cf_led_write(DeckCode deck, u8 led_id, u8 state);
void dek_led_write(DeckCode deck, u8 led_id, u8 state);

// Writes the loop LEDs of deck A or B from the deck's loop state in the control record.
void update_coldfire_loop_leds(DeckCode deck);

// Writes the effect-family LEDs of deck A or B from the engine's effect slot, moving the
// selected family to the one whose remembered type the slot now holds.
void dek_coldfire_fx_leds(DeckCode deck);

// Writes the level LEDs and meters that changed since the last write (every 50 ms).
void dek_cf_vu_led(int fd);

// Writes the whole mirror, group by group, as a restarted board needs it.
void dek_cf_repaint();
