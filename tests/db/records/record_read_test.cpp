// Song and analysis records read from their drive's database.
#include "db/records/db_song_read.h"
#include "db/drive_env.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using dbtest::kHash;
using dbtest::SongRow;

// Lets a std::unique_ptr release a song record through db_free_song_rec, so the record is freed
// even when an ASSERT leaves the test early.
struct SongFree {
    void operator()(DbSongRec *rec) const { db_free_song_rec(rec); }
};
// The same for analysis records: db_free_analysis_rec runs when the Analysis pointer goes out of
// scope.
struct AnalysisFree {
    void operator()(DbAnalysisRec *rec) const { db_free_analysis_rec(rec); }
};
using Song = std::unique_ptr<DbSongRec, SongFree>;
using Analysis = std::unique_ptr<DbAnalysisRec, AnalysisFree>;

// Has no members of its own; each case builds drives and rows with the helpers of
// dbtest::DriveEnv.
class RecordRead : public dbtest::DriveEnv {};

TEST_F(RecordRead, SongRecordOfAnyDrive) {
    // Drives 300 and 1023 need all 10 bits: 300 must not read drive 44's songs.
    addDrive(44);
    // Because 300 - 256 = 44, a read that kept only the low 8 bits of the drive would find this
    // row of drive 44 for song 1 of drive 300.
    addSong(44, SongRow(1, "/wrong.mp3"));
    // 1023 is the largest value 10 bits hold, so this drive needs every bit of the drive part.
    for (const u32 drive : {300u, 1023u}) {
        addDrive(drive);
        SongRow row(1, "/Music/Song " + std::to_string(drive) + ".mp3");
        row.title = "Title " + std::to_string(drive);
        row.hash = kHash;
        addSong(drive, row);
        // A null record means the read refused the song, so ASSERT_TRUE stops before any field is
        // read.
        const Song song(db_get_ddb_song_rec(db_make_unique_id(1, drive)));
        ASSERT_TRUE(song) << drive;
        EXPECT_EQ(song->songID, db_make_unique_id(1, drive));
        EXPECT_EQ(song->deviceID, drive);
        // The database keeps the path relative to the drive, and the read puts the drive's root in
        // front of it.
        EXPECT_EQ(std::string(song->filepath), rootOf(drive).string() + row.path);
        EXPECT_EQ(std::string(song->title), row.title);
        // These fields are not set on the row here, so the expected values are the ones SongRow
        // fills in itself.
        EXPECT_STREQ(song->album, "Album");
        EXPECT_STREQ(song->format, "mp3");
        // A key with no text comes back as an empty string, not as a null pointer.
        EXPECT_STREQ(song->key, "");
        EXPECT_FLOAT_EQ(song->bpm, 120.5f);
        EXPECT_FLOAT_EQ(song->tapped_bpm, 121.0f);
        EXPECT_EQ(song->bpm_type, BPM_An);
        EXPECT_EQ(song->playtime, 200000u);
        EXPECT_EQ(song->trackNum, 7);
        EXPECT_EQ(song->year, 1999);
        EXPECT_EQ(song->volumeAdj, 90);
        EXPECT_TRUE(song->is_analysed);
        EXPECT_FALSE(song->is_session);
    }
}

TEST_F(RecordRead, NullTextsAndCoverPathsByType) {
    addDrive(2);
    SongRow copied(1);
    // The first row is given NULL texts and art type 2, with its cover under the drive's database
    // folder.
    copied.extra = "title=NULL, comments=NULL, art_type=2, album_art='/Quilo4_Database/images/img_1.jpg'";
    addSong(2, copied);
    SongRow onDrive(2, "/b.mp3");
    onDrive.extra = "art_type=1, album_art='/Covers/b.jpg', bpm_type=77";
    addSong(2, onDrive);
    const Song a(db_get_ddb_song_rec(db_make_unique_id(1, 2)));
    ASSERT_TRUE(a);
    // Stored NULLs come back as empty strings, so a caller can use every text without a null
    // check.
    EXPECT_STREQ(a->title, "");
    EXPECT_STREQ(a->comments, "");
    EXPECT_EQ(a->art_type, DB_ALBUM_ART_COPIED);
    // A copied cover is named relative to the drive, like a song path, so the read adds the
    // drive's root.
    EXPECT_EQ(std::string(a->artpath), rootOf(2).string() + "/Quilo4_Database/images/img_1.jpg");
    const Song b(db_get_ddb_song_rec(db_make_unique_id(2, 2)));
    ASSERT_TRUE(b);
    EXPECT_EQ(std::string(b->artpath), rootOf(2).string() + "/Covers/b.jpg");
    // The stored bpm_type of 77 is outside the known types, so the record holds BPM_Type_NotValid
    // instead.
    EXPECT_EQ(b->bpm_type, BPM_Type_NotValid) << "a stored type out of range is not passed on";
}

TEST_F(RecordRead, OnlyAWholeHashCountsAsAnalysed) {
    addDrive(2);
    const std::pair<const char *, bool> hashes[] = {
        {"x", false}, {"", false}, {"../3456789abcdef0123456789abcdef", false}, {kHash, true}};
    u32 id = 1;
    for (const auto &[hash, analysed] : hashes) {
        SongRow row(id, "/s" + std::to_string(id) + ".mp3");
        // Each song gets its own id and path, so the four rows never collide.
        row.extra = std::string("analysis_hash='") + hash + "'";
        addSong(2, row);
        const Song song(db_get_ddb_song_rec(db_make_unique_id(id, 2)));
        ASSERT_TRUE(song);
        EXPECT_EQ(song->is_analysed, analysed) << hash;
        ++id;
    }
}

TEST_F(RecordRead, RefusedSongs) {
    addDrive(2);
    // The stored path climbs above the drive's root.
    addSong(2, SongRow(1, "/../../etc/passwd"));
    // Holds the lines that the refusals print, so they do not reach the test's output.
    dbtest::Output quiet;
    EXPECT_FALSE(Song(db_get_ddb_song_rec(db_make_unique_id(1, 2)))) << "a path that leaves the drive";
    EXPECT_FALSE(Song(db_get_ddb_song_rec(db_make_unique_id(9, 2)))) << "no row";
    // Id 0 names no drive and no song.
    EXPECT_FALSE(Song(db_get_ddb_song_rec(0)));
    // Local id 0 on a drive that exists is refused too.
    EXPECT_FALSE(Song(db_get_ddb_song_rec(db_make_unique_id(0, 2))));
    // Drive 5 was never added, so there is no database to read.
    EXPECT_FALSE(Song(db_get_ddb_song_rec(db_make_unique_id(1, 5)))) << "unknown drive";
}

TEST_F(RecordRead, AnalysisRecordNamesItsFiles) {
    addDrive(300);
    SongRow row(3);
    row.hash = kHash;
    addSong(300, row);
    // The blob holds ten little-endian 32-bit values, 40 bytes in all.
    addAnalysis(300, kHash, "x'01000000ffffffff0000000002000000030000000400000005000000060000000700000008000000'");
    const Analysis rec(db_get_analysis_rec(db_make_unique_id(3, 300)));
    ASSERT_TRUE(rec);
    // song_id is the local id 3, not the global id that was asked for.
    EXPECT_EQ(rec->song_id, 3u);
    EXPECT_STREQ(rec->hash, kHash);
    // The hash names the files: its first two characters form a folder and the other 30 the file
    // name, which gets one extension per file.
    const std::string base = rootOf(300).string() + "/Quilo4_Database/analysis/01/23456789abcdef0123456789abcdef";
    EXPECT_EQ(std::string(rec->beatgrid_path), base + ".sar");
    EXPECT_EQ(std::string(rec->jt_path), base + ".sek");
    EXPECT_EQ(std::string(rec->wave_file_path), base + ".wfv");
    // There is no preview file, so its path is left empty.
    EXPECT_STREQ(rec->preview_path, "");
    EXPECT_EQ(rec->analysis_type, 2);
    EXPECT_FLOAT_EQ(rec->avg_bpm, 128.0f);
    EXPECT_EQ(rec->playtime, 180000u);
    EXPECT_EQ(rec->peak_amp, 30000);
    EXPECT_EQ(rec->radio_gain, -5);
    EXPECT_EQ(rec->audiophile_gain, -6);
    EXPECT_EQ(rec->ref_gain, -7);
    const u32 expected[10] = {1, 0, 0xFFFFFFFF, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(rec->cursors[i], expected[i]) << i;
}

TEST_F(RecordRead, DamagedTrigBlobsAreNeverCopied) {
    addDrive(2);
    // A blob of 39 bytes, one of 2, a NULL and a text value.
    const char *trigs[] = {"zeroblob(40)", "zeroblob(39)", "x'0102'", "NULL", "'text of forty bytes...................'"};
    u32 id = 1;
    for (const char *trig : trigs) {
        std::string hash = kHash;
        // 'a' + id gives 'b' for the first case, 'c' for the second and so on, so each analysis
        // row gets a hash of its own.
        hash[0] = static_cast<char>('a' + id);
        SongRow row(id, "/t" + std::to_string(id) + ".mp3");
        row.hash = hash;
        addSong(2, row);
        addAnalysis(2, hash, trig);
        dbtest::Output quiet;
        const Analysis rec(db_get_analysis_rec(db_make_unique_id(id, 2)));
        ASSERT_TRUE(rec) << trig;
        // The record is still returned, but each of its cursors stays 0xFFFFFFFF.
        for (const u32 cursor : rec->cursors) EXPECT_EQ(cursor, 0xFFFFFFFFu) << trig;
        ++id;
    }
}

TEST_F(RecordRead, NoAnalysisWithoutAValidHash) {
    addDrive(2);
    SongRow row(1);
    // "0123" is far shorter than a whole hash, so the analysis row stored under it is never looked
    // up.
    row.hash = "0123";
    addSong(2, row);
    addAnalysis(2, "0123");
    EXPECT_FALSE(Analysis(db_get_analysis_rec(db_make_unique_id(1, 2))));
    addSong(2, SongRow(2, "/b.mp3"));
    EXPECT_FALSE(Analysis(db_get_analysis_rec(db_make_unique_id(2, 2)))) << "no analysis row";
    EXPECT_FALSE(Analysis(db_get_analysis_rec(db_make_unique_id(0, 2))));
}

} // namespace
