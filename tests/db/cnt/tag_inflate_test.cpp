// Compressed ID3 frames in every place a song's tag is read from (an MP3's start and end, a WAV's
// and an AIFF's "ID3 " chunk, the tag before a FLAC stream), in both ID3 versions and with
// unsynchronisation: a frame that inflates to a gigabyte of zero bytes costs what a small tag
// costs (the heap counted by rtguard), the song is still read with its other tags, and frames
// that inflate within what the unit keeps of a frame read as before.
#include "db/cnt/cnt_cover.h"
#include "db/cnt/cnt_file_tags.h"
#include "db/cnt/cnt_id3_inflate.h"
#include "db/cnt/cnt_picture.h"
#include "db/cnt/cnt_song_new.h"
#include "db/text/db_text_bound.h"

#include "id3_build.h"
#include "support/rtguard.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace cnt_tag_inflate_test {

using namespace id3build;

// ---- Containers around a tag, as small as their readers take them ----

Bytes mp3Audio() {
    Bytes frame{0xFF, 0xFB, 0x90, 0x64};
    frame.resize(417, 0);
    Bytes out;
    for (int i = 0; i < 40; ++i) out = join(out, frame);
    return out;
}

Bytes riffChunk(const char *name, const Bytes &body, bool big) {
    Bytes out = join(join(bytesOf(name), big ? bigEndian(body.size(), 4) : littleEndian(body.size(), 4)), body);
    if (body.size() % 2 != 0) out.push_back(0);
    return out;
}

Bytes wav(const Bytes &tag, const char *chunk) {
    const Bytes fmt = join(join(littleEndian(1, 2), littleEndian(1, 2)),
                           join(join(littleEndian(8000, 4), littleEndian(16000, 4)), join(littleEndian(2, 2), littleEndian(16, 2))));
    const Bytes body = join(join(join(bytesOf("WAVE"), riffChunk("fmt ", fmt, false)), riffChunk("data", Bytes(16000, 0), false)),
                            riffChunk(chunk, tag, false));
    return join(join(bytesOf("RIFF"), littleEndian(body.size(), 4)), body);
}

Bytes aiff(const Bytes &tag) {
    // One channel, 8000 frames of 16 bits at 8000 Hz (an 80-bit float).
    const Bytes comm = join(join(join(bigEndian(1, 2), bigEndian(8000, 4)), bigEndian(16, 2)),
                            Bytes{0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0});
    const Bytes ssnd = join(Bytes(8, 0), Bytes(16000, 0));
    const Bytes body = join(join(join(bytesOf("AIFF"), riffChunk("COMM", comm, true)), riffChunk("SSND", ssnd, true)),
                            riffChunk("ID3 ", tag, true));
    return join(join(bytesOf("FORM"), bigEndian(body.size(), 4)), body);
}

Bytes flac(const Bytes &tag) {
    // STREAMINFO: blocks of 4096, 8000 Hz, one channel of 16 bits, 8000 samples; the last block.
    Bytes info = join(join(bigEndian(4096, 2), bigEndian(4096, 2)), Bytes(6, 0));
    info = join(info, Bytes{0x01, 0xF4, 0x00, 0xF0, 0x00, 0x00, 0x1F, 0x40});
    info = join(info, Bytes(16, 0));
    return join(join(tag, bytesOf("fLaC")), join(Bytes{0x80, 0, 0, 34}, info));
}

struct Place {
    const char *name;
    const char *file;
    bool footer; // the tag carries a footer (and only ID3v2.4 has one)
    std::function<Bytes(const Bytes &tag)> around;
};

const Place kPlaces[] = {
    {"MP3, tag at the start", "song.mp3", false, [](const Bytes &t) { return join(t, mp3Audio()); }},
    {"MP3, tag appended at the end", "song.mp3", true, [](const Bytes &t) { return join(mp3Audio(), t); }},
    {"WAV, \"ID3 \" chunk", "song.wav", false, [](const Bytes &t) { return wav(t, "ID3 "); }},
    {"WAV, \"id3 \" chunk", "song.wav", false, [](const Bytes &t) { return wav(t, "id3 "); }},
    {"AIFF, \"ID3 \" chunk", "song.aiff", false, aiff},
    {"FLAC, tag before the stream", "song.flac", false, flac},
};

struct Read {
    int result = -1;
    std::string title, artist, album, genre;
    std::string out;          // what the reader printed
    long long heap = 0;       // the most heap it held at once
    unsigned long allocations = 0;
};

std::string orEmpty(const char *text) {
    return text != nullptr ? text : "";
}

// Reads a file's tags as a drive scan reads them.
Read readTags(const std::string &path, std::size_t size) {
    Read read;
    DbSongRec *song = cnt_new_song_rec(1, 1, path.c_str(), 0);
    testing::internal::CaptureStdout();
    rtguard_heap_peak_reset();
    const long long before = rtguard_heap_bytes();
    const unsigned long allocations = rtguard_heap_allocations();
    read.result = cnt_read_file_tags(path.c_str(), size, song);
    read.heap = rtguard_heap_peak_bytes() - before;
    read.allocations = rtguard_heap_allocations() - allocations;
    read.out = testing::internal::GetCapturedStdout();
    read.title = orEmpty(song->title);
    read.artist = orEmpty(song->artist);
    read.album = orEmpty(song->album);
    read.genre = orEmpty(song->genre);
    db_free_song_rec(song);
    return read;
}

// Returns: whether a line of out says that frame id of path was not read.
bool saysNotRead(const std::string &out, const std::string &id, const std::string &path) {
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        if (line.find(id) != std::string::npos && line.find(" of " + path + " not read") != std::string::npos) return true;
        at = end + 1;
    }
    return false;
}

// Writes, for each place a tag is read from and each form of ID3 tag it may have there, a file
// whose tag holds the frames made for that form, reads its tags and checks what was read.
void readInEveryPlace(const std::function<Bytes(const Form &)> &frames,
                      const std::function<void(const Read &, const std::string &path)> &check) {
    orvtest::TempDir dir;
    for (const Place &place : kPlaces) {
        for (const Form &form : kForms) {
            if (place.footer && form.major != 4) continue;
            SCOPED_TRACE(std::string(place.name) + ", " + form.name);
            const Bytes file = place.around(tag(form, frames(form), place.footer));
            const std::string path = dir.file(place.file);
            orvtest::writeFileBytes(path, file);
            check(readTags(path, file.size()), path);
        }
    }
}

// What a reader may hold at once for these files (of about 1 MB): TagLib reads a tag whole and
// copies it a few times. Inflating one of their frames takes a gigabyte.
constexpr long long kHeapBound = 32ll << 20;
// libid3tag allocates each string of a text on its own: a frame of a gigabyte of zero bytes is a
// thousand million empty strings.
constexpr unsigned long kAllocationBound = 100000;

// A title and a subtitle frame that each inflate to 1 GiB of zero bytes (libid3tag read the
// subtitle too, though the library never asks for it): neither is inflated, the song is read
// with its other tags, its title falls back as for any song without one, and a line says so.
TEST(CntTagInflate, AFrameThatInflatesToAGigabyteIsNotInflated) {
    ASSERT_NE(rtguard_heap_peak_bytes, nullptr) << "link rtguard";
    const Bytes gigabyte = zerosDeflated(1024);
    const auto frames = [&](const Form &form) {
        return join(join(plainFrame(form, "TPE1", latin1("Kept")), compressedFrame(form, "TIT2", gigabyte, 1ull << 30)),
                    compressedFrame(form, "TIT3", gigabyte, 1ull << 30));
    };
    readInEveryPlace(frames, [](const Read &read, const std::string &path) {
        EXPECT_EQ(read.result, 0) << read.out;
        EXPECT_EQ(read.artist, "Kept");
        EXPECT_EQ(read.title, "~~Unknown~~ by Kept");
        EXPECT_LT(read.heap, kHeapBound);
        EXPECT_LT(read.allocations, kAllocationBound);
        EXPECT_TRUE(saysNotRead(read.out, "TIT2", path)) << read.out;
    });
}

// Frames that inflate within what the unit keeps of a frame read as they always have; one byte
// more and the frame is not read, while the tag's other frames are; data that is no zlib data is
// not read either.
TEST(CntTagInflate, FramesWithinTheBoundReadAsBefore) {
    const Bytes atBound = latin1(std::string(CNT_ID3_MAX_TEXT_FRAME - 1, 'b'));
    const Bytes pastBound = latin1(std::string(CNT_ID3_MAX_TEXT_FRAME, 'g'));
    const auto frames = [&](const Form &form) {
        return join(join(join(compressedText(form, "TIT2", latin1("Compressed title")), compressedText(form, "TALB", atBound)),
                         join(compressedText(form, "TCON", pastBound),
                              compressedFrame(form, "COMM", bytesOf("not zlib data"), 13))),
                    compressedText(form, "TPE1", latin1("Packed artist")));
    };
    readInEveryPlace(frames, [](const Read &read, const std::string &path) {
        EXPECT_EQ(read.result, 0) << read.out;
        EXPECT_EQ(read.title, "Compressed title");
        EXPECT_EQ(read.artist, "Packed artist");
        EXPECT_EQ(read.album, std::string(DB_TEXT_MAX_BYTES, 'b'));
        EXPECT_EQ(read.genre, "~~Unknown~~");
        EXPECT_TRUE(saysNotRead(read.out, "TCON", path)) << read.out;
    });
}

// A tag of 19,000 frames, each compressed and inflating within the bound to 4 KB of zero bytes
// (4,095 empty strings): libid3tag is handed the first of each kind only; TagLib would hold what
// they all inflate to, which passes the bytes it may read, so the tag is not read at all.
TEST(CntTagInflate, ManyFramesWithinTheBoundCostWhatTheReaderKeeps) {
    ASSERT_NE(rtguard_heap_peak_bytes, nullptr) << "link rtguard";
    orvtest::TempDir dir;
    for (const Place &place : kPlaces) {
        if (place.footer) continue;
        const Form &form = kV24;
        SCOPED_TRACE(place.name);
        Bytes frames = plainFrame(form, "TIT2", latin1("Title"));
        const Bytes empties = compressedText(form, "TPE1", Bytes(CNT_ID3_MAX_TEXT_FRAME, 0));
        for (int i = 0; i < 19000; ++i) frames.insert(frames.end(), empties.begin(), empties.end());
        const Bytes file = place.around(tag(form, frames));
        const std::string path = dir.file(place.file);
        orvtest::writeFileBytes(path, file);
        const Read read = readTags(path, file.size());
        EXPECT_EQ(read.result, 0) << read.out;
        EXPECT_LT(read.heap, kHeapBound);
        EXPECT_LT(read.allocations, kAllocationBound);
        if (std::string(place.file) == "song.mp3") {
            EXPECT_EQ(read.title, "Title");
        } else {
            EXPECT_EQ(read.title, "song");
            EXPECT_NE(read.out.find("Tags of " + path + " not read: Tag items too large"), std::string::npos)
                << read.out;
        }
    }
}

// An MP3's picture frame compressed: the cover reader has it inflated to the most a cover may
// hold (CNT_MAX_PICTURE_BYTES) and no further, where libid3tag allocated the GiB the frame
// declares; a small compressed cover still shows.
TEST(CntTagInflate, ACompressedPictureInflatesToTheCoverBoundAtMost) {
    ASSERT_NE(rtguard_heap_peak_bytes, nullptr) << "link rtguard";
    const char *fixtures = std::getenv("CNT_TAGGED_DIR");
    ASSERT_NE(fixtures, nullptr) << "the PNG comes from make_tagged.sh";
    const Bytes png = orvtest::readFileBytes(std::string(fixtures) + "/cover.png");
    ASSERT_FALSE(png.empty());
    // Latin-1, its MIME type, "front cover", an empty description, then the picture.
    const Bytes head = join(join(Bytes{0}, bytesOf("image/png")), Bytes{0, 3, 0});
    const Bytes gigabyte = zerosDeflated(1024);
    orvtest::TempDir dir;
    const std::string path = dir.file("song.mp3");
    for (const Form &form : kForms) {
        SCOPED_TRACE(form.name);
        for (const bool bomb : {false, true}) {
            const Bytes apic = bomb ? compressedFrame(form, "APIC", gigabyte, 1ull << 30)
                                    : compressedText(form, "APIC", join(head, png));
            orvtest::writeFileBytes(path, join(tag(form, join(plainFrame(form, "TIT2", latin1("Title")), apic)), mp3Audio()));
            DbSongRec *song = cnt_new_song_rec(1, 1, path.c_str(), 0);
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            rtguard_heap_peak_reset();
            const long long before = rtguard_heap_bytes();
            GdkPixbuf *cover = cnt_get_id3_album_art(song, 16, 16, false, nullptr);
            const long long held = rtguard_heap_peak_bytes() - before;
            const std::string out = testing::internal::GetCapturedStdout();
            testing::internal::GetCapturedStderr();
            db_free_song_rec(song);
            EXPECT_EQ(cover != nullptr, !bomb) << out;
            if (cover != nullptr) g_object_unref(cover);
            EXPECT_LT(held, 4 * static_cast<long long>(CNT_MAX_PICTURE_BYTES) + kHeapBound);
            if (bomb) {
                EXPECT_TRUE(saysNotRead(out, "APIC", path)) << out;
            }
        }
    }
}

} // namespace cnt_tag_inflate_test
