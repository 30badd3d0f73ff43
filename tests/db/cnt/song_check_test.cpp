// Completing song records: placeholders, formats, play-time estimates, WAV durations, and the
// length a song's seek table may give.
#include "db/cnt/cnt_song_check.h"
#include "db/cnt/cnt_song_length.h"

#include "codecs/fileformat/fileops.h"
#include "codecs/fileformat/seektable.h"

#include "cnt_test_support.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Owns one record for a test: allocated on construction and freed on destruction, with copying
// deleted so it is never freed twice. Both BPM fields start at CNT_NO_BPM.
struct Song {
    Song() : rec(db_alloc_song_rec()) {
        rec->bpm = rec->tapped_bpm = CNT_NO_BPM;
    }
    ~Song() { db_free_song_rec(rec); }
    Song(const Song &) = delete;
    Song &operator=(const Song &) = delete;
    // Frees the old text and stores a copy made by db_alloc_rec_string, or null when text is null.
    void set(char **field, const char *text) {
        std::free(*field);
        *field = text != nullptr ? db_alloc_rec_string(text) : nullptr;
    }
    DbSongRec *rec;
};

// The extension is matched without regard to case. .m4a, .MP4 and .AAC all give "MP4". An unknown
// extension, no extension, a trailing other extension, an empty path and null each give nullptr.
TEST(CntFormat, ByExtensionWithoutCase) {
    const std::pair<const char *, const char *> cases[] = {
        {"/a/x.m4a", "MP4"}, {"/a/x.MP4", "MP4"}, {"/a/x.AAC", "MP4"},   {"/a/x.wav", "WAV"},
        {"/a/x.aif", "AIFF"}, {"/a/x.Aiff", "AIFF"}, {"/a/x.mp3", "MP3"}, {"/a/x.flac", "FLAC"},
    };
    for (const auto &[path, format] : cases) EXPECT_STREQ(cnt_format_of(path), format) << path;
    for (const char *path : {"/a/x.ogg", "/a/mp3", "/a/x.mp3.txt", "", static_cast<const char *>(nullptr)})
        EXPECT_EQ(cnt_format_of(path), nullptr) << (path ? path : "null");
}

// Missing tags become "~~Unknown~~", comments a single space and artpath empty. The title is the
// file name without folder or extension. With no bit rate, 24000 bytes at 24 bytes a ms give 1000
// ms.
TEST(CntCheckSong, UntaggedFileGetsPlaceholdersAndAnEstimate) {
    Song s;
    s.set(&s.rec->filepath, "/mnt/sda1/Music/Some Song.mp3");
    s.set(&s.rec->format, "MP3");
    EXPECT_TRUE(cnt_check_song_rec(s.rec, 24000));
    EXPECT_STREQ(s.rec->title, "Some Song");
    EXPECT_STREQ(s.rec->artist, "~~Unknown~~");
    EXPECT_STREQ(s.rec->album, "~~Unknown~~");
    EXPECT_STREQ(s.rec->genre, "~~Unknown~~");
    EXPECT_STREQ(s.rec->comments, " ");
    EXPECT_STREQ(s.rec->artpath, "");
    EXPECT_EQ(s.rec->playtime, 1000u) << "24 bytes a ms without a bit rate";
    EXPECT_EQ(s.rec->tapped_bpm, CNT_NO_BPM);
    EXPECT_EQ(s.rec->bpm_type, BPM_NotAn_NoTag);
}

// An empty title with a known artist becomes "~~Unknown~~ by <artist>", and the artist itself is
// left as it was.
TEST(CntCheckSong, TitleFromTheArtist) {
    Song s;
    s.set(&s.rec->filepath, "/m/a.flac");
    s.set(&s.rec->artist, "Artist");
    s.set(&s.rec->title, "");
    cnt_check_song_rec(s.rec, 0);
    EXPECT_STREQ(s.rec->title, "~~Unknown~~ by Artist");
    EXPECT_STREQ(s.rec->artist, "Artist");
}

// Only a dot in the last path part counts, so "/m/dir.v2/noext" gets an empty format. Unlike
// cnt_format_of, extensions it does not know, such as Ogg and WMA, are still kept here, in
// capitals.
TEST(CntCheckSong, FormatFromTheFileName) {
    const std::pair<const char *, const char *> cases[] = {
        {"/m/song.Ogg", "OGG"}, {"/m/dir.v2/noext", ""}, {"/m/noext", ""}, {"/m/a.b.wma", "WMA"}};
    for (const auto &[path, format] : cases) {
        Song s;
        s.set(&s.rec->filepath, path);
        cnt_check_song_rec(s.rec, 0);
        EXPECT_STREQ(s.rec->format, format) << path;
    }
}

// The byte rate is bitrate / 8000 bytes a ms. 128000 gives 16, so 16000 bytes last 1000 ms. 1000
// gives 0.125, raised to 1. With no rate, 24 is used. 2^40 / 24 exceeds u32 and is clamped. A
// non-zero play time is kept.
TEST(CntCheckSong, PlayTimeEstimates) {
    struct Case {
        u32 bitrate;
        u64 size;
        u32 playtime_in;
        u32 playtime;
    };
    const Case cases[] = {
        {128000, 16000, 0, 1000},           // 16 bytes a ms
        {1000, 5000, 0, 5000},              // below one byte a ms counts as one
        {0, 24, 0, 1},                      // 24 bytes a ms
        {0, u64{1} << 40, 0, 0xFFFFFFFFu},  // clamped, not wrapped
        {128000, 16000, 1234, 1234},        // a tagged play time stays
    };
    for (const Case &c : cases) {
        Song s;
        s.set(&s.rec->filepath, "/m/a.mp3");
        s.set(&s.rec->format, "MP3");
        s.rec->bitrate = c.bitrate;
        s.rec->playtime = c.playtime_in;
        cnt_check_song_rec(s.rec, c.size);
        EXPECT_EQ(s.rec->playtime, c.playtime) << c.bitrate << " " << c.size;
    }
}

// With every text and both BPMs set, the call reports no change, yet playtime is still filled:
// 48000 / 24 = 2000. A bpm of 0 counts as a change and brings tapped_bpm to 0.
TEST(CntCheckSong, CompleteRecordReportsNoChangeButThePlayTime) {
    Song s;
    for (char **field : {&s.rec->title, &s.rec->artist, &s.rec->album, &s.rec->genre, &s.rec->comments})
        s.set(field, "x");
    s.set(&s.rec->filepath, "/m/a.mp3");
    s.set(&s.rec->format, "MP3");
    s.set(&s.rec->artpath, "");
    s.rec->bpm = s.rec->tapped_bpm = 128.0f;
    EXPECT_FALSE(cnt_check_song_rec(s.rec, 48000));
    EXPECT_EQ(s.rec->playtime, 2000u);
    s.rec->bpm = 0.0f;
    EXPECT_TRUE(cnt_check_song_rec(s.rec, 48000));
    EXPECT_EQ(s.rec->tapped_bpm, 0.0f);
}

// For a WAV, play time and bit rate come from decoding the file, not its size. 88200 frames give
// 2000 ms, overriding 99. A WAV that cannot be opened (the upper-case extension is still
// recognised) has both reset to 0 instead of estimated.
TEST(CntCheckSong, WavDurationFromTheDecoder) {
    orvtest::TempDir dir;
    const std::string wav = dir.file("take.wav");
    cnttest::writeSilentWav(wav, 44100 * 2);
    Song s;
    s.set(&s.rec->filepath, wav.c_str());
    s.rec->playtime = 99;
    cnt_check_song_rec(s.rec, 1);
    EXPECT_STREQ(s.rec->format, "WAV");
    EXPECT_EQ(s.rec->playtime, 2000u);
    EXPECT_EQ(s.rec->bitrate, 1411200u);

    Song missing;
    missing.set(&missing.rec->filepath, dir.file("none.WAV").c_str());
    missing.rec->playtime = 5;
    missing.rec->bitrate = 5;
    cnt_check_song_rec(missing.rec, 1000);
    EXPECT_EQ(missing.rec->playtime, 0u);
    EXPECT_EQ(missing.rec->bitrate, 0u);
}

// A complete seek table of the given frame lengths from the file's start, as an analysis writes it.
void writeSeekTable(const std::string &path, const std::vector<s32> &lengths) {
    seektable_struct *t = seektable_create(SEEKTABLE_MODE_OVERWRITE, 2304);
    ASSERT_NE(t, nullptr);
    // Offset 0 counts frames from the first byte of the song, which holds no tag before its
    // frames.
    seektable_setFirstFrameOffset(t, 0);
    for (s32 length : lengths) seektable_addElement(t, length);
    seektable_finalize(t);
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The table goes to its own file, written from offset 0 through the standard file callback.
    EXPECT_EQ(seektable_writeToFile(t, standardFileCallback, f, 0), 0);
    std::fclose(f);
    seektable_destroy(t);
}

// The library takes a song's play time from its seek table once it is analysed; a table from a
// stranger's drive that the song cannot hold (empty frames, frames past its end, more frames
// than its bytes hold) leaves the length the file itself gives.
TEST(CntDeckLength, OnlyATableTheSongCanHoldGivesItsLength) {
    orvtest::TempDir dir;
    // Ten seconds of silent MPEG-1 Layer III frames, 128 kbit/s at 44100 Hz: 417 bytes each.
    constexpr s32 kFrames = 383;
    constexpr s32 kFrameBytes = 417;
    // The file holds 383 × 417 = 159711 bytes, the limit the table cases below are measured
    // against.
    std::vector<unsigned char> frame(kFrameBytes, 0);
    frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = 0x90, frame[3] = 0x64;
    const std::string song = dir.file("ten.mp3");
    {
        std::ofstream out(song, std::ios::binary);
        for (s32 i = 0; i < kFrames; ++i) out.write(reinterpret_cast<const char *>(frame.data()), kFrameBytes);
    }
    CntDeckLength own;
    ASSERT_TRUE(cnt_read_deck_length(song.c_str(), nullptr, &own));
    ASSERT_EQ(own.ms, u32{kFrames} * 1152 * 1000 / 44100);

    struct Case {
        const char *what;
        std::vector<s32> lengths;
        u32 ms;
    };
    // The shorter table gives 382 × 1152000 / 44100 = 9978 ms. 422 frames of 417 bytes run past
    // the 159711 bytes, 16000 frames of 9 bytes fit in the bytes but are more frames than they
    // hold, and zero-length frames give no length, so each keeps 10004.
    const Case cases[] = {
        {"the song's own table", std::vector<s32>(kFrames, kFrameBytes), own.ms},
        // A table the song can hold is taken at its word: one frame fewer is one frame shorter.
        {"a shorter table that fits", std::vector<s32>(kFrames - 1, kFrameBytes),
         u32{kFrames - 1} * 1152 * 1000 / 44100},
        {"a longer version's table", std::vector<s32>(kFrames + 39, kFrameBytes), own.ms},
        {"empty frames", std::vector<s32>(768, 0), own.ms},
        {"empty frames claiming hours", std::vector<s32>(40 * 768, 0), own.ms},
        {"frames inside the file, more than it holds", std::vector<s32>(16000, 9), own.ms},
        {"frames past its end", std::vector<s32>(1000, kFrameBytes), own.ms},
    };
    // Each case overwrites the same table file, so each read sees only that case's table.
    for (const Case &c : cases) {
        const std::string table = dir.file("ten.sek");
        writeSeekTable(table, c.lengths);
        CntDeckLength got;
        ASSERT_TRUE(cnt_read_deck_length(song.c_str(), table.c_str(), &got)) << c.what;
        EXPECT_EQ(got.ms, c.ms) << c.what;
    }
}

} // namespace
