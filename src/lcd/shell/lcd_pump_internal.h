// What the pump's files share.
#pragma once

#include "sys/msg/msg.h"

// Acts on the user's choice in a pop-up (mPopupResponse).
void lcd_pump_popup_response(const msg &m);
// A child process ended (mChildProcessExited, mChildProcessKilled).
void lcd_pump_child_ended(int pid);
// Records a playlist generator started for a drive; pid 0 or below (none started) takes no slot.
void lcd_pump_generator_started(int pid, int dev_id);
// Returns: true while a generator started for the drive has not ended.
bool lcd_pump_generator_running(int dev_id);
// Ends the generators that ran past their time.
void lcd_pump_generators_tick();
// Forgets the generators and the pop-ups' state.
void lcd_pump_children_reset();
void lcd_pump_popups_reset();
// The settings that steer the keylock pop-up.
void lcd_pump_keylock_confirmed(int deck, u32 value);
