/*
 * Finds a song's cover picture by its format: an MP3 file gives the binary data of its first ID3
 * APIC frame, copied only when it is within CNT_MAX_PICTURE_BYTES and then decoded by
 * cnt_picture_decode at the size asked for, while an MP4 file goes to cnt_get_mp4_album_art. A
 * missing song or path, an unknown format or an unusable picture gives null.
 */
#include "db/cnt/cnt_cover.h"
#include "db/cnt/cnt_id3_bounded.h"
#include "db/cnt/cnt_picture.h"
#include "db/cnt/cnt_song_check.h"

#include "sys/proc/verbose.h"

#include <id3tag.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Returns: a copy of the first APIC frame's picture; empty when there is none or it is too big.
std::vector<unsigned char> id3Picture(const char *path) {
    const CntId3Tag opened = cnt_id3_open_tag(path, true);
    if (!opened) {
        if (verbose) printf("Invalid ID3 Tag. Skipping song: %s\n", path);
        return {};
    }
    std::vector<unsigned char> copy;
    const id3_tag *tag = opened.get();
    const id3_frame *frame = tag != nullptr ? id3_tag_findframe(tag, "APIC", 0) : nullptr;
    // Field 4 of an APIC frame holds its picture data, and the type check rejects a frame laid out
    // otherwise.
    const id3_field *field = frame != nullptr ? id3_frame_field(frame, 4) : nullptr;
    if (field != nullptr && id3_field_type(field) == ID3_FIELD_TYPE_BINARYDATA) {
        id3_length_t length = 0;
        const id3_byte_t *data = id3_field_getbinarydata(field, &length);
        // The bytes are copied because the opened tag is released when this function returns. A
        // zero length gives an empty vector with no message; only an oversize picture is reported.
        if (data != nullptr && length > 0 && length <= CNT_MAX_PICTURE_BYTES) {
            copy.assign(data, data + length);
            if (verbose) printf("Album art: copied %lu bytes\n", static_cast<unsigned long>(length));
        } else if (length > CNT_MAX_PICTURE_BYTES) {
            fprintf(stderr, "ID3: Cover art in %s is too big >4MB\n", path);
        }
    }
    return copy;
}

} // namespace

bool cnt_format_has_cover(const char *path) {
    const char *format = path != nullptr ? cnt_format_of(path) : nullptr;
    // Only the format derived from the path is checked; the file is never opened.
    return format != nullptr && (std::strcmp(format, "MP3") == 0 || std::strcmp(format, "MP4") == 0);
}

GdkPixbuf *cnt_get_album_art(const DbSongRec *song, int width, int height, bool keep_aspect,
                             GCancellable *cancellable) {
    if (song == nullptr || song->filepath == nullptr) return nullptr;
    const char *format = cnt_format_of(song->filepath);
    if (format == nullptr) return nullptr;
    if (std::strcmp(format, "MP3") == 0) return cnt_get_id3_album_art(song, width, height, keep_aspect, cancellable);
    if (std::strcmp(format, "MP4") == 0)
        return cnt_get_mp4_album_art(song->filepath, width, height, keep_aspect, cancellable);
    return nullptr;
}

GdkPixbuf *cnt_get_id3_album_art(const DbSongRec *song, int width, int height, bool keep_aspect,
                                 GCancellable *cancellable) {
    if (song == nullptr || song->filepath == nullptr) return nullptr;
    printf("Opening %s\n", song->filepath);
    const std::vector<unsigned char> picture = id3Picture(song->filepath);
    if (picture.empty()) return nullptr;
    GError *error = nullptr;
    GdkPixbuf *pixbuf =
        cnt_picture_decode(picture.data(), picture.size(), width, height, keep_aspect, cancellable, &error);
    // A decode failure prints the path and any GError message, and g_clear_error then frees the
    // error, if one was set, on both paths.
    if (pixbuf == nullptr) {
        printf("Couldn't load album art from %s\n", song->filepath);
        if (error != nullptr) printf("%s\n", error->message);
    }
    g_clear_error(&error);
    return pixbuf;
}
