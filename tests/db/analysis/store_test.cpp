// Storing a posted analysis record: both song rows and the analysis row, or nothing at all.
#include "db/analysis/db_analysis.h"
#include "db/records/db_tempo.h"
#include "drive_env.h"
#include "snd/deck/deck_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using dbtest::kHash;

// A record as the analysis program posts it: no private part.
songanalysis_struct postedRecord(float bpm) {
    songanalysis_struct r{};
    r.quality = SONGANALYSIS_QUALITY_LOW;
    r.maxLengthInMs = 185000;
    r.beatsPerMinute = bpm;
    r.audioStart = 120;
    r.audioEnd = 184500;
    r.gainStruct = {700, 32000, static_cast<u32>(-7), static_cast<u32>(-9)};
    r.bitRate = 192;
    r.durationInMs = 184999;
    return r;
}

class Store : public dbtest::DriveEnv {
  protected:
    void SetUp() override {
        DriveEnv::SetUp();
        addDrive(3);
        addSong(3, dbtest::SongRow(5, "/Music/one.mp3"));
    }
    static constexpr u32 kSong = db_make_unique_id(5, 3);
    std::string drive(const std::string &column) const {
        return onDrive(3, "SELECT " + column + " FROM Songs WHERE songid=5;").at(0);
    }
    std::string local(const std::string &column) const {
        return onLocal("SELECT " + column + " FROM Songs WHERE songid=" + std::to_string(kSong) + ";").at(0);
    }
};

TEST_F(Store, BothSongRowsAndTheAnalysisRowTakeTheRecord) {
    const songanalysis_struct r = postedRecord(120.7f);
    ASSERT_EQ(db_store_analysis_rec(&r, kSong, kHash), DBRC_OK);

    EXPECT_EQ(drive("analysis_hash"), kHash);
    EXPECT_EQ(drive("round(bpm, 3)"), "120.7");
    EXPECT_EQ(drive("round(bpm_tapped, 3)"), "120.7");
    EXPECT_EQ(drive("bpm_type"), "3");
    EXPECT_EQ(drive("playtime"), "184999");
    EXPECT_EQ(drive("bitrate"), "192");
    // The local copy of the tapped tempo is its whole-number part.
    EXPECT_EQ(local("is_analysed"), "1");
    EXPECT_EQ(local("bpm_tapped"), "120.0");
    EXPECT_EQ(local("bpm_type"), "3");
    EXPECT_EQ(local("playtime"), "184999");

    EXPECT_EQ(
        onDrive(3, "SELECT type || ',' || playtime || ',' || bitrate_avg || ',' || peak_amplitude || ',' || "
                   "radio_gain_adj || ',' || audiophile_gain || ',' || ref_gain FROM SongAnalysis;"),
        std::vector<std::string>{"0,185000,192,32000,-7,-9,700"});
    // Cue cursors unset (stored as 0), song start and end as posted.
    EXPECT_EQ(onDrive(3, "SELECT hex(trig) FROM SongAnalysis;").at(0),
              std::string(64, '0') + "78000000" + "B4D00200");
}

// The play time the song rows take is the song's length as a deck plays it (here 66137 frames,
// 1499 ms), which the deck reports when the analysis reaches it: the analysed duration counts
// whole analysis frames and can round to another second. It stays only for a song whose file
// cannot be opened (one.mp3 is no file: the test above stores 184999).
TEST_F(Store, ThePlayTimeIsTheDecksLength) {
    std::filesystem::create_directories(rootOf(3) / "Music");
    ASSERT_TRUE(decktest::writeWav((rootOf(3) / "Music" / "two.wav").string(), std::vector<audio16>(2 * 66137)));
    addSong(3, dbtest::SongRow(6, "/Music/two.wav"));
    const songanalysis_struct r = postedRecord(120.0f);
    const u32 song = db_make_unique_id(6, 3);
    ASSERT_EQ(db_store_analysis_rec(&r, song, kHash), DBRC_OK);
    EXPECT_EQ(onDrive(3, "SELECT playtime FROM Songs WHERE songid=6;"), std::vector<std::string>{"1499"});
    EXPECT_EQ(onLocal("SELECT playtime FROM Songs WHERE songid=" + std::to_string(song) + ";"),
              std::vector<std::string>{"1499"});
}

TEST_F(Store, AReplacedAnalysisResetsTheCueCursors) {
    ASSERT_EQ(
        dbtest::Connection(ddbOf(3)).exec(std::string("INSERT INTO SongAnalysis (hash, trig) VALUES ('") +
                                          kHash + "', x'01000000" + std::string(72, 'F') + "');"),
        SQLITE_OK);
    const songanalysis_struct r = postedRecord(98.0f);
    ASSERT_EQ(db_store_analysis_rec(&r, kSong, kHash), DBRC_OK);
    EXPECT_EQ(onDrive(3, "SELECT count(*) FROM SongAnalysis;").at(0), "1");
    EXPECT_EQ(onDrive(3, "SELECT hex(substr(trig, 1, 4)) FROM SongAnalysis;").at(0), "00000000");
}

// A failure of the local row leaves the drive row as it was and counts an error on the song.
TEST_F(Store, AFailedLocalUpdateRollsTheDriveRowBack) {
    ASSERT_EQ(
        dbtest::Connection(ldbPath()).exec("CREATE TRIGGER refuse BEFORE UPDATE OF is_analysed ON Songs "
                                           "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
        SQLITE_OK);
    const songanalysis_struct r = postedRecord(120.0f);
    dbtest::Output out;
    EXPECT_NE(db_store_analysis_rec(&r, kSong, kHash), DBRC_OK);
    out.text();
    EXPECT_EQ(drive("analysis_hash"), "<null>");
    EXPECT_EQ(drive("bpm_type"), "3");
    EXPECT_EQ(drive("round(bpm, 1)"), "120.5");
    EXPECT_EQ(drive("error_count"), "1");
    EXPECT_EQ(local("is_analysed"), "0");
}

TEST_F(Store, OnlyAHashOf32HexDigitsIsStored) {
    const songanalysis_struct r = postedRecord(120.0f);
    for (const char *hash : {"", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
                             "0123456789abcdef0123456789abcdeg", "../../../../../../../../../etc/x"}) {
        EXPECT_EQ(db_store_analysis_rec(&r, kSong, hash), DBRC_DB_NOT_FOUND) << hash;
    }
    EXPECT_EQ(db_store_analysis_rec(&r, db_make_unique_id(5, 9), kHash), DBRC_DB_NOT_FOUND)
        << "unknown drive";
    EXPECT_EQ(onDrive(3, "SELECT count(*) FROM SongAnalysis;").at(0), "0");
    EXPECT_EQ(drive("analysis_hash"), "<null>");
}

TEST_F(Store, ATappedTempoReachesBothDatabases) {
    ASSERT_EQ(db_set_tapped_bpm(kSong, 127.25f, BPM_An_Tap), DBRC_OK);
    EXPECT_EQ(drive("bpm_tapped"), "127.25");
    EXPECT_EQ(local("bpm_tapped"), "127.25");
    float bpm = 0;
    int type = -1;
    EXPECT_FLOAT_EQ(db_get_bpm(kSong, &bpm, &type), 127.25f);
    EXPECT_FLOAT_EQ(bpm, 127.25f);
    EXPECT_EQ(type, BPM_An_Tap);
    EXPECT_EQ(db_get_bpm(0, &bpm, &type), 0.0f);
    EXPECT_EQ(type, 0);
}

// The tempo is two stores, the drive's first: a drive that refuses it (another writer holds it)
// leaves the local copy as it was, so the list never shows a tempo the drive lost; a local copy
// that refuses it does not take it back from the drive, from which the copy is made again at
// the drive's next set-up.
TEST_F(Store, ATappedTempoReachesTheDriveFirstAndTheLocalCopyOnlyAfter) {
    {
        dbtest::Connection writer(ddbOf(3));
        ASSERT_EQ(writer.exec("BEGIN IMMEDIATE;"), SQLITE_OK);
        dbtest::Output quiet;
        EXPECT_NE(db_set_tapped_bpm(kSong, 127.25f, BPM_An_Tap), DBRC_OK);
    }
    EXPECT_EQ(drive("bpm_tapped"), "121.0");
    EXPECT_EQ(local("bpm_tapped"), "121.0");
    ASSERT_EQ(dbtest::Connection(ldbPath()).exec("CREATE TRIGGER refuse BEFORE UPDATE OF bpm_tapped ON Songs "
                                                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              SQLITE_OK);
    {
        dbtest::Output quiet;
        EXPECT_NE(db_set_tapped_bpm(kSong, 127.25f, BPM_An_Tap), DBRC_OK);
    }
    EXPECT_EQ(drive("bpm_tapped"), "127.25");
    EXPECT_EQ(local("bpm_tapped"), "121.0");
}

TEST_F(Store, TheAnalysedFlagReadsMinusOneForAnUnknownSong) {
    EXPECT_EQ(db_song_is_analysed(kSong), 0);
    const songanalysis_struct r = postedRecord(120.0f);
    ASSERT_EQ(db_store_analysis_rec(&r, kSong, kHash), DBRC_OK);
    EXPECT_EQ(db_song_is_analysed(kSong), 1);
    EXPECT_EQ(db_song_is_analysed(kSong + 1), -1);
}

} // namespace
