// The scan of one drive: which files it catalogues, what a rescan notices, the early merge,
// playlists, the reserve file, the drive's identity, bad songs and the analysis switch.
#include "db/cnt/cnt_taglib.h"
#include "db/drives/db_devices.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_load.h"
#include "db/drives/db_lookup.h"
#include "db/queue/db_rbox.h"
#include "db/scan/db_bad_songs.h"
#include "db/scan/db_scan.h"
#include "db/scan/db_scan_internal.h"
#include "drive_env.h"
#include "support/plants.h"
#include "support/swapper.h"
#include "sys/dispatch/dispatch.h"
#include "sys/msg/msgvocab.h"
#include "sys/msg/notice.h"
#include "sys/msg/popupids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <utime.h>

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

constexpr u32 kDrive = 2;

// The broadcasts a scan sends, caught on a queue of the test's own: one for the whole program,
// since the pop-up's heap text allows one receiver only.
class Broadcasts {
  public:
    Broadcasts() {
        queue_ = q_create("@scan_test", Q_TYPE_FAST, 1024);
        q_register(queue_, kNames, 2);
    }
    Broadcasts(const Broadcasts &) = delete;
    Broadcasts &operator=(const Broadcasts &) = delete;
    ~Broadcasts() {
        take();
        q_unregister(queue_, kNames, 2);
        q_destroy(queue_);
    }
    // Returns: "229/<id>" for refreshes and "popup/<id>/<text>" for pop-ups since the last call.
    V take() {
        V seen;
        msg m{};
        while (q_get(queue_, &m, nullptr, 0) >= 0) {
            if (msg_get_name(&m) == mRefreshScreenData) {
                seen.push_back("229/" + std::to_string(m.sysex.id));
            } else {
                char *text = m.sysex.body.pop_up.param;
                seen.push_back("popup/" + std::to_string(m.sysex.id) + "/" + (text != nullptr ? text : ""));
                std::free(text);
            }
        }
        return seen;
    }

  private:
    static constexpr u16 kNames[] = {mRefreshScreenData, mDisplayPopupCmd};
    msgq *queue_ = nullptr;
};

// Returns: the program's catcher, emptied.
Broadcasts &broadcasts() {
    static Broadcasts catcher;
    catcher.take();
    return catcher;
}

class Scan : public dbtest::DriveEnv {
  protected:
    void SetUp() override {
        DriveEnv::SetUp();
        addDrive(kDrive);
        root = rootOf(kDrive);
    }
    // A file of size bytes (zeros: a song without tags).
    void file(const std::string &rel, std::size_t size = 2000) const {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << std::string(size, '\0');
    }
    void setTime(const std::string &rel, time_t when) const {
        const utimbuf times{when, when};
        ASSERT_EQ(utime((root / rel).c_str(), &times), 0);
    }
    time_t timeOf(const std::string &rel) const {
        struct stat st {};
        stat((root / rel).c_str(), &st);
        return st.st_mtime;
    }
    dbRtnCode scan(const std::atomic<bool> *stop = nullptr, DbScanLimits *limits = nullptr) const {
        dbtest::Output quiet;
        dbtest::QuietStderr quietErr;
        DbDevRec *dr = db_get_ldb_dev_rec(kDrive);
        EXPECT_NE(dr, nullptr);
        if (dr == nullptr) return DBRC_DB_ERROR;
        dr->deviceID = kDrive;
        const dbRtnCode result = db_setup_ddb(ddbOf(kDrive).c_str(), dr, stop, nullptr, limits);
        db_free_dev_rec(dr);
        return result;
    }
    // Scan and the merge of the new entries that ends a drive's set-up.
    void scanAndMerge() const {
        ASSERT_EQ(scan(), DBRC_OK);
        dbtest::Output quiet;
        ASSERT_EQ(db_load_device(kDrive, true), DBRC_OK);
    }
    V driveSongs() const { return onDrive(kDrive, "SELECT file_path FROM Songs ORDER BY file_path;"); }
    V localSongs() const { return onLocal("SELECT file_path FROM Songs ORDER BY file_path;"); }
    std::string songId(const std::string &path) const {
        return onDrive(kDrive, "SELECT songid FROM Songs WHERE file_path='" + path + "';").at(0);
    }

    fs::path root;
};

TEST(FileClass, ByExtensionInAnyCase) {
    const struct {
        const char *path;
        DbFileType type;
    } cases[] = {
        {"/a/b.mp3", DB_FILE_TYPE_SONG},     {"/a/b.WAV", DB_FILE_TYPE_SONG},   {"b.m4a", DB_FILE_TYPE_SONG},
        {"b.Mp4", DB_FILE_TYPE_SONG},        {"b.aif", DB_FILE_TYPE_SONG},      {"b.aiff", DB_FILE_TYPE_SONG},
        {"b.flac", DB_FILE_TYPE_SONG},       {"x.M3U", DB_FILE_TYPE_PLAYLIST},  {"b.aac", DB_FILE_TYPE_SONG},
        {"M07.AAC", DB_FILE_TYPE_SONG},  {"c.jpg", DB_FILE_TYPE_ALBUM_ART},
        {"v.avi", DB_FILE_TYPE_VIDEO},       {"n.txt", DB_FILE_TYPE_UNKNOWN},   {"noext", DB_FILE_TYPE_UNKNOWN},
        {"", DB_FILE_TYPE_UNKNOWN},          {"a.mp3.", DB_FILE_TYPE_UNKNOWN},  {"a.mp3x", DB_FILE_TYPE_UNKNOWN},
    };
    for (const auto &c : cases) EXPECT_EQ(db_get_storage_type(c.path), c.type) << c.path;
    EXPECT_EQ(db_get_storage_type(nullptr), DB_FILE_TYPE_UNKNOWN);
}

TEST(AnalysisSpace, FitsBelowThreePointTwoBytesPerMs) {
    // 327,680 ms need exactly 1 MiB: that no longer fits in 1 MiB.
    EXPECT_TRUE(db_analysis_fits(327679, 1048576));
    EXPECT_FALSE(db_analysis_fits(327680, 1048576));
    EXPECT_TRUE(db_analysis_fits(0, 1));
    EXPECT_FALSE(db_analysis_fits(1, 0));
    // Products of large figures must not wrap.
    EXPECT_TRUE(db_analysis_fits(u64{1} << 40, u64{1} << 45));
}

TEST_F(Scan, WalkSkipsHiddenLinkedRecycledAndRootDatabaseEntries) {
    for (const char *rel : {"a.mp3", ".hidden.mp3", "$x.mp3", "._a.mp3", "Music/.DS_Store", "RECYCLER/r.mp3",
                            "$RECYCLE.BIN/r.mp3", "Recycled/r.mp3", "__MACOSX/r.mp3", "Quilo8_x/r.mp3",
                            "Quilo4_Database/root.mp3", "Music/Quilo4_Database/nested.mp3", "Music/RECYCLER/deep.mp3",
                            "Music/.dir/in.mp3", "noext", "cover.jpg", "notes.txt", "v.avi"})
        file(rel);
    file("empty.mp3", 0);
    fs::create_symlink(root / "a.mp3", root / "link.mp3");
    fs::create_directories(root / "elsewhere");
    file("elsewhere/far.mp3");
    fs::create_directory_symlink(root / "elsewhere", root / "linked");
    fs::remove_all(root / "elsewhere");
    ASSERT_EQ(scan(), DBRC_OK);
    EXPECT_EQ(driveSongs(), (V{"/Music/Quilo4_Database/nested.mp3", "/a.mp3", "/empty.mp3"}));
    EXPECT_EQ(onDrive(kDrive, "SELECT file_path||'|'||is_bad||'|'||error_text FROM Songs WHERE is_bad=1;"),
              V{"/empty.mp3|1|Song has size 0"});
    EXPECT_EQ(onDrive(kDrive, "SELECT file_path FROM Videos;"), V{"/v.avi"});
    EXPECT_EQ(fs::file_size(root / "Quilo4_Database" / "db_reserved_space"), 102400u);
}

// Folders of the drive swapped for links off it while the walk runs (a thread of the test's own
// exchanges them with renameat2 RENAME_EXCHANGE in a loop, as a drive whose contents change
// would): no song off the drive is catalogued, and none is read.
TEST_F(Scan, FoldersSwappedForLinksDuringTheWalkCatalogueNothingOffTheDrive) {
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    std::vector<std::string> outsideSongs;
    for (int i = 0; i < 3; ++i) {
        outsideSongs.push_back((outside / ("outside-" + std::to_string(i) + ".mp3")).string());
        std::ofstream(outsideSongs.back(), std::ios::binary) << std::string(2000, '\0');
        orvtest::ageAccess(outsideSongs.back());
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 12; ++i) {
        file("Music/f" + std::to_string(i) + "/song.mp3");
        // Hidden at the root: the walk leaves the folder out while it stands there.
        const fs::path link = root / (".swap" + std::to_string(i));
        fs::create_directory_symlink(outside, link);
        pairs.emplace_back((root / "Music" / ("f" + std::to_string(i))).string(), link.string());
    }
    long swaps = 0;
    for (int round = 0; round < 8 && !HasFailure(); ++round) {
        {
            orvtest::Swapper swapper(pairs);
            ASSERT_EQ(scan(), DBRC_OK);
            swaps += swapper.stop();
        }
        for (const std::string &song : driveSongs()) EXPECT_EQ(song.find("outside"), std::string::npos) << song;
        for (const std::string &song : outsideSongs) {
            EXPECT_TRUE(orvtest::unreadSinceAged(song)) << song << " was read";
            EXPECT_EQ(fs::file_size(song), 2000u);
        }
    }
    EXPECT_GT(swaps, 100) << "the folders were hardly swapped";
}

// One folder walked on its own: only its new files are catalogued, counted on from the count
// given, and a stop flag set beforehand adds nothing.
TEST_F(Scan, IndexFilesWalksOneFolderForNewFiles) {
    file("a.mp3");
    ASSERT_EQ(scan(), DBRC_OK);
    file("New/b.mp3");
    file("New/Deeper/c.mp3");
    file("New/.hidden.mp3");
    file("Elsewhere/d.mp3");
    DbDevRec *dr = db_get_ldb_dev_rec(kDrive);
    ASSERT_NE(dr, nullptr);
    dr->deviceID = kDrive;
    sqlite3 *con = nullptr;
    ASSERT_EQ(db_open_connection(ddbOf(kDrive).c_str(), &con), DBRC_OK);
    DbSetupStmts dss{};
    ASSERT_EQ(db_setup_stmts_prepare(&dss, con, 1), DBRC_OK);
    dss.ids.song_id = db_get_next_id(con, "songid", "Songs");
    const std::string folder = (root / "New").string();
    const std::atomic<bool> stop{true}, go{false};
    {
        dbtest::Output quiet;
        EXPECT_EQ(db_index_files(&dss, dr, folder.c_str(), &stop, 5, nullptr), 5u);
        EXPECT_EQ(db_index_files(&dss, dr, folder.c_str(), &go, 5, &go), 7u);
        EXPECT_EQ(db_index_files(&dss, dr, folder.c_str(), nullptr, 0, nullptr), 0u) << "listed files again";
    }
    db_setup_stmts_finalize(&dss);
    db_close_connection(con);
    db_free_dev_rec(dr);
    EXPECT_EQ(driveSongs(), (V{"/New/Deeper/c.mp3", "/New/b.mp3", "/a.mp3"}));
}

// Folders nest at most 32 deep below the root; a chain deeper than that is cut there and the
// walk goes on with the next entry.
TEST_F(Scan, WalkStopsAtThirtyTwoFoldersDeep) {
    std::string chain;
    for (int depth = 1; depth <= 40; ++depth) {
        chain += "/d" + std::to_string(depth);
        file(chain.substr(1) + "/s" + std::to_string(depth) + ".mp3");
    }
    file("z.mp3");
    DbScanLimits limits;
    ASSERT_EQ(scan(nullptr, &limits), DBRC_OK);
    // What the walk left out is reported, for the user to be told.
    EXPECT_TRUE(limits.depth);
    EXPECT_FALSE(limits.files);
    EXPECT_EQ(sys_notice_text(db_scan_limits_text(limits, "Drive 2").c_str(), nullptr),
              "Folders of Drive 2 nested deeper than 32 levels were not scanned.");
    const V songs = driveSongs();
    EXPECT_EQ(songs.size(), 33u); // s1 .. s32 and z
    EXPECT_EQ(onDrive(kDrive, "SELECT count(*) FROM Songs WHERE file_path LIKE '%/s33.mp3';"), V{"0"});
    EXPECT_EQ(onDrive(kDrive, "SELECT count(*) FROM Songs WHERE file_path LIKE '%/s32.mp3';"), V{"1"});
}

// A song file too large for the tag reader is listed as a bad song with the reason, not left
// out without a word.
TEST_F(Scan, ASongTooLargeForTheTagReaderIsListedAsBad) {
    {
        std::ofstream big(root / "huge.wav", std::ios::binary);
        big.seekp(static_cast<std::streamoff>(CNT_TAGLIB_MAX_FILE_SIZE) + 10);
        big.put('\0');
    }
    file("small.mp3");
    ASSERT_EQ(scan(), DBRC_OK);
    EXPECT_EQ(onDrive(kDrive, "SELECT file_path || ' ' || is_bad || ' ' || ifnull(error_text, '') FROM Songs ORDER BY "
                              "file_path;"),
              (V{"/huge.wav 1 File larger than 1.8 GB", "/small.mp3 0 "}));
}

TEST_F(Scan, RescanNoticesChangedAndDeletedFiles) {
    file("keep.mp3");
    file("touch.mp3");
    file("gone.mp3");
    scanAndMerge();
    ASSERT_EQ(localSongs(), (V{"/gone.mp3", "/keep.mp3", "/touch.mp3"}));
    ASSERT_EQ(dbtest::Connection(ddbOf(kDrive)).exec("UPDATE Songs SET triggers=x'" + std::string(80, '1') +
                                                     "' WHERE file_path='/touch.mp3';"),
              SQLITE_OK);
    const std::string touched = songId("/touch.mp3");
    setTime("touch.mp3", timeOf("touch.mp3") + 100);
    fs::remove(root / "gone.mp3");
    scanAndMerge();
    EXPECT_EQ(driveSongs(), (V{"/keep.mp3", "/touch.mp3"}));
    EXPECT_EQ(localSongs(), (V{"/keep.mp3", "/touch.mp3"}));
    EXPECT_EQ(songId("/touch.mp3"), touched);
    EXPECT_EQ(onDrive(kDrive, "SELECT hex(triggers) FROM Songs WHERE file_path='/touch.mp3';"), V{std::string(80, '0')});
}

// The first 200 new files are merged while the walk goes on; the rest waits for the end.
TEST_F(Scan, EarlyMergeAfterTheTwoHundredthNewFile) {
    for (int i = 0; i < 250; ++i) file("new/" + std::to_string(1000 + i) + ".mp3");
    Broadcasts &seen = broadcasts();
    ASSERT_EQ(scan(), DBRC_OK);
    const V sent = seen.take();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "229/0"), 1) << "one list refresh";
    EXPECT_EQ(onLocal("SELECT count(*) FROM Songs;"), V{"200"});
    EXPECT_EQ(onDrive(kDrive, "SELECT count(*) FROM Songs WHERE regen_confirm=1;"), V{"50"});
    dbtest::Output quiet;
    ASSERT_EQ(db_load_device(kDrive, true), DBRC_OK);
    EXPECT_EQ(onLocal("SELECT count(*) FROM Songs;"), V{"250"});
}

// A playlist's time may move by up to 5 s (file systems round it) without a new catalogue.
TEST_F(Scan, PlaylistCataloguedAgainOnlyWhenMovedMoreThanFiveSeconds) {
    file("a.mp3");
    std::ofstream(root / "list.m3u") << "/a.mp3\r\n";
    setTime("list.m3u", 1700000000);
    scanAndMerge();
    const V first = onDrive(kDrive, "SELECT id FROM Playlists;");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(onLocal("SELECT count(*) FROM ListSongs;"), V{"1"});
    setTime("list.m3u", 1700000005);
    scanAndMerge();
    EXPECT_EQ(onDrive(kDrive, "SELECT id FROM Playlists;"), first);
    setTime("list.m3u", 1700000011);
    scanAndMerge();
    const V again = onDrive(kDrive, "SELECT id FROM Playlists;");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again, first);
    EXPECT_EQ(onDrive(kDrive, "SELECT hex(songs) FROM Playlists;"), V{"0" + songId("/a.mp3") + "000000"});
}

// Playlists the scan lists but has not read: rows without a song list.
class Fill : public Scan {
  protected:
    void SetUp() override {
        Scan::SetUp();
        file("a.mp3");
        scanAndMerge();
        for (const char *name : {"one", "two"}) {
            std::ofstream(root / (std::string(name) + ".m3u")) << "/a.mp3\r\n";
            ASSERT_EQ(dbtest::Connection(ddbOf(kDrive))
                          .exec(std::string("INSERT INTO Playlists (id, file_path, title, regen_confirm) VALUES (") +
                                (name[0] == 'o' ? "1" : "2") + ", '/" + name + ".m3u', '" + name + "', 1);"),
                      SQLITE_OK);
        }
    }
    dbRtnCode fill(const std::atomic<bool> *unload, u64 *steps_left = nullptr) const {
        dbtest::Output quiet;
        dbtest::QuietStderr quietErr;
        sqlite3 *con = nullptr;
        EXPECT_EQ(db_open_connection(ddbOf(kDrive).c_str(), &con), DBRC_OK);
        DbDevRec *dr = db_get_ldb_dev_rec(kDrive);
        dr->deviceID = kDrive;
        const dbRtnCode result = db_fill_playlists(con, dr, nullptr, false, unload, nullptr, steps_left);
        db_free_dev_rec(dr);
        db_close_connection(con);
        return result;
    }
    V lists() const {
        return onDrive(kDrive, "SELECT id || ':' || iif(songs IS NULL, 'none', hex(songs)) FROM Playlists ORDER BY id;");
    }
    // Returns: the song list blob of the one song at path, as hex.
    std::string listOf(const std::string &path) const {
        const u32 id = static_cast<u32>(std::stoul(songId(path)));
        std::string hex;
        for (int shift = 0; shift < 32; shift += 8) {
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>((id >> shift) & 0xFF));
            hex += byte;
        }
        return hex;
    }
};

// An import the drive's stop flag ended stores no list, so the next set-up reads the playlist
// whole rather than keep a part of it for good.
TEST_F(Fill, AStoppedImportKeepsNoList) {
    const std::atomic<bool> unload{true};
    EXPECT_EQ(fill(&unload), DBRC_NOT_ENOUGH_DATA);
    EXPECT_EQ(lists(), (V{"1:none", "2:none"}));
    EXPECT_EQ(fill(nullptr), DBRC_OK);
    EXPECT_EQ(lists(), (V{"1:" + listOf("/a.mp3"), "2:" + listOf("/a.mp3")}));
}

// Where the drive's steps ran out, that playlist keeps what it found and the ones after it keep
// no list: the next set-up, with steps of its own, reads them.
TEST_F(Fill, PlaylistsPastTheirWorkKeepNoList) {
    // The first playlist's bytes, its line and the file of its line.
    u64 steps = 3;
    EXPECT_EQ(fill(nullptr, &steps), DBRC_OK);
    EXPECT_EQ(steps, 0u);
    EXPECT_EQ(lists(), (V{"1:" + listOf("/a.mp3"), "2:none"}));
    EXPECT_EQ(fill(nullptr), DBRC_OK);
    EXPECT_EQ(lists(), (V{"1:" + listOf("/a.mp3"), "2:" + listOf("/a.mp3")}));
}

// A song list that cannot be stored is tried once per scan, not for ever.
TEST_F(Scan, PlaylistWhoseListCannotBeStoredIsSkippedAfterwards) {
    file("a.mp3");
    std::ofstream(root / "list.m3u") << "/a.mp3\r\n";
    // No trigger of a drive database runs: a constraint refuses every song list instead.
    ASSERT_EQ(dbtest::Connection(ddbOf(kDrive))
                  .exec("DROP TABLE Playlists; CREATE TABLE Playlists (id INTEGER PRIMARY KEY, file_path TEXT, "
                        "title TEXT, regen_confirm INTEGER, modified TEXT, modified_u32 INTEGER, songs BLOB CHECK "
                        "(songs IS NULL), devices BLOB);"),
              SQLITE_OK);
    EXPECT_EQ(scan(), DBRC_OK);
    dbtest::Output out;
    sqlite3 *con = nullptr;
    ASSERT_EQ(db_open_connection(ddbOf(kDrive).c_str(), &con), DBRC_OK);
    DbDevRec *dr = db_get_ldb_dev_rec(kDrive);
    dr->deviceID = kDrive;
    std::set<u32> failed;
    EXPECT_NE(db_fill_playlists(con, dr, nullptr, false, nullptr, &failed), DBRC_OK);
    EXPECT_EQ(failed.size(), 1u);
    EXPECT_EQ(db_fill_playlists(con, dr, nullptr, false, nullptr, &failed), DBRC_OK);
    db_free_dev_rec(dr);
    db_close_connection(con);
    EXPECT_EQ(dbtest::occurrences(out.text(), "Error stepping statement"), 1u);
}

TEST_F(Scan, WalkAddsAtMostFiftyThousandFiles) {
    fs::create_directories(root / "v");
    for (int i = 0; i < 50010; ++i) std::ofstream(root / "v" / (std::to_string(i) + ".avi"));
    DbScanLimits limits;
    ASSERT_EQ(scan(nullptr, &limits), DBRC_OK);
    EXPECT_EQ(onDrive(kDrive, "SELECT count(*) FROM Videos;"), V{"50000"});
    EXPECT_TRUE(limits.files);
    EXPECT_EQ(sys_notice_text(db_scan_limits_text(limits, "Drive 2").c_str(), nullptr),
              "Only the first 50000 files of Drive 2 were added.");
    ASSERT_EQ(scan(nullptr, &limits), DBRC_OK);
    EXPECT_EQ(onDrive(kDrive, "SELECT count(*) FROM Videos;"), V{"50010"});
    EXPECT_FALSE(limits.files) << "the second walk added the rest";
}

TEST_F(Scan, StopFlagStoresNoStamp) {
    file("a.mp3");
    ASSERT_EQ(dbtest::Connection(ddbOf(kDrive)).exec("INSERT INTO Device (id, last_modified) VALUES (1, 77);"), SQLITE_OK);
    std::atomic<bool> stop{true};
    EXPECT_EQ(scan(&stop), DBRC_OK);
    EXPECT_EQ(driveSongs(), V{});
    EXPECT_EQ(onDrive(kDrive, "SELECT last_modified FROM Device;"), V{"77"});
}

TEST_F(Scan, ReserveFileRefusesALinkInItsPlace) {
    file("a.mp3");
    file("target.bin", 10);
    fs::create_symlink(root / "target.bin", root / "Quilo4_Database" / "db_reserved_space");
    ASSERT_EQ(scan(), DBRC_OK);
    EXPECT_EQ(fs::file_size(root / "target.bin"), 10u);
    EXPECT_TRUE(fs::is_symlink(root / "Quilo4_Database" / "db_reserved_space"));
}

// A drive pulled or unmounted lazily shows other folders at its paths.
TEST_F(Scan, DriveIdentityNoticesAReplacedFolder) {
    const db_scan_detail::DriveIdentity identity(root.c_str());
    EXPECT_TRUE(identity.same());
    fs::rename(root / "Quilo4_Database", root / "moved");
    fs::create_directory(root / "Quilo4_Database");
    EXPECT_FALSE(identity.same());
    fs::remove(root / "Quilo4_Database");
    fs::rename(root / "moved", root / "Quilo4_Database");
    EXPECT_TRUE(identity.same());
    EXPECT_FALSE(db_scan_detail::DriveIdentity((root / "none").c_str()).same());
}

// The drive changed while the scan waits for the write lock its first statement needs (held by
// another connection): the sleep of the busy handler makes the change and lets the lock go.
struct DriveChange {
    fs::path root;
    std::string other; // a file removed with the change, or empty
    dbtest::Connection *holder = nullptr;
    int changes = 0;
};
DriveChange *g_change = nullptr;

void changeDriveOnFirstWait(u32) {
    DriveChange &c = *g_change;
    if (c.changes++ > 0) return;
    fs::rename(c.root / "Quilo4_Database", c.root / "old");
    fs::create_directory(c.root / "Quilo4_Database");
    if (!c.other.empty()) fs::remove(c.root / c.other);
    c.holder->exec("COMMIT;");
}

// A drive replaced under its scan (here its database folder) ends the scan with -4 and no row
// deleted, whether a file is then found missing or the change shows only at the end.
TEST_F(Scan, DriveChangedUnderTheScanEndsWithMinusFourAndDeletesNothing) {
    for (const char *other : {"b.mp3", ""}) {
        SCOPED_TRACE(*other != '\0' ? "a missing file after the change" : "no missing file");
        file("a.mp3");
        file("b.mp3");
        scanAndMerge();
        const V before = driveSongs();
        ASSERT_EQ(before.size(), 2u);
        {
            dbtest::Connection holder(ddbOf(kDrive));
            ASSERT_EQ(holder.exec("BEGIN IMMEDIATE;"), SQLITE_OK);
            DriveChange change{root, other, &holder};
            g_change = &change;
            db_set_sleep(changeDriveOnFirstWait);
            const dbRtnCode result = scan();
            db_set_sleep(nullptr);
            g_change = nullptr;
            EXPECT_EQ(change.changes, 1);
            EXPECT_EQ(result, DBRC_FILE_IO_ERROR);
        }
        EXPECT_EQ(dbtest::Connection((root / "old" / "Korvel_DJ_DB.db").string())
                      .column("SELECT file_path FROM Songs ORDER BY file_path;"),
                  before);
        EXPECT_FALSE(fs::exists(root / "Quilo4_Database" / "db_reserved_space"));
        fs::remove_all(root / "Quilo4_Database");
        fs::rename(root / "old", root / "Quilo4_Database");
    }
}

TEST_F(Scan, AnalysisSwitchFollowsTheFreeSpace) {
    file("a.mp3");
    scanAndMerge();
    DbDevRec *dr = db_get_ldb_dev_rec(kDrive);
    dr->deviceID = kDrive;
    Broadcasts &seen = broadcasts();
    struct Case {
        const char *playtime;
        u8 on;
        V sent;
    };
    for (const Case &c : {Case{"0", 1, {}}, Case{"1000", 1, {}},
                          Case{"1000000000000000", 0, {"popup/" + std::to_string(POPUP_ID_DEVICE_FULL_NOANALYSIS) + "/Drive 2"}}}) {
        ASSERT_EQ(dbtest::Connection(ddbOf(kDrive)).exec(std::string("UPDATE Songs SET playtime=") + c.playtime + ";"),
                  SQLITE_OK);
        db_enable_analysis_if_disk_not_full(dr);
        EXPECT_EQ(dr->do_analysis, c.on) << c.playtime;
        EXPECT_EQ(onLocal("SELECT do_analysis FROM Devices WHERE id=2;"), V{std::to_string(c.on)});
        EXPECT_EQ(seen.take(), c.sent);
    }
    db_free_dev_rec(dr);
}

TEST_F(Scan, BadSongsLeaveTheLocalListsAndComeBack) {
    file("a.mp3");
    file("b.mp3");
    scanAndMerge();
    const u32 song = db_make_unique_id(static_cast<u32>(std::stoul(songId("/a.mp3"))), kDrive);
    ASSERT_EQ(dbtest::Connection(ldbPath()).exec("INSERT INTO RBox (songid, sort_order, play_state) VALUES (" +
                                                 std::to_string(song) + ", 1, 0), (" + std::to_string(song) +
                                                 ", 2, 0);"),
              SQLITE_OK);
    dbtest::Output quiet;
    EXPECT_EQ(db_inc_song_error_count(song, "Analysis failed"), DBRC_OK);
    EXPECT_EQ(db_inc_song_error_count(song, "Analysis failed"), DBRC_OK);
    EXPECT_EQ(localSongs(), (V{"/a.mp3", "/b.mp3"}));
    EXPECT_EQ(db_inc_song_error_count(song, "Analysis failed"), DBRC_OK);
    EXPECT_EQ(localSongs(), V{"/b.mp3"});
    EXPECT_EQ(onLocal("SELECT count(*) FROM RBox;"), V{"0"});
    EXPECT_EQ(onDrive(kDrive, "SELECT is_bad||'|'||error_text||'|'||error_count FROM Songs WHERE file_path='/a.mp3';"),
              V{"1|Analysis failed|3"});
    db_remove_bad_flag(song);
    EXPECT_EQ(localSongs(), (V{"/a.mp3", "/b.mp3"}));
    EXPECT_EQ(onDrive(kDrive, "SELECT is_bad||'|'||error_text||'|'||error_count FROM Songs WHERE file_path='/a.mp3';"),
              V{"0||0"});
}

// A new song takes an id above every one the queue, the set lists, the drive's playlists and the
// card's rows of the drive may still name; a playlist naming the top of the range leaves the
// drive's own next id. A song the drive database lost takes its old id back.
TEST_F(Scan, NewSongsTakeNoIdStillNamed) {
    const auto global = [](u32 id) { return std::to_string(db_make_unique_id(id, kDrive)); };
    struct Case {
        const char *what;
        std::string local; // planted in local.db
        std::string drive; // planted in the drive database
        std::string id;    // the new song's
    };
    const std::vector<Case> cases = {
        {"nothing named", "", "", "2"},
        {"the queue", "INSERT INTO RBox (songid, sort_order, play_state) VALUES (" + global(50) + ", 1, 0);",
         "", "51"},
        {"a set list",
         "INSERT INTO ListSongs (plistid, songid, song_order) VALUES (1, " + global(60) + ", 1);", "", "61"},
        {"a drive playlist", "",
         "INSERT INTO Playlists (id, file_path, title, songs, devices) VALUES (9, '/p.m3u', 'p', "
         "X'46000000', "
         "X'0100');",
         "71"},
        {"a song the card knew",
         "INSERT INTO Songs (songid, file_path, is_analysed) VALUES (" + global(80) + ", '/lost.mp3', 0);",
         "", "81"},
        {"the top of the range", "",
         "INSERT INTO Playlists (id, file_path, title, songs, devices) VALUES (9, '/p.m3u', 'p', "
         "X'FFFF3F00', "
         "X'0100');",
         "82"},
    };
    file("a.mp3");
    scanAndMerge();
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.local.empty()) ASSERT_EQ(dbtest::Connection(ldbPath()).exec(c.local), SQLITE_OK);
        if (!c.drive.empty()) ASSERT_EQ(dbtest::Connection(ddbOf(kDrive)).exec(c.drive), SQLITE_OK);
        const std::string name = "new" + std::to_string(++n) + ".mp3";
        file(name);
        scanAndMerge();
        EXPECT_EQ(songId("/" + name), c.id);
        ASSERT_EQ(dbtest::Connection(ldbPath()).exec("DELETE FROM RBox; DELETE FROM ListSongs;"), SQLITE_OK);
    }
    // Lost from the drive database, found again beside a new song.
    ASSERT_EQ(
        dbtest::Connection(ldbPath()).exec("INSERT INTO Songs (songid, file_path, is_analysed) VALUES (" +
                                           global(90) + ", '/back.mp3', 0);"),
        SQLITE_OK);
    file("back.mp3");
    file("later.mp3");
    scanAndMerge();
    EXPECT_EQ(songId("/back.mp3"), "90");
    EXPECT_EQ(songId("/later.mp3"), "91");
}

} // namespace
