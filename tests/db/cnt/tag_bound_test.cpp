// Tags with texts far larger than any screen shows (a 20 MB title): what libid3tag is handed is
// bounded, what the record keeps is cut to 255 bytes on a character boundary, and the other
// frames still read. Tags are written here byte by byte: ID3v2.2, 2.3 (with the whole tag
// unsynchronised) and 2.4, texts in Latin-1 and UTF-16, frames compressed and private.
#include "db/cnt/cnt_id3.h"
#include "db/cnt/cnt_id3_bounded.h"
#include "db/cnt/cnt_song_new.h"
#include "db/text/db_text_bound.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Counts UCS-4 characters up to the terminating zero; null counts as 0.
std::size_t ucs4Length(const id3_ucs4_t *text) {
    std::size_t n = 0;
    while (text != nullptr && text[n] != 0) ++n;
    return n;
}

// ID3v2 syncsafe integer: 7 bits a byte, most significant first, so no byte has its top bit set.
// For example, 300 gives 00 00 02 2C. Bits above 28 are dropped.
Bytes syncsafe(std::size_t v) {
    return {static_cast<unsigned char>((v >> 21) & 0x7F), static_cast<unsigned char>((v >> 14) & 0x7F),
            static_cast<unsigned char>((v >> 7) & 0x7F), static_cast<unsigned char>(v & 0x7F)};
}

// n bytes, most significant first, with higher bits dropped: (0x0102, 3) gives 00 01 02.
Bytes bigEndian(std::size_t v, int n) {
    Bytes b(static_cast<std::size_t>(n));
    for (int i = n - 1; i >= 0; --i, v >>= 8) b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(v & 0xFF);
    return b;
}

// An ID3 frame to lay out: a three-letter id for ID3v2.2 and four letters otherwise. flags1 is the
// second flag byte, where ID3v2.4's 0x08 marks compression, as one case below uses.
struct Frame {
    std::string id;
    Bytes data;
    unsigned char flags1 = 0;
};

// A text frame's body: the encoding byte (0 Latin-1, 1 UTF-16 with a byte-order mark, 3 UTF-8),
// then the bytes as given, with no terminator.
Bytes text(unsigned char encoding, const std::string &bytes) {
    Bytes b{encoding};
    b.insert(b.end(), bytes.begin(), bytes.end());
    return b;
}

// UTF-16 with a byte-order mark, little-endian, of a Latin-1 text.
Bytes utf16(const std::string &latin1) {
    // The mark FF FE, then each byte followed by a zero. "\xff" becomes FF 00, a pair that
    // unsynchronisation must escape.
    Bytes b{1, 0xFF, 0xFE};
    for (const char c : latin1) {
        b.push_back(static_cast<unsigned char>(c));
        b.push_back(0);
    }
    return b;
}

// A tag of the given version (2, 3 or 4), unsynchronised as a whole when asked, followed by a
// few bytes of audio.
Bytes tag(int major, const std::vector<Frame> &frames, bool unsync = false) {
    Bytes body;
    for (const Frame &f : frames) {
        body.insert(body.end(), f.id.begin(), f.id.end());
        // ID3v2.2 frame sizes take 3 plain bytes, ID3v2.4 sizes are syncsafe and ID3v2.3 sizes
        // take 4 plain bytes. ID3v2.2 frames carry no flag bytes.
        const Bytes size = major == 2 ? bigEndian(f.data.size(), 3)
                           : major == 4 ? syncsafe(f.data.size())
                                        : bigEndian(f.data.size(), 4);
        body.insert(body.end(), size.begin(), size.end());
        if (major != 2) {
            body.push_back(0);
            body.push_back(f.flags1);
        }
        body.insert(body.end(), f.data.begin(), f.data.end());
    }
    if (unsync) {
        Bytes out;
        // Puts a zero after every FF followed by 00, by a byte of E0 or more, or by the end, so no
        // false sync appears. The header's size is that of the escaped body.
        for (std::size_t i = 0; i < body.size(); ++i) {
            out.push_back(body[i]);
            if (body[i] == 0xFF && (i + 1 == body.size() || body[i + 1] == 0 || body[i + 1] >= 0xE0)) out.push_back(0);
        }
        body.swap(out);
    }
    // "ID3", the major version, revision 0, and flag 0x80 when unsynchronised.
    Bytes file{'I', 'D', '3', static_cast<unsigned char>(major), 0, static_cast<unsigned char>(unsync ? 0x80 : 0)};
    const Bytes size = syncsafe(body.size());
    file.insert(file.end(), size.begin(), size.end());
    file.insert(file.end(), body.begin(), body.end());
    file.insert(file.end(), 4096, 0);
    return file;
}

// The title and artist the record should hold after reading; an empty string also stands for a
// null field.
struct Case {
    const char *what;
    Bytes file;
    std::string title;
    std::string artist;
};

// Titles are cut to DB_TEXT_MAX_BYTES. The UTF-16 title of é ends at 127 × 2 = 254 bytes, since a
// 255th byte would split a character. Latin-1 ÿ comes out as UTF-8 C3 BF. The compressed
// 100000-byte title reads back empty, and a 20 MiB private frame still lets the small texts be
// read.
std::vector<Case> cases() {
    const std::string huge(20u << 20, 'T');
    const std::string accents(300000, '\xe9'); // é in Latin-1: two bytes each in UTF-8
    std::string utf8Title;
    for (int i = 0; i < 127; ++i) utf8Title += "\xc3\xa9";
    return {
        {"a 20 MB Latin-1 title (ID3v2.4)",
         tag(4, {{"TIT2", text(0, huge)}, {"TPE1", text(0, "Artist")}, {"APIC", Bytes(100, 7)}}),
         std::string(DB_TEXT_MAX_BYTES, 'T'), "Artist"},
        {"a UTF-16 title of 300,000 accented letters, the whole tag unsynchronised (ID3v2.3)",
         tag(3, {{"TPE1", utf16("\xff" "Artist")}, {"TIT2", utf16(accents)}}, true), utf8Title,
         "\xc3\xbf" "Artist"},
        {"a 300 KB title (ID3v2.2)", tag(2, {{"TT2", text(0, std::string(300000, 'a'))}, {"TP1", text(0, "Two")}}),
         std::string(DB_TEXT_MAX_BYTES, 'a'), "Two"},
        {"a 20 MB private frame beside small texts",
         tag(4, {{"PRIV", Bytes(20u << 20, 1)}, {"TIT2", text(3, "Small")}, {"TPE1", text(3, "Band")}}), "Small",
         "Band"},
        {"a compressed title too large to cut (its file name stands in)",
         tag(4, {{"TIT2", text(0, std::string(100000, 'x')), 0x08}, {"TPE1", text(3, "Band")}}), "", "Band"},
        {"a small tag with a long title", tag(4, {{"TIT2", text(3, std::string(1000, 's'))}}),
         std::string(DB_TEXT_MAX_BYTES, 's'), ""},
    };
}

TEST(CntTagBound, HugeTextsAreBoundedBeforeLibid3tagAndCutInTheRecord) {
    orvtest::TempDir dir;
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("song.mp3");
        orvtest::writeFileBytes(path, c.file);
        {
            // What libid3tag was handed: no text frame larger than the filter keeps.
            const CntId3Tag opened = cnt_id3_open_tag(path.c_str(), false);
            ASSERT_TRUE(opened);
            // Walks every frame by index. Only T frames whose field 1 is a string list are
            // checked, and each of their strings must be at most CNT_ID3_MAX_TEXT_FRAME
            // characters.
            for (unsigned i = 0; const id3_frame *frame = id3_tag_findframe(opened.get(), nullptr, i); ++i) {
                const id3_field *field = id3_frame_field(frame, 1);
                if (frame->id[0] != 'T' || field == nullptr || id3_field_type(field) != ID3_FIELD_TYPE_STRINGLIST)
                    continue;
                for (unsigned n = 0; n < id3_field_getnstrings(field); ++n)
                    EXPECT_LE(ucs4Length(id3_field_getstrings(field, n)), CNT_ID3_MAX_TEXT_FRAME) << frame->id;
            }
        }
        DbSongRec *song = cnt_new_song_rec(1, 1, path.c_str(), 0);
        ASSERT_EQ(cnt_read_id3_tags(path.c_str(), song), 0);
        const std::string title = song->title != nullptr ? song->title : "";
        const std::string artist = song->artist != nullptr ? song->artist : "";
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(artist, c.artist);
        // Both texts stay within the limit and are valid UTF-8 after the cut.
        for (const std::string &t : {title, artist}) {
            EXPECT_LE(t.size(), DB_TEXT_MAX_BYTES);
            EXPECT_TRUE(g_utf8_validate(t.c_str(), -1, nullptr));
        }
        db_free_song_rec(song);
    }
}

// The cover reader keeps the picture of a filtered tag.
TEST(CntTagBound, AFilteredTagKeepsItsPictureForTheCoverReader) {
    orvtest::TempDir dir;
    const std::string path = dir.file("song.mp3");
    // APIC body: encoding 0, the MIME type ending in a zero, picture type 3, an empty description
    // ending in a zero, then 5000 bytes. Field 4 holds those 5000 bytes.
    Bytes picture{0, 'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g', 0, 3, 0};
    picture.insert(picture.end(), 5000, 9);
    orvtest::writeFileBytes(path, tag(4, {{"TIT2", text(0, std::string(1u << 20, 'T'))}, {"APIC", picture}}));
    // The second argument decides whether APIC frames survive the filtering that the 1 MiB title
    // forces: true keeps the picture, false drops it.
    const CntId3Tag withPicture = cnt_id3_open_tag(path.c_str(), true);
    ASSERT_TRUE(withPicture);
    const id3_frame *apic = id3_tag_findframe(withPicture.get(), "APIC", 0);
    ASSERT_NE(apic, nullptr);
    id3_length_t length = 0;
    ASSERT_NE(id3_field_getbinarydata(id3_frame_field(apic, 4), &length), nullptr);
    EXPECT_EQ(length, 5000u);
    const CntId3Tag withoutPicture = cnt_id3_open_tag(path.c_str(), false);
    EXPECT_EQ(id3_tag_findframe(withoutPicture.get(), "APIC", 0), nullptr);
}

// db_cut_text keeps at most n bytes, backing off to the start of a split UTF-8 sequence. "a"+é cut
// at 2 leaves "a", the three-byte € needs 4, and a four-byte character cut at 3 leaves "". Without
// n, DB_TEXT_MAX_BYTES is used.
TEST(CntTagBound, CutsFallOnCharacterBoundaries) {
    EXPECT_EQ(db_cut_text("abc", 2), "ab");
    EXPECT_EQ(db_cut_text("a\xc3\xa9", 2), "a");
    EXPECT_EQ(db_cut_text("a\xe2\x82\xac", 3), "a");
    EXPECT_EQ(db_cut_text("a\xe2\x82\xac", 4), "a\xe2\x82\xac");
    EXPECT_EQ(db_cut_text("\xf0\x9f\x8e\xb5x", 3), "");
    EXPECT_EQ(db_cut_text(std::string(300, 'a')), std::string(DB_TEXT_MAX_BYTES, 'a'));
    char heap[] = "a\xc3\xa9\xc3\xa9";
    // The 5 bytes cut at 4 would split the second é, so 3 remain and the call returns true. The
    // next call finds 3 ≤ 4 and returns false.
    EXPECT_TRUE(db_cut_heap_text(heap, 4));
    EXPECT_STREQ(heap, "a\xc3\xa9");
    EXPECT_FALSE(db_cut_heap_text(heap, 4));
}

} // namespace
