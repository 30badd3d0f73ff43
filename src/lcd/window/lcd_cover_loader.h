// Song covers read and decoded off the interface thread. A cover lies in a stranger's file on a
// drive that may be slow or failing, and its picture may be large: one worker thread reads and
// decodes each cover while the interface goes on answering keys, and the picture is handed back
// to the interface thread, which puts it in place.
#pragma once

#include <gtk/gtk.h>

// Called on the interface thread for a cover decoded for image: cover is the picture, or null
// when the song has none that can be shown. The callee takes no reference it does not add.
using lcd_cover_deliver = void (*)(GtkWidget *image, GdkPixbuf *cover, int width, int height);

// Interface thread. Asks for the cover of the song file at song_path at width x height (the
// aspect not kept); deliver gets it once it is decoded, as long as image still stands in a
// container. An image destroyed before then cancels its request, unseen.
void lcd_cover_load(GtkWidget *image, const char *song_path, int width, int height, lcd_cover_deliver deliver);

// Returns: true when no cover is waiting, being decoded or waiting to be delivered.
bool lcd_cover_idle();

// Interface thread, once the main loop has ended. Cancels what waits and the cover in hand (its
// decoding stops at its next piece) and joins the worker; nothing more is delivered. A later
// request starts a new worker.
void lcd_cover_stop();
