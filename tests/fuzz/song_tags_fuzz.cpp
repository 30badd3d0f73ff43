// Reads any bytes as a WAV, AIFF or FLAC file's tags (by the first bytes: "FORM" an AIFF file,
// "RIFF" a WAV file, anything else FLAC) through the walk and TagLib, on the stack of the unit's
// reading thread: no crash, no leak, texts within the library's bound.
#include "db/cnt/cnt_file_tags.h"
#include "db/cnt/cnt_song_new.h"
#include "db/text/db_text_bound.h"
#include "fuzz_scratch.h"
#include "tag_fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::string scratch(const char *extension) {
    return std::string(fuzzscratch::folder("/tmp/fuzz_song_tags")) + "/input" + extension;
}

const char *extensionOf(const uint8_t *data, size_t size) {
    if (size >= 4 && std::memcmp(data, "FORM", 4) == 0) return ".aiff";
    if (size >= 4 && std::memcmp(data, "RIFF", 4) == 0) return ".wav";
    return ".flac";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20) return 0;
    const std::string path = scratch(extensionOf(data, size));
    FILE *out = std::fopen(path.c_str(), "wb");
    check(out != nullptr);
    check(std::fwrite(data, 1, size, out) == size);
    std::fclose(out);
    // TagLib reports what it cannot parse on standard error; that is expected here.
    tagfuzz::on_reader_stack([&path, size] {
        DbSongRec *song = cnt_new_song_rec(1, 1, path.c_str(), 0);
        if (cnt_read_file_tags(path.c_str(), size, song) == 0) {
            for (const char *text : {song->title, song->artist, song->album, song->genre, song->comments})
                check(text == nullptr || std::strlen(text) <= DB_TEXT_MAX_BYTES);
        }
        db_free_song_rec(song);
    });
    std::remove(path.c_str());
    return 0;
}
