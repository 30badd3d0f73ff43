// Cover pictures decoded from bytes a tag holds: sizes are checked before anything is decoded
// and the picture is scaled while it loads.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstddef>

// Pictures in tags above this many bytes are not read.
inline constexpr std::size_t CNT_MAX_PICTURE_BYTES = 4000000;
// Pictures that declare more pixels than this across or down are not decoded.
inline constexpr int CNT_MAX_PICTURE_SIDE = 4096;

// Decodes data (any format GdkPixbuf knows) at width x height; with keep_aspect, within that
// box at the picture's own aspect ratio (at least 1 pixel a side). Width or height not above 0
// keeps the picture's own size.
// Returns: a new pixbuf (g_object_unref), or null with *error set (when error is not null) for
// bytes that are no picture, a picture above CNT_MAX_PICTURE_SIDE a side, more than
// CNT_MAX_PICTURE_BYTES of data, or a cancelled cancellable.
GdkPixbuf *cnt_picture_decode(const unsigned char *data, std::size_t size, int width, int height, bool keep_aspect,
                              GCancellable *cancellable, GError **error);
