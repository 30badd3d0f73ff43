/*
 * Keeps the program's single overlay object at file scope and forwards each entry point to the
 * matching lcd_overlay call on that object. lcd_framebuffer_bind only stores the deck source
 * pointer that the renderer reads.
 */
#include "lcd/overlay/lcd_framebuffer.h"

namespace {
lcd_overlay the_overlay;
} // namespace

lcd_overlay *lcd_framebuffer_overlay() {
    return &the_overlay;
}

void lcd_framebuffer_bind(lcd_deck_source *source) {
    the_overlay.source = source;
}

int lcd_framebuffer_init(int xpos, int ypos, int width, int height) {
    return lcd_overlay_init(&the_overlay, xpos, ypos, width, height);
}

void lcd_framebuffer_start() {
    lcd_overlay_start(&the_overlay);
}

void lcd_framebuffer_destroy() {
    lcd_overlay_destroy(&the_overlay);
}

void lcd_framebuffer_mode(int mode) {
    lcd_overlay_mode(&the_overlay, mode);
}

void lcd_framebuffer_popup(bool active) {
    lcd_overlay_popup(&the_overlay, active);
}

void lcd_framebuffer_video(bool active) {
    lcd_overlay_video(&the_overlay, active);
}

void lcd_framebuffer_suspend(int deck) {
    lcd_overlay_suspend(&the_overlay, deck);
}

void lcd_framebuffer_resume(int deck) {
    lcd_overlay_resume(&the_overlay, deck);
}
