// Cover art of a song in a frame of the interface. Interface thread only.
#pragma once

#include "db/records/db_records.h"

#include <gtk/gtk.h>

#include <optional>
#include <utility>

// Returns: the size of the picture inside a frame of w x h (one pixel of border each side),
// or nothing when the frame leaves no pixel for it (2 pixels or less either way): a picture
// of size 0 or below cannot be made.
std::optional<std::pair<int, int>> lcd_album_art_size(int w, int h);

// Puts the song's cover (or the theme's "/gtk-2.0/unknown_art.jpg" when it has none) into
// frame, scaled to fill it less its border; the frame's old picture goes. The frame gets its
// image at once; a cover is read and decoded off this thread (lcd_cover_load) and shown when it
// is ready. A frame of 2 pixels or less only loses its old picture. Nothing when frame is null.
void lcd_set_album_art_image(GtkWidget *frame, const DbSongRec *song, int w, int h);
