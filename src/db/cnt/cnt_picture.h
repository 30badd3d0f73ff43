// Cover pictures decoded from bytes a tag or a file holds. A cover comes from a stranger's
// drive, and GdkPixbuf would hand bytes to whichever of its installed loaders claims them: an
// SVG of a kilobyte and a half can keep the vector loader busy for minutes. So a picture is
// told by its first bytes, never by a MIME text or a file name, and only the loader of that
// format decodes it: JPEG and PNG, the formats covers come in. Its declared size is checked
// before anything is decoded and the picture is scaled while it loads.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstddef>

// Pictures in tags or files above this many bytes are not read.
inline constexpr std::size_t CNT_MAX_PICTURE_BYTES = 4000000;
// Pictures that declare more pixels than this across or down are not decoded.
inline constexpr int CNT_MAX_PICTURE_SIDE = 4096;
// Nor those that declare more pixels than this in all: a PNG is decoded at its full size before
// it is scaled, 32 MB at this bound.
inline constexpr long CNT_MAX_PICTURE_PIXELS = 4096L * 2048L;
// Nor JPEG pictures of more scans than this. Every scan of a progressive JPEG is decoded over the
// whole picture again: a scan of 21 bytes can cost as much work as the first, and a few megabytes
// of them keep a core busy for most of an hour. Encoders write 1 to 3 (sequential) or about 10
// (progressive) scans.
inline constexpr unsigned CNT_MAX_JPEG_SCANS = 32;

enum class CntPictureType { none, jpeg, png };

// Returns: the picture format that data starts with (its magic number), or none.
CntPictureType cnt_picture_type(const unsigned char *data, std::size_t size);

// Needs: data that starts as a JPEG picture. Returns: how many scans (start-of-scan markers) it
// holds before its end marker, counting no further than past limit. Marker segments are skipped
// by their lengths and entropy-coded bytes searched for the next marker, as the decoder does.
unsigned cnt_jpeg_scans(const unsigned char *data, std::size_t size, unsigned limit);

// Decodes data, a JPEG or PNG picture by its bytes, at width x height; with keep_aspect,
// within that box at the picture's own aspect ratio (at least 1 pixel a side). Width or height
// not above 0 keeps the picture's own size.
// Returns: a new pixbuf (g_object_unref), or null with *error set (when error is not null) for
// bytes that are no JPEG or PNG picture, a picture above CNT_MAX_PICTURE_SIDE a side or
// CNT_MAX_PICTURE_PIXELS in all, a JPEG of more than CNT_MAX_JPEG_SCANS scans, more than
// CNT_MAX_PICTURE_BYTES of data, or a cancellable cancelled before or while it decodes.
GdkPixbuf *cnt_picture_decode(const unsigned char *data, std::size_t size, int width, int height, bool keep_aspect,
                              GCancellable *cancellable, GError **error);

// As cnt_picture_decode, of a picture file: read through the confined open (orv_drive_open_path:
// below a drive in use no link is followed, and nothing but a regular file is opened, without
// waiting, anywhere), its bytes handed to the loader, never its path.
// Returns: as cnt_picture_decode; null with *error set when the file cannot be opened or read or
// holds more than CNT_MAX_PICTURE_BYTES.
GdkPixbuf *cnt_picture_decode_file(const char *path, int width, int height, bool keep_aspect,
                                   GCancellable *cancellable, GError **error);
