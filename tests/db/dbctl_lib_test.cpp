// dbctl's library commands on a library with drives.
#include "drive_env.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using dbtest::runDbctl;
using dbtest::SongRow;

// Each test starts from DriveEnv's fresh local database; drives and songs are added per test.
class DbctlLibrary : public dbtest::DriveEnv {};

TEST_F(DbctlLibrary, SongsOfHighDrivesReadTheirOwnDrive) {
    // Drive 44 is already present, so each later lookup must pick its own drive from several.
    addDrive(44);
    addSong(44, SongRow(1, "/drive44.mp3"));
    for (const u32 drive : {300u, 1023u}) {
        addDrive(drive);
        addSong(drive, SongRow(1, "/drive" + std::to_string(drive) + ".mp3"));
        // The global id built from local id 1 and the drive is what the song command takes.
        const dbtest::ToolRun run = runDbctl({"song", std::to_string(db_make_unique_id(1, drive))});
        EXPECT_EQ(run.status, 0) << run.out;
        // The printed path is the drive's root folder followed by the path stored in the drive's
        // Songs row.
        EXPECT_NE(run.out.find("path=" + rootOf(drive).string() + "/drive" + std::to_string(drive) + ".mp3\n"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("drive=" + std::to_string(drive) + "\n"), std::string::npos) << run.out;
    }
    // 99 names no song in the library and x is not a number; both must end with a non-zero status.
    EXPECT_NE(runDbctl({"song", "99"}).status, 0);
    EXPECT_NE(runDbctl({"song", "x"}).status, 0);
}

TEST_F(DbctlLibrary, SettingsAndDjName) {
    dbtest::ToolRun run = runDbctl({"setting", "get", "36"});
    EXPECT_EQ(run.out, "65535\n");
    run = runDbctl({"setting", "set", "28", "16"});
    // 16 is refused with the library's error text and the stored 0 stays, while 15 is then
    // accepted.
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out, "DB: Error - Attempt to set setting 28 to invalid value 16\n");
    EXPECT_EQ(runDbctl({"setting", "get", "28"}).out, "0\n");
    EXPECT_EQ(runDbctl({"setting", "set", "28", "15"}).status, 0);
    EXPECT_EQ(runDbctl({"setting", "get", "28"}).out, "15\n");
    EXPECT_EQ(runDbctl({"djname", "set", "Ωμέγα Ωμέγα Ωμέγα"}).status, 0);
    // Each Greek letter takes two bytes: "Ωμέγα " is 11 bytes and "Ωμέγ" 8 more, 19 in all; the
    // next α would make 21, so the name is cut before it.
    EXPECT_EQ(runDbctl({"djname", "get"}).out, "Ωμέγα Ωμέγ\n") << "19 bytes, whole characters";
}

TEST_F(DbctlLibrary, CursorsAndAnalysis) {
    addDrive(5);
    // Local id 2 with kHash, so the analysis row added for that hash belongs to this song.
    SongRow row(2);
    row.hash = dbtest::kHash;
    addSong(5, row);
    addAnalysis(5, dbtest::kHash);
    const std::string id = std::to_string(db_make_unique_id(2, 5));
    // Sets cursor 3 to 0; reading all ten afterwards shows only slot 3 changed, the others still
    // 4294967295, the largest u32.
    EXPECT_EQ(runDbctl({"cursor", id, "3", "0"}).status, 0);
    const dbtest::ToolRun all = runDbctl({"cursor", id});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out, "0=4294967295\n1=4294967295\n2=4294967295\n3=0\n4=4294967295\n5=4294967295\n6=4294967295\n"
                       "7=4294967295\n8=4294967295\n9=4294967295\n");
    // Cursors run 0 to 9, so 10 is refused.
    EXPECT_NE(runDbctl({"cursor", id, "10"}).status, 0);
    const dbtest::ToolRun analysis = runDbctl({"analysis", id});
    // The hash's first two characters name a folder under the drive's analysis folder, and the
    // other 30 plus ".sar" the file.
    EXPECT_NE(analysis.out.find("result=" + rootOf(5).string() +
                                "/Quilo4_Database/analysis/01/23456789abcdef0123456789abcdef.sar\n"),
              std::string::npos)
        << analysis.out;
}

} // namespace

namespace {

// The play queue through dbctl, each command its own process as on the unit's threads.
TEST_F(DbctlLibrary, PlayQueueCommands) {
    // Songs 11, 12 and 13 become entries 1, 2 and 3, in that order.
    for (const char *song : {"11", "12", "13"}) EXPECT_EQ(runDbctl({"rbox", "add", song}).status, 0);
    EXPECT_EQ(runDbctl({"rbox", "play", "0", "2", "1", "2"}).status, 0) << "entry 2 loaded and playing on deck A";
    // Entry 2, now playing, is listed first with a non-zero last field; entries 1 and 3 follow.
    EXPECT_EQ(runDbctl({"rbox", "list"}).out, "2|1|12|2\n1|2|11|0\n3|3|13|0\n");
    // prepend prints the number of the new entry.
    EXPECT_EQ(runDbctl({"rbox", "prepend", "14"}).out, "4\n");
    EXPECT_EQ(runDbctl({"rbox", "move", "3", "2"}).status, 0);
    // Entry 3 now stands at position 2, with 4 and 1 shifted down behind it.
    EXPECT_EQ(runDbctl({"rbox", "list"}).out, "2|1|12|2\n3|2|13|0\n4|3|14|0\n1|4|11|0\n");
    // Each line pairs an upcoming entry and its song with the entry and song that follow it.
    EXPECT_EQ(runDbctl({"rbox", "next", "2"}).out, "3 13 4 14\n4 14 1 11\n");
    EXPECT_EQ(runDbctl({"rbox", "delete", "4"}).status, 0);
    EXPECT_EQ(runDbctl({"rbox", "idle"}).status, 0);
    // After the delete and idle, only the playing entry 2 is left.
    EXPECT_EQ(runDbctl({"rbox", "list"}).out, "2|1|12|2\n");
    EXPECT_EQ(runDbctl({"rbox", "clear"}).status, 0);
    EXPECT_EQ(runDbctl({"rbox", "list"}).out, "");
    // A song that is not a number ends with status 1, an unknown subcommand with 2, the usage
    // status.
    EXPECT_EQ(runDbctl({"rbox", "add", "x"}).status, 1);
    EXPECT_EQ(runDbctl({"rbox", "bogus"}).status, 2);
}

// The setlist's title is the UTC time of the save: faketime stops the clock of dbctl alone, so a
// slow start cannot move the save into the next second.
TEST_F(DbctlLibrary, SetlistTitleCarriesTheSaveTime) {
    if (access("/usr/bin/faketime", X_OK) != 0) GTEST_SKIP() << "faketime is not installed";
    const auto save = [this] {
        orvtest::TempDir scratch;
        // With TZ at UTC the title's time equals the clock faketime sets.
        setenv("TZ", "UTC", 1);
        // libfaketime is preloaded ahead of the sanitizer runtime.
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        // faketime fixes the clock only for the dbctl it starts, at the instant given here.
        const int status = orvtest::runTool(
            {"/usr/bin/faketime", "-f", "2027-01-05 10:20:30", ORV_BINARY_DIR "/tools/dbctl", "rbox", "save"},
            scratch.file("out"));
        // Cleared so later dbctl runs start without these settings.
        unsetenv("ASAN_OPTIONS");
        unsetenv("TZ");
        return status;
    };
    EXPECT_EQ(save(), 0);
    EXPECT_TRUE(onLocal("SELECT id FROM Playlists;").empty()) << "an empty queue saves nothing";
    EXPECT_EQ(runDbctl({"rbox", "add", "11"}).status, 0);
    EXPECT_EQ(save(), 0);
    // The title carries the date with a two-digit year and the time to the second; modified
    // carries the date and time to the minute.
    EXPECT_EQ(onLocal("SELECT id||'|'||title||'|'||modified FROM Playlists;"),
              (std::vector<std::string>{"1|Quilo4 Setlist 27-01-05 10:20:30|2027-01-05_10-20"}));
}

} // namespace

namespace {

TEST_F(DbctlLibrary, SearchesAndJumps) {
    dbtest::Connection con(ldbPath());
    ASSERT_EQ(con.exec("INSERT INTO Songs (songid, title, artist, album, track_num, genre, bpm_tapped, bpm_type, "
                       "playtime, comments, is_analysed) VALUES "
                       "(1, 'Punk Song', 'Daft Band', 'X', 1, 'G', 85, 3, 1000, '', 0),"
                       "(2, 'Around the World', 'Daft Punk', 'X', 1, 'G', 120, 3, 2000, '', 0);"),
              SQLITE_OK);
    EXPECT_EQ(runDbctl({"search", "tag", "daft punk"}).out, "2|Around the World|Daft Punk|Artist|120.0|3|2000\n");
    EXPECT_EQ(runDbctl({"search", "title", "daft punk"}).out,
              "2|Around the World|Daft Punk|Artist|120.0|3|2000\n1|Punk Song|Punk Song|Title|85.0|3|1000\n"
              "1|Punk Song|Daft Band|Artist|85.0|3|1000\n");
    EXPECT_EQ(runDbctl({"search", "length", "\"(OR NEAR: x"}).status, 0);
    // From the lowest tempo group of a descending list on: the end, at once.
    const dbtest::ToolRun az = runDbctl({"az", "0", "85", "BPM_DESC", "fwd"});
    EXPECT_EQ(az.status, 0);
    EXPECT_EQ(az.out, "-1\n");
    EXPECT_EQ(runDbctl({"az", "P", "0", "TITLE", "back"}).out, "0\n");
    EXPECT_EQ(runDbctl({"az", "A", "0", "TITLE", "fwd"}).out, "1\n");
    EXPECT_NE(runDbctl({"az", "A", "0", "SESSIONS", "fwd"}).status, 0);
}

} // namespace
