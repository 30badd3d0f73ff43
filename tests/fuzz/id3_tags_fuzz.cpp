// Reads any bytes as an MP3 file's ID3 tags and cover, on the stack of the unit's reading thread:
// the record's texts stay valid UTF-8 and within the library's bound, numbers stay in their
// fields, a cover is never larger than asked for.
#include "db/cnt/cnt_cover.h"
#include "db/cnt/cnt_file_tags.h"
#include "db/cnt/cnt_id3.h"
#include "db/cnt/cnt_song_new.h"
#include "db/text/db_text_bound.h"
#include "fuzz_scratch.h"
#include "tag_fuzz_support.h"

#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// One scratch file for the process: the readers take paths.
const std::string &scratch() {
    static const std::string path = std::string(fuzzscratch::folder("/tmp/fuzz_id3")) + "/input.mp3";
    return path;
}

bool utf8(const char *text) {
    return text == nullptr || g_utf8_validate(text, -1, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20) return 0;
    FILE *out = std::fopen(scratch().c_str(), "wb");
    check(out != nullptr);
    check(std::fwrite(data, 1, size, out) == size);
    std::fclose(out);
    tagfuzz::on_reader_stack([size] {
        DbSongRec *song = cnt_new_song_rec(1, 1, scratch().c_str(), 0);
        if (cnt_read_file_tags(scratch().c_str(), size, song) == 0) {
            for (const char *text : {song->title, song->artist, song->album, song->genre, song->comments, song->key})
                check(utf8(text) && (text == nullptr || std::strlen(text) <= DB_TEXT_MAX_BYTES));
        }
        GdkPixbuf *cover = cnt_get_id3_album_art(song, 8, 8, true, nullptr);
        if (cover != nullptr) {
            check(gdk_pixbuf_get_width(cover) <= 8 && gdk_pixbuf_get_height(cover) <= 8);
            g_object_unref(cover);
        }
        db_free_song_rec(song);
    });
    return 0;
}
