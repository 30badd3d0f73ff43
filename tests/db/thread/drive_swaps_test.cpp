// A drive whose folders are swapped for links off the drive while the library deletes on it (a
// thread of the test's own exchanges them with renameat2 RENAME_EXCHANGE in a loop): the two
// delete actions ("Remove Song Database" and "Remove Analysis & Song Database", done at the
// library's end) and the clearing of a drive database too old to upgrade. Nothing off the drive
// is deleted, emptied or read, byte for byte and by its access time.
#include "db/thread/db_thread.h"
#include "drive_env.h"
#include "popups.h"
#include "orvsys/driveopen.h"

#include "support/plants.h"
#include "support/swapper.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;

constexpr u32 kSwapDrive = 4;
constexpr int kAnalysisFolders = 12;
constexpr int kRounds = 8;

using Action = void (*)();

class DriveSwaps : public dbtest::DriveEnv {
  protected:
    void SetUp() override {
        DriveEnv::SetUp();
        addDrive(kSwapDrive);
        root = rootOf(kSwapDrive);
        outside = dir.path() / "outside";
        setenv("DECKHOST_EXIT_SCRIPT", (dir.path() / "exit-script.sh").c_str(), 1);
        // Off the drive, a database folder of the same layout: what a followed link would reach.
        fill(outside / "db", "outside");
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(outside)) {
            if (!e.is_regular_file()) continue;
            before[e.path().string()] = orvtest::readFileBytes(e.path().string());
            orvtest::ageAccess(e.path().string());
        }
    }
    void TearDown() override {
        unsetenv("DECKHOST_EXIT_SCRIPT");
        DriveEnv::TearDown();
    }

    // A database folder at folder: the database and its side files, one kept aside, and
    // analysis folders of three files each.
    static void fill(const fs::path &folder, const std::string &whose) {
        fs::create_directories(folder);
        for (const char *name : {"Korvel_DJ_DB.db-wal", "Korvel_DJ_DB.db-shm", "Korvel_DJ_DB.db-journal",
                                 "Korvel_DJ_DB.db.old-1", "hashes.dat"})
            orvtest::writeFileBytes((folder / name).string(), {'k', 'e', 'p', 't'});
        if (!fs::exists(folder / "Korvel_DJ_DB.db"))
            orvtest::writeFileBytes((folder / "Korvel_DJ_DB.db").string(), {'d', 'b'});
        for (int i = 0; i < kAnalysisFolders; ++i) {
            const fs::path sub = folder / "analysis" / ("a" + std::to_string(i));
            fs::create_directories(sub);
            for (const char *ext : {".sar", ".sek", ".wfv"})
                std::ofstream(sub / (whose + ext), std::ios::binary) << std::string(512, ext[1]);
        }
    }

    // The drive's database folder made again, and the pairs to exchange: each analysis folder
    // with a link to its outside twin (or the database folder itself with one to the outside
    // database folder).
    std::vector<std::pair<std::string, std::string>> freshDrive(bool wholeFolder) {
        for (const fs::directory_entry &e : fs::directory_iterator(root))
            if (e.path().filename().string().starts_with(".swap")) fs::remove_all(e.path());
        fs::remove_all(root / "Quilo4_Database");
        fill(root / "Quilo4_Database", "drive");
        std::vector<std::pair<std::string, std::string>> pairs;
        const auto pair = [&](const fs::path &folder, const fs::path &target, const std::string &link) {
            fs::create_directory_symlink(target, root / link);
            pairs.emplace_back(folder.string(), (root / link).string());
        };
        if (wholeFolder) {
            pair(root / "Quilo4_Database", outside / "db", ".swapdb");
        } else {
            for (int i = 0; i < kAnalysisFolders; ++i) {
                const std::string name = "a" + std::to_string(i);
                pair(root / "Quilo4_Database" / "analysis" / name, outside / "db" / "analysis" / name, ".swap" + name);
            }
        }
        return pairs;
    }

    void expectOutsideUntouched() const {
        for (const auto &[path, bytes] : before) {
            EXPECT_TRUE(orvtest::unreadSinceAged(path)) << path << " was read";
            EXPECT_EQ(orvtest::readFileBytes(path), bytes) << path << " was changed or deleted";
            orvtest::ageAccess(path);
        }
    }

    // Runs action kRounds times, each on a fresh drive while its folders are swapped.
    void swappedWhile(bool wholeFolder, Action action) {
        long swaps = 0;
        for (int round = 0; round < kRounds && !HasFailure(); ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            orvtest::Swapper swapper(freshDrive(wholeFolder));
            {
                dbtest::Output quiet;
                action();
            }
            swaps += swapper.stop();
            expectOutsideUntouched();
        }
        EXPECT_GT(swaps, 10 * kRounds) << "the folders were hardly swapped";
    }

    fs::path root, outside;
    std::map<std::string, std::vector<unsigned char>> before;
};

void removeSongDatabase() {
    ASSERT_TRUE(db_write_exit_script(kSwapDrive, false));
    db_delete_pending_drive_database();
}
void removeAnalysisAndSongDatabase() {
    ASSERT_TRUE(db_write_exit_script(kSwapDrive, true));
    db_delete_pending_drive_database();
}
void clearTooOldDatabase() {
    db_clear_dev_body(kSwapDrive, true);
}

TEST_F(DriveSwaps, AnalysisFoldersSwappedForLinksWhileTheDeletesRun) {
    for (const Action action : {removeAnalysisAndSongDatabase, clearTooOldDatabase, removeSongDatabase}) {
        swappedWhile(false, action);
    }
}

TEST_F(DriveSwaps, TheDatabaseFolderSwappedForALinkWhileTheDeletesRun) {
    for (const Action action : {removeSongDatabase, removeAnalysisAndSongDatabase, clearTooOldDatabase}) {
        swappedWhile(true, action);
    }
}

// Undisturbed, the actions delete what they say and keep what was set aside.
TEST_F(DriveSwaps, TheDeleteActionsDeleteTheirFilesOnly) {
    freshDrive(false);
    removeSongDatabase();
    for (const char *gone : {"Korvel_DJ_DB.db", "Korvel_DJ_DB.db-wal", "Korvel_DJ_DB.db-shm", "Korvel_DJ_DB.db-journal"})
        EXPECT_FALSE(fs::exists(root / "Quilo4_Database" / gone)) << gone;
    EXPECT_TRUE(fs::exists(root / "Quilo4_Database" / "Korvel_DJ_DB.db.old-1"));
    EXPECT_TRUE(fs::exists(root / "Quilo4_Database" / "analysis" / "a0" / "drive.sar"));
    for (const Action action : {removeAnalysisAndSongDatabase, clearTooOldDatabase}) {
        freshDrive(false);
        action();
        EXPECT_FALSE(fs::exists(root / "Quilo4_Database"));
        // The links beside it were not the action's to delete, nor what they lead to.
        EXPECT_TRUE(fs::is_symlink(root / ".swapa0"));
    }
    expectOutsideUntouched();
}

// A playlist the databases refuse has its file deleted again: by its name in the playlist
// folder, never in the folder a link swapped into that folder's place names.
TEST_F(DriveSwaps, APlaylistFolderSwappedForALinkKeepsTheFileOffTheDrive) {
    const fs::path playlists = root / "Quilo4_Playlists", away = outside / "playlists";
    fs::create_directories(playlists);
    fs::create_directories(away);
    const std::string kept = (away / "Friday.m3u").string();
    orvtest::writeFileBytes(kept, {'k', 'e', 'p', 't'});
    fs::create_directory_symlink(away, root / ".swaplists");
    // The local database refuses each export: its row holds the global id the list would get.
    ASSERT_EQ(dbtest::Connection(ldbPath())
                  .exec("INSERT INTO Playlists (id, file_path, title) VALUES ((" + std::to_string(kSwapDrive) +
              " << 22) | 1, '/x.m3u', 'x');"),
              SQLITE_OK);
    // In use, as the library registers a drive it sets up: the list is written on the drive only.
    orv_drive_roots_add(root.c_str());
    dbtest::Popups popups;
    long swaps = 0;
    {
        orvtest::Swapper swapper({{playlists.string(), (root / ".swaplists").string()}});
        dbtest::Output quiet;
        for (int i = 0; i < 40; ++i) {
            EXPECT_NE(db_export_playlist_to_file(0, kSwapDrive, "Friday", nullptr), DBRC_OK);
            popups.take();
        }
        swaps = swapper.stop();
    }
    EXPECT_GT(swaps, 10) << "the folder was hardly swapped";
    EXPECT_EQ(orvtest::readFileBytes(kept), (std::vector<unsigned char>{'k', 'e', 'p', 't'}));
    // Undisturbed, the refused list's file is deleted on the drive.
    const fs::path real = fs::is_symlink(playlists) ? root / ".swaplists" : playlists;
    if (fs::is_symlink(playlists)) {
        fs::remove(playlists);
        fs::rename(real, playlists);
    }
    dbtest::Output quiet;
    EXPECT_NE(db_export_playlist_to_file(0, kSwapDrive, "Friday", nullptr), DBRC_OK);
    EXPECT_FALSE(fs::exists(playlists / "Friday.m3u"));
    EXPECT_TRUE(fs::is_empty(playlists));
    orv_drive_roots_remove(root.c_str());
}

} // namespace
