// Portable players: a player's database written by make-player-db imported into its drive
// database, again without changes, after one change, stopped by a flag, and when invalid; the
// private copy libgpod parses, and a player whose names differ in case.
#include "db/cnt/cnt_ipod.h"
#include "db/cnt/cnt_ipod_copy.h"

#include "db/connect/db_connection.h"
#include "db/drives/db_paths.h"
#include "db_test_support.h"
#include "support/runtool.h"
#include "support/tempdir.h"

#include <gpod/itdb.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string kMakePlayerDb = ORV_BINARY_DIR "/tools/make-player-db";

// Returns: the last line dbctl printed.
std::string lastLine(const std::string &out) {
    if (out.size() < 2) return out;
    return out.substr(out.rfind('\n', out.size() - 2) + 1);
}

class Player : public testing::Test {
  protected:
    std::string root() const { return dir.file("player"); }
    std::string ddb() const { return root() + "/Quilo4_Database/Korvel_DJ_DB.db"; }
    std::vector<std::string> rows(const std::string &sql) const { return dbtest::Connection(ddb()).column(sql); }
    orvtest::TempDir dir;
};

TEST_F(Player, ImportsChangedTracksAndPlaylistsOnly) {
    ASSERT_EQ(orvtest::runTool({kMakePlayerDb, root()}), 0);
    dbtest::ToolRun run = dbtest::runDbctl({"player", root()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(lastLine(run.out), "stored songs=3 playlists=1 found songs=0 playlists=0\n") << run.out;
    EXPECT_EQ(rows("SELECT songid || '|' || file_path || '|' || title || '|' || artist || '|' || bpm || '|' || "
                   "bpm_tapped || '|' || bpm_type || '|' || file_format || '|' || playtime FROM Songs ORDER BY songid;"),
              (std::vector<std::string>{
                  "1|/iPod_Control/Music/F00/AAAA.mp3|Song One|Artist One|128.0|128.0|1|MP3|215000",
                  "2|/iPod_Control/Music/F01/BBBB.m4a|Song Two|Artist Two|9999.0|9999.0|0|AAC|215000",
                  "3|/iPod_Control/Music/F02/CCCC.mp3|~~Unknown~~|~~Unknown~~|120.0|120.0|1|MP3|215000"}));
    // The master playlist and the podcasts are not imported; the playlist's songs are drive-local ids.
    EXPECT_EQ(rows("SELECT title || '|' || file_path || '|' || hex(songs) FROM Playlists;"),
              (std::vector<std::string>{"Set||0100000003000000"}));

    run = dbtest::runDbctl({"player", root()});
    EXPECT_EQ(lastLine(run.out), "stored songs=0 playlists=0 found songs=3 playlists=1\n") << run.out;

    ASSERT_EQ(orvtest::runTool({kMakePlayerDb, root(), "--touch", "2"}), 0);
    run = dbtest::runDbctl({"player", root()});
    EXPECT_EQ(lastLine(run.out), "stored songs=1 playlists=0 found songs=3 playlists=1\n") << run.out;
    EXPECT_EQ(rows("SELECT count(*) FROM Songs;"), (std::vector<std::string>{"3"}));
}

TEST_F(Player, InvalidDatabaseStoresNothing) {
    ASSERT_EQ(orvtest::runTool({kMakePlayerDb, root(), "--invalid"}), 0);
    const dbtest::ToolRun run = dbtest::runDbctl({"player", root()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("CNT_IPOD: Invalid DB: Model 0 Capacity 0.000000 Dirs 0\n"), std::string::npos) << run.out;
    EXPECT_EQ(rows("SELECT count(*) FROM Songs;"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(dbtest::runDbctl({"player", dir.file("none")}).status, 1);
}

TEST_F(Player, StopFlagKeepsTheOldStamp) {
    ASSERT_EQ(orvtest::runTool({kMakePlayerDb, root()}), 0);
    ASSERT_EQ(dbtest::runDbctl({"drive-init", root()}).status, 0);
    setenv("DECKHOST_RESOURCE_DIR", ORV_BINARY_DIR "/stage/deckhost/resources", 0);
    db_connection_registry_init();
    sqlite3 *con = nullptr;
    ASSERT_EQ(db_open_connection(ddb().c_str(), &con), DBRC_OK);
    DbSetupStmts stmts{};
    testing::internal::CaptureStdout();
    ASSERT_EQ(db_setup_stmts_prepare(&stmts, con, 3), DBRC_OK);
    stmts.ids.song_id = 1;
    stmts.ids.plist_id = 1;
    DbDevRec drive{};
    drive.deviceID = 1;
    std::string mount = root();
    drive.device_root = mount.data();
    drive.root_folder = mount.data();
    const std::atomic<bool> stop{true}, go{false};
    EXPECT_EQ(cnt_index_ipod(&stmts, &drive, 5, &stop, &go), 5);
    EXPECT_EQ(stmts.ids.song_id, 1u);
    EXPECT_GE(cnt_index_ipod(&stmts, &drive, 5, &go, &go), 1600000000);
    testing::internal::GetCapturedStdout();
    db_setup_stmts_finalize(&stmts);
    db_close_connection(con);
    EXPECT_EQ(rows("SELECT count(*) FROM Songs;"), (std::vector<std::string>{"3"}));
}

// The copy holds the player's database and device information byte for byte, is gone with its
// owner, and copies nothing once a stop flag is set.
TEST_F(Player, CopyHoldsThePlayersFilesWhileItLives) {
    ASSERT_EQ(orvtest::runTool({kMakePlayerDb, root()}), 0);
    std::string folder;
    {
        cnt::IpodCopy copy;
        ASSERT_EQ(copy.make(root().c_str(), nullptr, nullptr), 0);
        folder = copy.folder();
        for (const char *file : {"/iPod_Control/iTunes/iTunesDB", "/iPod_Control/Device/SysInfo"}) {
            const std::vector<unsigned char> original = orvtest::readFileBytes(root() + file);
            EXPECT_FALSE(original.empty()) << file;
            EXPECT_EQ(orvtest::readFileBytes(folder + file), original) << file;
        }
    }
    EXPECT_FALSE(folder.empty());
    EXPECT_FALSE(std::filesystem::exists(folder));

    const std::atomic<bool> stop{true};
    for (const auto &[shutting_down, unload] :
         std::vector<std::pair<const std::atomic<bool> *, const std::atomic<bool> *>>{{&stop, nullptr},
                                                                                   {nullptr, &stop}}) {
        cnt::IpodCopy copy;
        EXPECT_EQ(copy.make(root().c_str(), shutting_down, unload), -ECANCELED);
        std::error_code error;
        EXPECT_EQ(std::filesystem::file_size(copy.folder() + "/iPod_Control/iTunes/iTunesDB", error), 0u);
    }
}

// libgpod matches the player's names without regard to case: so does the copy.
TEST_F(Player, NamesThatDifferInCaseAreFound) {
    ASSERT_EQ(orvtest::runTool({kMakePlayerDb, root()}), 0);
    std::filesystem::rename(root() + "/iPod_Control/iTunes/iTunesDB", root() + "/iPod_Control/iTunes/ITUNESDB");
    std::filesystem::rename(root() + "/iPod_Control", root() + "/IPOD_CONTROL");
    const dbtest::ToolRun run = dbtest::runDbctl({"player", root()});
    EXPECT_EQ(lastLine(run.out), "stored songs=3 playlists=1 found songs=0 playlists=0\n") << run.out;
    EXPECT_EQ(rows("SELECT count(*) FROM Songs;"), (std::vector<std::string>{"3"}));
}

// A drive whose control folder is a link (to a player's folder elsewhere) is no player; its
// format says so in the library.
TEST_F(Player, ALinkedControlFolderIsNoPlayer) {
    ASSERT_EQ(orvtest::runTool({kMakePlayerDb, dir.file("elsewhere")}), 0);
    std::filesystem::create_directories(root());
    EXPECT_FALSE(cnt_find_ipod_control_dir(root().c_str()));
    std::filesystem::create_directory_symlink(dir.file("elsewhere") + "/iPod_Control", root() + "/iPod_Control");
    EXPECT_FALSE(cnt_find_ipod_control_dir(root().c_str()));
    EXPECT_TRUE(cnt_find_ipod_control_dir(dir.file("elsewhere").c_str()));
}

TEST(PlayerText, PathsAndPlaceholders) {
    Itdb_Track track{};
    char climbing[] = ":iPod_Control:..:..:etc:passwd";
    track.ipod_path = climbing;
    EXPECT_EQ(cnt_alloc_ipod_song_path("/mnt/ipod", &track), nullptr);
    char plain[] = ":iPod_Control:Music:F00:A.mp3";
    track.ipod_path = plain;
    char *path = cnt_alloc_ipod_song_path("/mnt/ipod", &track);
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "/mnt/ipod/iPod_Control/Music/F00/A.mp3");
    std::free(path);
    track.time_added = 10;
    track.time_modified = 7;
    EXPECT_EQ(cnt_get_ipod_song_mod_time(&track), 10);
    for (const auto &[in, out] : std::vector<std::pair<const char *, const char *>>{
             {nullptr, "~~Unknown~~"}, {"  ", "~~Unknown~~"}, {" Name ", "Name"}}) {
        char *copy = cnt_copy_metadata(in);
        EXPECT_STREQ(copy, out);
        std::free(copy);
    }
    EXPECT_FALSE(cnt_find_ipod_control_dir("/nonexistent"));
}

} // namespace
