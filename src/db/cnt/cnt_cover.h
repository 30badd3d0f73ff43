// A song's cover picture for the interface, from the file itself: the first ID3 "APIC" frame of
// an MP3 file or the first "covr" item of an MP4 file, decoded at the size asked for.
#pragma once

#include "db/records/db_records.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

// Returns: whether the file's format (by its extension) can carry a cover: "MP3" and "MP4".
bool cnt_format_has_cover(const char *path);

// Returns: by the extension of song->filepath: the ID3 picture for "MP3", the MP4 cover for
// "MP4" (".m4a", ".mp4", ".aac"); null for other formats, no song, or no usable picture.
GdkPixbuf *cnt_get_album_art(const DbSongRec *song, int width, int height, bool keep_aspect,
                             GCancellable *cancellable);

// Returns: the first APIC picture of the song's file at width x height (cnt_picture_decode), or
// null; a picture above 4,000,000 bytes is not copied.
GdkPixbuf *cnt_get_id3_album_art(const DbSongRec *song, int width, int height, bool keep_aspect,
                                 GCancellable *cancellable);

// Under taglib_mutex: the first cover of the MP4 file at width x height, or null (the reason on
// standard error); a cover above 4,000,000 bytes is not copied.
GdkPixbuf *cnt_get_mp4_album_art(const char *file_path, int width, int height, bool keep_aspect,
                                 GCancellable *cancellable);
