// Tags of the files tests/fixtures/make_tagged.sh makes: what each reader finds, and what a
// completed record holds.
#include "db/cnt/cnt_adts.h"
#include "db/cnt/cnt_id3.h"
#include "db/cnt/cnt_song_check.h"
#include "db/cnt/cnt_song_new.h"
#include "db/cnt/cnt_tag_text.h"
#include "db/cnt/cnt_taglib.h"

#include "support/tempdir.h"

#include "codecs/decoder/decoder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string fixture(const char *name) {
    const char *dir = std::getenv("CNT_TAGGED_DIR");
    return std::string(dir != nullptr ? dir : "") + "/" + name;
}

u64 sizeOf(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<u64>(info.st_size) : 0;
}

struct Expected {
    const char *file;
    int result;
    const char *title;
    const char *artist;
    const char *genre;
    const char *comments;
    u16 year;
    u16 track;
    u32 tag_ms;   // the play time the reader finds in the tags (TLEN, TagLib), 0 for none
    u32 playtime; // the completed record's: the song's length as a deck plays it
    float bpm;
    bpmType type;
    const char *key;
};

// Reads a fixture as a scan would: ID3 for ".mp3", TagLib for the rest, then completes it.
struct Read {
    explicit Read(const std::string &path) : song(cnt_new_song_rec(1, 1, path.c_str(), 0)) {
        const bool mp3 = path.size() > 4 && path.compare(path.size() - 4, 4, ".mp3") == 0;
        if (!mp3) song->format = db_alloc_rec_string(cnt_format_of(path.c_str()));
        result = mp3 ? cnt_read_id3_tags(path.c_str(), song) : cnt_read_taglib_tags(path.c_str(), sizeOf(path), song);
        tag_ms = song->playtime;
        if (result == 0) cnt_check_song_rec(song, sizeOf(path));
    }
    ~Read() { db_free_song_rec(song); }
    Read(const Read &) = delete;
    Read &operator=(const Read &) = delete;
    DbSongRec *song;
    int result = -1;
    u32 tag_ms = 0;
};

TEST(CntTags, FixtureTable) {
    ASSERT_NE(std::getenv("CNT_TAGGED_DIR"), nullptr) << "the fixtures come from make_tagged.sh";
    // Every MP3 holds the same 3 s of tone as 3056 ms of 128 kbit/s frames (lame's delay and
    // padding, the frame of its own header): the deck plays that whatever TLEN says, and a
    // 4096-byte tag or a 5 MB picture in front of the frames counts for nothing.
    const Expected table[] = {
        {"v23.mp3", 0, "Caf\xc3\xa9 Title", "Artist", "House", "A comment", 2010, 3, 215000, 3056, 128.0f,
         BPM_NotAn_Tag, "Am"},
        // UTF-16 texts; every string of a list; numbers too large for their fields saturate.
        {"v24.mp3", 0, "\xc3\x9c" "ber Title", "First / Second", "~~Unknown~~", " ", 65535, 65535, 0xFFFFFFFF,
         3056, 0.0f, BPM_NotAn_NoTag, nullptr},
        {"comments.mp3", 0, "Comments", "~~Unknown~~", "~~Unknown~~", "First comment", 0, 0, 0, 3056, 0.05f,
         BPM_NotAn_NoTag, nullptr},
        {"untagged.mp3", 0, "untagged", "~~Unknown~~", "~~Unknown~~", " ", 0, 0, 0, 3056, 9999.0f, BPM_NotAn_NoTag,
         nullptr},
        {"bigpicture.mp3", 0, "Big", "~~Unknown~~", "~~Unknown~~", " ", 0, 0, 0, 3056, 9999.0f,
         BPM_NotAn_NoTag, nullptr},
        {"corrupt.mp3", -1, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0.0f, BPM_NotAn_NoTag, nullptr},
        // The track's duration leaves out the encoder's priming samples, which the deck plays:
        // 3 s of tone last 3023 ms by the tag and 3041 ms on the deck.
        {"cover.m4a", 0, "M4A Title", "M4A Artist", "~~Unknown~~", " ", 2011, 4, 3023, 3041, 9999.0f,
         BPM_NotAn_NoTag, nullptr},
        {"picture.flac", 0, "Flac Title", "Flac Artist", "~~Unknown~~", " ", 2012, 0, 3000, 3000, 9999.0f,
         BPM_NotAn_NoTag, nullptr},
        {"tagged.aiff", 0, "Aiff Title", "Aiff Artist", "~~Unknown~~", " ", 0, 0, 3000, 3000, 9999.0f,
         BPM_NotAn_NoTag, nullptr},
        // TagLib reads no RIFF INFO title; the decoder gives the WAV's exact length.
        {"riffinfo.wav", 0, "riffinfo", "~~Unknown~~", "~~Unknown~~", " ", 0, 0, 3000, 3000, 9999.0f,
         BPM_NotAn_NoTag, nullptr},
    };
    for (const Expected &e : table) {
        SCOPED_TRACE(e.file);
        const std::string path = fixture(e.file);
        Read read(path);
        ASSERT_EQ(read.result, e.result);
        if (e.result != 0) continue;
        const DbSongRec *s = read.song;
        EXPECT_STREQ(s->title, e.title);
        EXPECT_STREQ(s->artist, e.artist);
        EXPECT_STREQ(s->genre, e.genre);
        EXPECT_STREQ(s->comments, e.comments);
        EXPECT_EQ(s->year, e.year);
        EXPECT_EQ(s->trackNum, e.track);
        EXPECT_EQ(read.tag_ms, e.tag_ms);
        EXPECT_EQ(s->playtime, e.playtime);
        EXPECT_FLOAT_EQ(s->bpm, e.bpm);
        EXPECT_FLOAT_EQ(s->tapped_bpm, e.bpm);
        EXPECT_EQ(s->bpm_type, e.type);
        if (e.key != nullptr) {
            EXPECT_STREQ(s->key, e.key);
        }
    }
}

// The play time is kept to the millisecond, and is the length the deck plays: the decoder
// front end's frames at 44100 Hz (exact where the file tells them, else the reader's
// estimate), in ms cut down. A length cut to whole seconds lists a song of 2.6 s as 00:02
// while its deck shows 00:03; a length rounded to the ms (TagLib's) or a track duration
// without the encoder's priming frames rounds to another second than the deck for some songs.
TEST(CntTags, PlayTimeIsTheDecksLengthToTheMillisecond) {
    for (const char *file : {"fraction.flac", "fraction.m4a", "cover.m4a", "picture.flac", "tagged.aiff",
                             "riffinfo.wav", "v23.mp3", "bigpicture.mp3"}) {
        SCOPED_TRACE(file);
        const std::string path = fixture(file);
        Read read(path);
        ASSERT_EQ(read.result, 0);
        decoder_struct *d = decoder_new(44100, 1, 256);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(decoder_open(d, path.c_str(), DECODER_MODE_DECODE, nullptr, 0, SRC_QUALITY_MID), 0);
        const u64 frames = d->durationInSamplesExact != 0 ? d->durationInSamplesExact : d->durationInSamples;
        ASSERT_NE(frames, 0u);
        EXPECT_EQ(read.song->playtime, static_cast<u32>(frames * 44100 / static_cast<u64>(d->sampleRate) * 1000 / 44100));
        decoder_close(d);
        decoder_destroy(d);
    }
    Read read(fixture("fraction.flac"));
    EXPECT_EQ(read.song->playtime, 2600u);
}

// An ID3v2.3 tag of one text frame (id, Latin-1 text) in front of bytes that hold no MP3
// frame: the tags read, the decoder front end cannot open it.
std::vector<unsigned char> tagOverJunk(const char *id, const std::string &text) {
    std::vector<unsigned char> frame(id, id + 4);
    const u32 body = static_cast<u32>(text.size() + 1);
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<unsigned char>(body >> shift));
    frame.insert(frame.end(), {0, 0, 0});
    frame.insert(frame.end(), text.begin(), text.end());
    const u32 size = static_cast<u32>(frame.size());
    std::vector<unsigned char> out{'I', 'D', '3', 3, 0, 0};
    for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<unsigned char>((size >> shift) & 0x7F));
    out.insert(out.end(), frame.begin(), frame.end());
    out.resize(out.size() + 2400, 0x55);
    return out;
}

// Only a file the decoder front end cannot open keeps the play time of its tags, or without
// one the estimate from its size (24 bytes a ms with no bit rate).
TEST(CntTags, AFileTheDeckCannotOpenKeepsItsTagsLength) {
    orvtest::TempDir dir;
    struct Case {
        const char *id;
        const char *text;
        u32 playtime; // 0: the size estimate
    };
    for (const Case &c : {Case{"TLEN", "123456", 123456}, Case{"TIT2", "No length", 0}}) {
        SCOPED_TRACE(c.id);
        const std::string path = dir.file(std::string(c.id) + ".mp3");
        orvtest::writeFileBytes(path, tagOverJunk(c.id, c.text));
        Read read(path);
        ASSERT_EQ(read.result, 0);
        EXPECT_EQ(read.song->playtime, c.playtime != 0 ? c.playtime : static_cast<u32>(sizeOf(path) / 24));
    }
}

TEST(CntTags, M4aBitRateFromTheAudioProperties) {
    Read read(fixture("cover.m4a"));
    ASSERT_EQ(read.result, 0);
    EXPECT_EQ(read.song->bitrate % 1000, 0u);
    EXPECT_GE(read.song->bitrate, 100000u);
    EXPECT_LE(read.song->bitrate, 160000u);
    EXPECT_STREQ(read.song->format, "MP4");
}

// ".aac" maps to MP4: a tagged MP4 file reads as its ".m4a" twin does, whatever the case of
// its extension; a raw ADTS stream reads its ID3 tag, else takes its file name as the title,
// and takes its length from the decoder.
TEST(CntTags, AacFilesInMp4AndAdtsForm) {
    struct Case {
        const char *file;
        const char *title;
        const char *artist;
        u16 year;
        bool adts;
    };
    const Case cases[] = {
        {"M07_UPPER.AAC", "M4A Title", "M4A Artist", 2011, false},
        {"m09_lower.aac", "Adts Title", "Adts Artist", 2013, true},
        {"plain_adts.AAC", "plain_adts", "~~Unknown~~", 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = fixture(c.file);
        EXPECT_EQ(cnt_is_adts_file(path.c_str()), c.adts);
        Read read(path);
        ASSERT_EQ(read.result, 0);
        EXPECT_STREQ(read.song->title, c.title);
        EXPECT_STREQ(read.song->artist, c.artist);
        EXPECT_EQ(read.song->year, c.year);
        EXPECT_STREQ(read.song->format, "MP4");
        // Three seconds of tone, as TagLib reads the MP4 form and the decoder the ADTS form
        // (its length estimate counts the tag's bytes as audio).
        EXPECT_GE(read.song->playtime, 2900u);
        EXPECT_LE(read.song->playtime, 3400u);
        EXPECT_GE(read.song->bitrate, 64000u);
    }
    // Not a stream: an MP3 frame, a tag over nothing, and a header whose next frame is not one.
    EXPECT_FALSE(cnt_is_adts_file(fixture("v23.mp3").c_str()));
    orvtest::TempDir dir;
    orvtest::writeFileBytes(dir.file("tag.aac"), {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(cnt_is_adts_file(dir.file("tag.aac").c_str()));
    std::vector<unsigned char> two = {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x5F, 0xFC, 0, 0, 0, 0xFF, 0xF1, 0x50};
    orvtest::writeFileBytes(dir.file("two.aac"), two);
    EXPECT_FALSE(cnt_is_adts_file(dir.file("two.aac").c_str())) << "the second header is cut short";
    two.resize(10);
    orvtest::writeFileBytes(dir.file("one.aac"), two);
    EXPECT_TRUE(cnt_is_adts_file(dir.file("one.aac").c_str())) << "one frame that ends the file";
    DbSongRec *song = cnt_new_song_rec(1, 1, "/none", 0);
    EXPECT_EQ(cnt_read_taglib_tags(dir.file("tag.aac").c_str(), 10, song), -1);
    db_free_song_rec(song);
}

TEST(CntTags, UnreadableFiles) {
    DbSongRec *song = cnt_new_song_rec(1, 1, "/none", 0);
    EXPECT_EQ(cnt_read_taglib_tags(fixture("none.flac").c_str(), 10, song), -1);
    EXPECT_EQ(cnt_read_taglib_tags(fixture("huge.png").c_str(), 74, song), -1);
    EXPECT_EQ(cnt_read_taglib_tags(fixture("picture.flac").c_str(), CNT_TAGLIB_MAX_FILE_SIZE + 1, song), -1);
    EXPECT_EQ(cnt_read_id3_tags(fixture("none.mp3").c_str(), song), -1);
    // A header that claims more bytes than the file holds.
    orvtest::TempDir dir;
    orvtest::writeFileBytes(dir.file("short.mp3"), {'I', 'D', '3', 4, 0, 0, 0, 0, 0x7F, 0x7F, 0, 0});
    EXPECT_EQ(cnt_read_id3_tags(dir.file("short.mp3").c_str(), song), -1);
    orvtest::writeFileBytes(dir.file("cut.mp3"), {'I', 'D', '3', 4});
    EXPECT_EQ(cnt_read_id3_tags(dir.file("cut.mp3").c_str(), song), -1);
    db_free_song_rec(song);
}

TEST(CntTagText, LeadingNumbersSaturate) {
    const std::tuple<const char *, u64, u64> cases[] = {
        {"3/12", 0xFFFF, 3}, {"  2010-05-01", 0xFFFF, 2010}, {"99999", 0xFFFF, 0xFFFF},
        {"4294967296", 0xFFFFFFFF, 0xFFFFFFFF}, {"x12", 0xFFFF, 0}, {"", 0xFFFF, 0},
        {"18446744073709551616", ~u64{0}, ~u64{0}},
    };
    for (const auto &[text, limit, value] : cases) EXPECT_EQ(cnt_leading_number(text, limit), value) << text;
    EXPECT_EQ(cnt_leading_number(nullptr, 9), 0u);
    EXPECT_EQ(cnt_trimmed(" \t a b \r\n"), "a b");
    EXPECT_EQ(cnt_trimmed(nullptr), "");
}

} // namespace
