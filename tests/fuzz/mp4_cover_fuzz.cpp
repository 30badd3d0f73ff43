// Reads any bytes as an MP4 file's tags and cover through TagLib, on the stack of the unit's
// reading thread: no crash, no leak, a cover never larger than asked for.
#include "db/cnt/cnt_cover.h"
#include "db/cnt/cnt_song_new.h"
#include "db/cnt/cnt_taglib.h"
#include "fuzz_scratch.h"
#include "tag_fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const std::string &scratch() {
    static const std::string path = std::string(fuzzscratch::folder("/tmp/fuzz_mp4")) + "/input.m4a";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20) return 0;
    FILE *out = std::fopen(scratch().c_str(), "wb");
    check(out != nullptr);
    check(std::fwrite(data, 1, size, out) == size);
    std::fclose(out);
    // TagLib reports what it cannot parse on standard error; that is expected here.
    tagfuzz::on_reader_stack([size] {
        DbSongRec *song = cnt_new_song_rec(1, 1, scratch().c_str(), 0);
        song->format = db_alloc_rec_string("MP4");
        cnt_read_taglib_tags(scratch().c_str(), size, song);
        db_free_song_rec(song);
    });
    // Covers are read on the interface's thread, whose stack is larger; the walk stands before
    // them alike.
    tagfuzz::on_reader_stack([] {
        GdkPixbuf *cover = cnt_get_mp4_album_art(scratch().c_str(), 8, 8, false, nullptr);
        if (cover != nullptr) {
            check(gdk_pixbuf_get_width(cover) == 8 && gdk_pixbuf_get_height(cover) == 8);
            g_object_unref(cover);
        }
    });
    return 0;
}
