// Pictures of the interface: the screen as it shows, and every pop-up on its own.
#pragma once

#include <gtk/gtk.h>

#include <functional>

// Saves what the screen shows where window is (pop-ups over it included) as a PNG.
// Returns: false when the picture could not be taken or written.
bool lcd_script_save_window(GtkWidget *window, const char *file);

// Returns: whether the widget's window came on the screen and was drawn (waits up to 3 s).
bool lcd_script_wait_drawn(GtkWidget *widget);

// Shows each pop-up of the table in turn, with a sample text where it takes one and sample
// drives, dials and effect, and saves its pane (the table's width x height) as
// dir/popup_NN.png, making dir and its parents when missing. pump runs the interface between
// pop-ups. Returns: the pop-ups not saved (all of them when dir cannot be made).
int lcd_script_popup_gallery(const char *dir, const std::function<void()> &pump);
