/*
 * Implements the side-button label properties the header declares. Installation adds pointer
 * properties 1..8 to a class and routes its accessors here. Setting a property replaces the
 * current wrapper's heap copy of that label and emits the update signal with the button index;
 * getting one returns the stored pointer. Both accessors act on the wrapper lcd_get_screen_widget
 * returns, not on the object passed in.
 */
#include "lcd/shell/lcd_screen_props.h"

#include "lcd/shell/lcd_wrapper.h"

#include <string>

void lcd_screen_install_ctext_properties(GObjectClass *klass) {
    klass->set_property = lcd_screen_ctext_set_property;
    klass->get_property = lcd_screen_ctext_get_property;
    for (guint id = LCD_SCREEN_PROPERTY_CTEXT_BTN1; id <= LCD_SCREEN_PROPERTY_CTEXT_BTN8; ++id) {
        // The name is built from the id: id 1 gives "ctext_btn1" and id 8 gives "ctext_btn8".
        const std::string name = "ctext_btn" + std::to_string(id);
        g_object_class_install_property(
            klass, id, g_param_spec_pointer(name.c_str(), name.c_str(), name.c_str(), G_PARAM_READWRITE));
    }
}

// Runs in the interface thread like every other GTK call, so no GDK lock is taken here: taking
// it inside the main loop, which holds it, would hang the interface.
void lcd_screen_ctext_set_property(GObject *object, guint id, const GValue *value, GParamSpec *spec) {
    if (id < LCD_SCREEN_PROPERTY_CTEXT_BTN1 || id > LCD_SCREEN_PROPERTY_CTEXT_BTN8) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    LCDScreenWrapper *wrapper = lcd_get_screen_widget();
    if (!wrapper) return;
    const int btn = static_cast<int>(id - LCD_SCREEN_PROPERTY_CTEXT_BTN1);
    const auto *text = static_cast<const char *>(g_value_get_pointer(value));
    // The old label is freed before the copy is made. Null text becomes LCD_BUTTON_OFF, so a label
    // that has been set is never null.
    g_free(wrapper->button_text[btn]);
    wrapper->button_text[btn] = g_strdup(text ? text : LCD_BUTTON_OFF);
    g_signal_emit(wrapper, lcd_signals[UPDATE_BUTTON_SIGNAL], 0, btn);
}

void lcd_screen_ctext_get_property(GObject *object, guint id, GValue *value, GParamSpec *spec) {
    if (id < LCD_SCREEN_PROPERTY_CTEXT_BTN1 || id > LCD_SCREEN_PROPERTY_CTEXT_BTN8) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    LCDScreenWrapper *wrapper = lcd_get_screen_widget();
    // Hands out the wrapper's own string, not a copy, or null when no wrapper exists.
    g_value_set_pointer(value, wrapper ? wrapper->button_text[id - LCD_SCREEN_PROPERTY_CTEXT_BTN1] : nullptr);
}
