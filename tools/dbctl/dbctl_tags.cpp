// dbctl's tag commands: a file's tags as a drive scan reads them, and its cover picture.
#include "dbctl.h"

#include "db/cnt/cnt_cover.h"
#include "db/cnt/cnt_file_tags.h"
#include "db/cnt/cnt_song_new.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// The whole string must be a decimal int from 1 to 4096: "12x" fails because parsing stops before
// the end, and "0" fails the range.
bool parseSide(const char *text, int *value) {
    const char *end = text + std::strlen(text);
    const auto parsed = std::from_chars(text, end, *value);
    return parsed.ec == std::errc() && parsed.ptr == end && *value > 0 && *value <= 4096;
}

} // namespace

int dbctl_tags(const char *file) {
    struct stat info {};
    if (stat(file, &info) != 0) {
        fprintf(stderr, "dbctl: cannot read %s\n", file);
        return 1;
    }
    // The file's modification time and size both come from the stat above.
    DbSongRec *song = cnt_new_song_rec(1, 0, file, static_cast<u32>(info.st_mtime));
    if (song == nullptr) return 1;
    const int result = cnt_read_file_tags(file, static_cast<u64>(info.st_size), song);
    // A nonzero tag result is printed as "result=N" and the command exits with 1.
    if (result != 0) {
        printf("result=%d\n", result);
        db_free_song_rec(song);
        return 1;
    }
    // A null key prints as empty text; the other text fields are passed to printf as they stand.
    printf("title=%s\nartist=%s\nalbum=%s\ngenre=%s\ncomments=%s\nformat=%s\nkey=%s\n", song->title, song->artist,
           song->album, song->genre, song->comments, song->format, song->key != nullptr ? song->key : "");
    printf("year=%u\ntrack=%u\nplaytime=%u\nbitrate=%u\nbpm=%.1f\nbpm_type=%d\nsession=%d\n", song->year,
           song->trackNum, song->playtime, song->bitrate, song->bpm, song->bpm_type, song->is_session);
    db_free_song_rec(song);
    return 0;
}

int dbctl_cover(const char *file, const char *width_text, const char *height_text, const char *out) {
    int width = 0, height = 0;
    // Both sizes are checked before the file is touched; either bad size exits with 2.
    if (!parseSide(width_text, &width) || !parseSide(height_text, &height)) {
        fprintf(stderr, "dbctl: sizes run 1..4096\n");
        return 2;
    }
    DbSongRec *song = cnt_new_song_rec(1, 0, file, 0);
    if (song == nullptr) return 1;
    GdkPixbuf *picture = cnt_get_album_art(song, width, height, false, nullptr);
    // The record is freed right after the request, since only the picture is used from here on.
    db_free_song_rec(song);
    if (picture == nullptr) {
        fprintf(stderr, "dbctl: no cover in %s\n", file);
        return 1;
    }
    GError *error = nullptr;
    const bool saved = gdk_pixbuf_save(picture, out, "png", &error, nullptr);
    g_object_unref(picture);
    // The error text is printed when there is one and then cleared; the picture was already
    // released.
    if (!saved) {
        fprintf(stderr, "dbctl: cannot write %s: %s\n", out, error != nullptr ? error->message : "");
        g_clear_error(&error);
        return 1;
    }
    return 0;
}
