// Screen captures to the first drive: the screen (480x272, 16 bits a pixel) and the waveform
// overlay (420x120) copied from their framebuffers into "quiloset_screen_<n>.rgb565" and
// "quiloset_wavescreen_<n>.rgb565", n counting 0..9 and starting over.
// DECKHOST_CAPTURE_DIR names the folder; unset, "/mnt/sda1" on the board and the host folder's
// "mnt/sda1" elsewhere.
#pragma once

#include <string>

std::string lcd_capture_dir();

// Only when a drive is attached: starts the copies in the background (mountpoint, dd, sync
// through the tool table) and moves to the next capture number. Interface thread only.
void lcd_screen_cap();
