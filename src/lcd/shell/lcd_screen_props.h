// The side-button labels a screen declares: every screen class has the pointer properties
// "ctext_btn1" .. "ctext_btn8" (ids 1..8); setting one stores a copy of the text as that
// button's label on the current wrapper and updates the button. Interface thread only.
#pragma once

#include <glib-object.h>

inline constexpr guint LCD_SCREEN_PROPERTY_CTEXT_BTN1 = 1;
inline constexpr guint LCD_SCREEN_PROPERTY_CTEXT_BTN8 = 8;

// Installs the eight properties on the class and makes its property accessors these.
void lcd_screen_install_ctext_properties(GObjectClass *klass);
void lcd_screen_ctext_set_property(GObject *object, guint id, const GValue *value, GParamSpec *spec);
void lcd_screen_ctext_get_property(GObject *object, guint id, GValue *value, GParamSpec *spec);
