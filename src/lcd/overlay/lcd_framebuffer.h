// The program's waveform overlay: the entry points the interface thread, the pop-ups and the
// demo video control call. They act on one lcd_overlay (lcd_framebuffer_overlay) whose deck
// source the interface binds before the renderer starts.
#pragma once

#include "lcd/overlay/lcd_overlay.h"

// Needs: called before lcd_framebuffer_start. source is not owned and outlives the overlay.
void lcd_framebuffer_bind(lcd_deck_source *source);

// See lcd_overlay_init: 0, or 1 after printing why.
int lcd_framebuffer_init(int xpos, int ypos, int width, int height);
// Starts the renderer; after a failed set-up it idles and draws nothing.
void lcd_framebuffer_start();
// Stops the renderer and releases the overlay.
void lcd_framebuffer_destroy();
void lcd_framebuffer_mode(int mode);
void lcd_framebuffer_popup(bool active);
void lcd_framebuffer_video(bool active);
void lcd_framebuffer_suspend(int deck);
void lcd_framebuffer_resume(int deck);

// The overlay itself, for statistics and the screen capture.
lcd_overlay *lcd_framebuffer_overlay();
