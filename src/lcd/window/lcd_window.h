// The one top-level window, the theme and the small GTK building blocks every screen uses.
// Interface thread only.
#pragma once

#include "orvsys/orvint.h"

#include <gtk/gtk.h>
#include <string>

// Returns: the 480x272 undecorated, fixed-size window; its key presses become mKeypressCmd.
GtkWidget *lcd_set_up_window();
// Ends the main loop with the window.
void lcd_exit_gtk(GtkWidget *window);
// Posts the key as mKeypressCmd {key value, no steps} with id 0xFFFF (250 ms for room).
// Returns: FALSE, so the event goes on.
gboolean lcd_keyboard_handler(GtkWidget *widget, GdkEventKey *event);

// Returns: the theme folder for the library's theme name: the resource folder's
// "themes/<name>"; a name that is empty, has a '/' or is ".." gives the default theme.
std::string lcd_theme_folder(const char *name);
// Sets the theme from the library, loads its font configuration (fonts.conf, on top of the
// system's) and parses its gtkrc. Runs in the thread that lays out the interface's texts.
void lcd_load_theme();
// Returns: the current theme folder (empty before lcd_load_theme).
const std::string &lcd_theme_path();
// Returns: a new image of the theme file rel_path ("/gtk-2.0/...").
GtkWidget *lcd_get_theme_image(const char *rel_path);
// Returns: a new image holder: an alignment, centred, that does not scale its picture.
GtkWidget *lcd_empty_theme_image_bin();
// The holder shows the theme file rel_path in place of what it held (its "theme-path" data
// names the file), and is shown with its children. Nothing for a null holder.
void lcd_set_theme_image(GtkWidget *holder, const char *rel_path);
// The holder's image shows pixbuf (a new image when the holder holds none), and the holder is
// shown with its children. Nothing for a null holder.
void lcd_set_pixmap_image(GtkWidget *holder, GdkPixbuf *pixbuf);
// Shows / hides widget with all its children; null or a pointer to something else than a
// widget is ignored.
void lcd_gtk_widget_show(gpointer widget);
void lcd_gtk_widget_hide(gpointer widget);
// Returns: the size of the regular file at path (links are not followed); 0 for anything else.
u64 lcd_get_file_size(const char *path);
