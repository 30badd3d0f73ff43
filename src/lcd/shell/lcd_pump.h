// The interface's message pump: one tick takes every waiting message of the interface's queue
// without blocking and acts on it; an empty queue reads the navigation knob. Input is dropped
// until the interface's own mModuleInit has come back. Interface thread only; the GTK timeout
// calls one tick every 100 ms and acts on what the tick reports.
#pragma once

#include "sys/dispatch/dispatch.h"

#include <chrono>

enum lcd_pump_event : unsigned {
    LCD_PUMP_UNBLOCKED = 1, // the module's own mModuleInit came back: start the 2 s start-up timer
    LCD_PUMP_QUIT = 2,      // mShutdownCmd: leave the main loop
};

// Returns: the events of this tick (lcd_pump_event bits).
unsigned lcd_pump_tick(msgq *queue);

// The GTK timeout of the pump: one tick; starts the 2 s start-up timer on the unblock and leaves
// the main loop on shutdown. Returns: TRUE (the timeout stays).
int lcd_check_msg_que_callback(msgq *lcd_que);

// Back to the start-up values: input blocked, no generator children, knob at 0, first run
// not yet handled.
void lcd_pump_reset();

// Frees what the pump holds (the status bar's song records) and ends the playlist generators.
void lcd_pump_teardown();

// Ends the playlist generators of a drive (dev_id below 0: every one) before anything lets go of
// it: SIGTERM, SIGKILL after 2 s, each collected; no completion pop-up follows. Waits at most 4 s
// a generator.
void lcd_end_playlist_generators(int dev_id);

// Test hook: how long a playlist generator may run before it is ended (0: the unit's 630 s).
void lcd_pump_set_generator_time(std::chrono::milliseconds time);

// Plain state of the pump, read and written in the interface thread.
void lcd_set_sort_desc(int descending);
int lcd_get_sort_desc();
void lcd_set_prev_playlist_factor(int code);
int lcd_get_prev_playlist_factor();
// Rows from 255 are not stored; their device id reads as 0.
void lcd_set_block_device_id(int row, int dev_id);
int lcd_get_block_device_id(int row);
