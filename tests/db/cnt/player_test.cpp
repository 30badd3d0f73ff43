// Portable players: a player's database written by make-player-db imported into its drive
// database, again without changes, after one change, stopped by a flag, and when invalid; the
// private copy libgpod parses (a compressed database inflated into it, within its bound), a
// player whose names differ in case, and a large player committed in batches and stopped in the
// middle of a long playlist.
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
#include <cstring>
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
    void TearDown() override { closeDrive(); }
    std::string root() const { return dir.file("player"); }
    std::string ddb() const { return root() + "/Quilo4_Database/Korvel_DJ_DB.db"; }
    std::string itunes() const { return root() + "/iPod_Control/iTunes"; }
    std::vector<std::string> rows(const std::string &sql) const { return dbtest::Connection(ddb()).column(sql); }

    // Opens the player's drive database as the drive set-up does, for cnt_index_ipod in this
    // process (its lines captured until closeDrive).
    bool openDrive() {
        if (dbtest::runDbctl({"drive-init", root()}).status != 0) return false;
        setenv("DECKHOST_RESOURCE_DIR", ORV_BINARY_DIR "/stage/deckhost/resources", 0);
        db_connection_registry_init();
        if (db_open_connection(ddb().c_str(), &con) != DBRC_OK) return false;
        testing::internal::CaptureStdout();
        capturing = true;
        if (db_setup_stmts_prepare(&stmts, con, 3) != DBRC_OK) return false;
        prepared = true;
        stmts.ids.song_id = 1;
        stmts.ids.plist_id = 1;
        drive.deviceID = 1;
        mount = root();
        drive.device_root = mount.data();
        drive.root_folder = mount.data();
        return true;
    }
    // Returns: what the import printed.
    std::string closeDrive() {
        if (prepared) db_setup_stmts_finalize(&stmts);
        prepared = false;
        if (con != nullptr) db_close_connection(con);
        con = nullptr;
        std::string printed;
        if (capturing) printed = testing::internal::GetCapturedStdout();
        capturing = false;
        return printed;
    }

    orvtest::TempDir dir;
    sqlite3 *con = nullptr;
    DbSetupStmts stmts{};
    DbDevRec drive{};
    std::string mount;
    bool prepared = false, capturing = false;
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
    ASSERT_TRUE(openDrive());
    const std::atomic<bool> stop{true}, go{false};
    const time_t stopped = cnt_index_ipod(&stmts, &drive, 5, &stop, &go);
    const u32 nextSong = stmts.ids.song_id;
    const time_t whole = cnt_index_ipod(&stmts, &drive, 5, &go, &go);
    closeDrive();
    EXPECT_EQ(stopped, 5);
    EXPECT_EQ(nextSong, 1u);
    EXPECT_GE(whole, 1600000000);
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

// Newer players keep their database compressed ("iTunesCDB"). The unit inflates it into the copy
// as the uncompressed database it stands for, byte for byte, and libgpod parses that: nothing
// compressed reaches libgpod. A stop flag stops the inflation.
TEST_F(Player, ACompressedDatabaseIsInflatedIntoTheCopy) {
    ASSERT_EQ(orvtest::runTool({kMakePlayerDb, root()}), 0);
    const std::vector<unsigned char> original = orvtest::readFileBytes(itunes() + "/iTunesDB");
    ASSERT_EQ(orvtest::runTool({kMakePlayerDb, root(), "--compress"}), 0);
    ASSERT_FALSE(std::filesystem::exists(itunes() + "/iTunesDB"));
    ASSERT_LT(std::filesystem::file_size(itunes() + "/iTunesCDB"), original.size());
    {
        cnt::IpodCopy copy;
        ASSERT_EQ(copy.make(root().c_str(), nullptr, nullptr), 0);
        EXPECT_EQ(orvtest::readFileBytes(copy.folder() + "/iPod_Control/iTunes/iTunesDB"), original);
        EXPECT_FALSE(std::filesystem::exists(copy.folder() + "/iPod_Control/iTunes/iTunesCDB"));
    }
    const std::atomic<bool> stop{true};
    {
        cnt::IpodCopy copy;
        EXPECT_EQ(copy.make(root().c_str(), nullptr, &stop), -ECANCELED);
        EXPECT_FALSE(std::filesystem::exists(copy.folder() + "/iPod_Control/iTunes/iTunesDB"));
    }
    const dbtest::ToolRun run = dbtest::runDbctl({"player", root()});
    EXPECT_EQ(lastLine(run.out), "stored songs=3 playlists=1 found songs=0 playlists=0\n") << run.out;
}

struct CompressedCase {
    const char *name;
    std::vector<std::string> make; // make-player-db's options after the plain database
    long long cut;                 // the compressed file cut to this many bytes (-1: as made)
    bool badMagic;                 // its header's "mhbd" overwritten
    const char *why;
};

// A compressed database that inflates past the bound (a gibibyte of zeros in a megabyte), does
// not inflate to its end, has no database's header or is itself past the bound is refused with
// one line naming it, nothing is imported, and what the unit holds stays a few chunks whatever
// the body inflates to.
TEST_F(Player, CompressedDatabasesThatDoNotInflateWithinTheBoundAreRefused) {
    const CompressedCase cases[] = {
        {"bomb", {"--bomb", "1024"}, -1, false, "it inflates to more than 67108864 bytes"},
        {"cut", {"--compress"}, 400, false, "it is no compressed track database that inflates whole"},
        {"header", {"--compress"}, -1, true, "it is no compressed track database that inflates whole"},
        {"large", {"--compress"}, (64LL << 20) + 1, false, "it holds more than 67108864 bytes"},
    };
    for (const CompressedCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root());
        ASSERT_EQ(orvtest::runTool({kMakePlayerDb, root()}), 0);
        std::vector<std::string> make{kMakePlayerDb, root()};
        make.insert(make.end(), c.make.begin(), c.make.end());
        ASSERT_EQ(orvtest::runTool(make), 0);
        const std::string cdb = itunes() + "/iTunesCDB";
        if (c.cut >= 0) std::filesystem::resize_file(cdb, static_cast<std::uintmax_t>(c.cut));
        if (c.badMagic) {
            std::vector<unsigned char> bytes = orvtest::readFileBytes(cdb);
            std::memcpy(bytes.data(), "xxxx", 4);
            orvtest::writeFileBytes(cdb, bytes);
        }
        const dbtest::ToolRun run = dbtest::runDbctl({"player", root()});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.out.find("CNT_IPOD: " + cdb + " is not read: " + c.why + "\n"), std::string::npos) << run.out;
        EXPECT_EQ(rows("SELECT count(*) FROM Songs;"), (std::vector<std::string>{"0"}));
        // libgpod's own inflation held the whole body: over a gibibyte for the bomb.
        EXPECT_LT(run.peak_kb, 300 * 1024) << run.peak_kb << " KiB";
    }
}

// A large player: its tracks and playlists are committed many at a time, not one by one, and a
// flag set while a long playlist's members are looked up stops the import at the next member:
// that playlist is not stored and the stamp stays where it was.
TEST_F(Player, ALargePlayerIsCommittedInBatchesAndStopsInTheMiddleOfAPlaylist) {
    constexpr int kTracks = 2000, kMembers = 6000;
    ASSERT_EQ(orvtest::runTool({kMakePlayerDb, root(), "--large", std::to_string(kTracks), std::to_string(kMembers)}),
              0);
    ASSERT_TRUE(openDrive());
    int commits = 0;
    sqlite3_commit_hook(
        con,
        [](void *count) {
            ++*static_cast<int *>(count);
            return 0;
        },
        &commits);
    const std::atomic<bool> go{false};
    const time_t whole = cnt_index_ipod(&stmts, &drive, 0, &go, &go);
    const int wholeCommits = commits;

    // Again, every entry changed since the stamp given: the unload flag comes with the 100th
    // member looked up (each look-up is a statement of its own, made as it is needed).
    struct Pull {
        std::atomic<bool> unload{false};
        int lookups = 0;
    } pull;
    sqlite3_set_authorizer(
        con,
        [](void *context, int action, const char *table, const char *column, const char *, const char *) {
            auto *p = static_cast<Pull *>(context);
            if (action == SQLITE_READ && table != nullptr && column != nullptr && std::strcmp(table, "Songs") == 0 &&
                std::strcmp(column, "file_path") == 0 && ++p->lookups == 100)
                p->unload = true;
            return SQLITE_OK;
        },
        &pull);
    const time_t stopped = cnt_index_ipod(&stmts, &drive, 5, &go, &pull.unload);
    sqlite3_set_authorizer(con, nullptr, nullptr);
    // What the import printed is left out; the checks come after it, to be seen.
    closeDrive();
    EXPECT_GE(whole, 1600000000);
    EXPECT_LT(wholeCommits, kTracks / 20) << wholeCommits << " commits";
    EXPECT_EQ(stopped, 5);
    EXPECT_EQ(pull.lookups, 100);
    EXPECT_EQ(rows("SELECT count(*) FROM Songs;"), (std::vector<std::string>{std::to_string(kTracks)}));
    EXPECT_EQ(rows("SELECT title || ' ' || length(songs) FROM Playlists;"),
              (std::vector<std::string>{"Long " + std::to_string(4 * kMembers)}));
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
