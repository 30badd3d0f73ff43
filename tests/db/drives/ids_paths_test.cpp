// Global ids, the paths of a drive's files, the drive roots by slot and the free-space figures.
#include "db/drives/db_devices.h"
#include "db/drives/db_drive_paths.h"
#include "db/drives/db_free_space.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_paths.h"
#include "db/drives/db_root_cache.h"
#include "db/drive_env.h"
#include "orvsys/driveopen.h"
#include "platform/mountroot.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Wraps the returned buffer in DbText so it is released after the copy. A null result becomes
// "<null>" so failures compare as strings.
std::string taken(char *text) {
    const DbText owned(text);
    return owned ? std::string(owned.get()) : std::string("<null>");
}

// 3 × 4194304 + 5 = 12582917. Drive 1023 starts at 0xFFC00000. Its ceiling, 0x100000000, needs 33
// bits. Local id 0x400005 is masked to its low 22 bits, which gives 5.
TEST(GlobalIds, DriveAboveBit22LocalIdBelow) {
    static_assert(db_make_unique_id(5, 3) == 12582917);
    EXPECT_EQ(db_get_device_id(12582917), 3u);
    EXPECT_EQ(db_get_id_on_device(12582917), 5u);
    // Every one of the 10 drive bits counts: drive 256 is not drive 0, 1023 is the last.
    EXPECT_EQ(db_get_device_id(db_make_unique_id(1, 256)), 256u);
    EXPECT_EQ(db_get_device_id(db_make_unique_id(1, 1023)), 1023u);
    EXPECT_EQ(db_make_unique_id(1, 1023), 0xFFC00001u);
    // A local id above 22 bits keeps its low 22 bits and leaves the drive alone.
    EXPECT_EQ(db_make_unique_id(0x400005, 3), db_make_unique_id(5, 3));
    EXPECT_EQ(db_device_id_floor(1023), 0xFFC00000u);
    EXPECT_EQ(db_device_id_ceiling(1023), 0x100000000u);
}

// The first two hex digits of the hash name a subfolder, and the other 30 plus the suffix name the
// file. The case of the hash is kept, and a null suffix adds nothing. Anything that is not exactly
// 32 hex digits is refused, and so is a null hash; either gives a null path.
TEST(DrivePaths, AnalysisFilesAreNamedOnlyByAWholeHash) {
    EXPECT_EQ(taken(db_alloc_analysis_path("0123456789abcdef0123456789abcdef", "/mnt/sda1", ".sar")),
              "/mnt/sda1/Quilo4_Database/analysis/01/23456789abcdef0123456789abcdef.sar");
    EXPECT_EQ(taken(db_alloc_analysis_path("0123456789ABCDEF0123456789ABCDEF", "/r", nullptr)),
              "/r/Quilo4_Database/analysis/01/23456789ABCDEF0123456789ABCDEF");
    const std::string refused[] = {"", "0", "../x", std::string(31, 'a'), std::string(33, 'a'),
                                   "../3456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdeg"};
    for (const std::string &hash : refused) {
        EXPECT_FALSE(db_is_valid_hash(hash.c_str())) << hash;
        EXPECT_EQ(taken(db_alloc_analysis_path(hash.c_str(), "/r", ".sar")), "<null>") << hash;
    }
    EXPECT_EQ(taken(db_alloc_analysis_path(nullptr, "/r", ".sar")), "<null>");
}

// db_mark_relative_path strips the mount point only when the path starts with it. Otherwise, or
// with an empty mount point, the path comes back unchanged. Dots inside a name are allowed; only a
// whole ".." component is refused.
TEST(DrivePaths, RelativeAbsoluteAndCopiedArt) {
    EXPECT_EQ(taken(db_alloc_ddb_path("/mnt/sda1")), "/mnt/sda1/Quilo4_Database/Korvel_DJ_DB.db");
    EXPECT_EQ(taken(db_alloc_copied_art_path("/mnt/sda1", ".jpg", 4194305)),
              "/mnt/sda1/Quilo4_Database/images/img_4194305.jpg");
    EXPECT_EQ(taken(db_alloc_absolute_path("/Music/a.mp3", "/mnt/sda1")), "/mnt/sda1/Music/a.mp3");
    EXPECT_STREQ(db_mark_relative_path("/mnt/sda1/Music/a.mp3", "/mnt/sda1"), "/Music/a.mp3");
    EXPECT_STREQ(db_mark_relative_path("/other/a.mp3", "/mnt/sda1"), "/other/a.mp3");
    EXPECT_STREQ(db_mark_relative_path("/x/a.mp3", ""), "/x/a.mp3");
    EXPECT_TRUE(db_is_contained_path("/Music/..a/b..c.mp3"));
    for (const char *escaping : {"/../etc/passwd", "/Music/..", "..", "/a/../../b"})
        EXPECT_FALSE(db_is_contained_path(escaping)) << escaping;
}

// The one limit of a kept path: 4,095 bytes below the mount point, and with the mount point.
TEST(DrivePaths, FaultsOfARowsPathAndTheLimit) {
    // longest is exactly DB_DRIVE_PATH_MAX_BYTES bytes, which is the longest path accepted. One
    // byte more gives too_long.
    const std::string longest = "/" + std::string(DB_DRIVE_PATH_MAX_BYTES - 1, 'x');
    struct Case {
        std::string path;
        DbPathFault fault;
    };
    // The 14-byte string keeps its embedded NUL, so the NUL counts as a control byte. A path that
    // is both too long and climbing is reported as climbs_out.
    const Case cases[] = {
        {"/Music/a.mp3", DbPathFault::none},
        {longest, DbPathFault::none},
        {longest + "x", DbPathFault::too_long},
        {"", DbPathFault::not_relative},
        {"Music/a.mp3", DbPathFault::not_relative},
        {"/Music/a\tb.mp3", DbPathFault::control_byte},
        {std::string("/Music/a.mp3\0x", 14), DbPathFault::control_byte},
        {"/Music/../../a.mp3", DbPathFault::climbs_out},
        // A long path that climbs is named for the climb.
        {longest + "/..", DbPathFault::climbs_out},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(db_drive_path_fault(c.path), c.fault) << c.path.substr(0, 40);
        EXPECT_EQ(db_is_drive_path(c.path), c.fault == DbPathFault::none) << c.path.substr(0, 40);
    }
    EXPECT_STREQ(db_path_fault_text(DbPathFault::too_long), "is longer than 4095 bytes");
    // "/mnt/sda1" is 9 bytes. With this path of DB_DRIVE_PATH_MAX_BYTES − 9 bytes, the joined
    // length is exactly the limit. A null mount point checks the path alone.
    const std::string fitting = "/" + std::string(DB_DRIVE_PATH_MAX_BYTES - 10, 'x'); // with "/mnt/sda1"
    EXPECT_TRUE(db_drive_path_fits("/mnt/sda1", fitting));
    EXPECT_FALSE(db_drive_path_fits("/mnt/sda1", fitting + "x"));
    EXPECT_TRUE(db_drive_path_fits(nullptr, longest));
    // Control bytes, here a tab and a NUL, become '?'. The text is then cut at 10 bytes and "..."
    // is added: "/a?b?c" plus four x's.
    EXPECT_EQ(db_shown_path(std::string("/a\tb\0c", 6) + std::string(300, 'x'), 10), "/a?b?cxxxx...");
}

TEST(DrivePaths, MountPrefixComesFromTheEnvironment) {
    // Without the variable the mount root is "/mnt/", and the value from the environment gains a
    // trailing slash. Only under that root does db_get_relative_filename drop the mount root and
    // the device folder. The variable is unset again so later tests see the default.
    unsetenv("DECKHOST_MOUNT_ROOT");
    EXPECT_EQ(platform_mount_root(), "/mnt/");
    EXPECT_STREQ(db_get_relative_filename("/mnt/sda1/Music/a.mp3"), "/Music/a.mp3");
    EXPECT_STREQ(db_get_relative_filename("/media/sda1/Music/a.mp3"), "/media/sda1/Music/a.mp3");
    setenv("DECKHOST_MOUNT_ROOT", "/media", 1);
    EXPECT_EQ(platform_mount_root(), "/media/");
    EXPECT_STREQ(db_get_relative_filename("/media/sda1/Music/a.mp3"), "/Music/a.mp3");
    unsetenv("DECKHOST_MOUNT_ROOT");
}

// Slot 7 maps drive 300 to its two roots. Slot 100 is out of range and is ignored, so drive 301
// reads empty. Drive 0 also reads empty.
TEST(RootCache, SlotsHandOutCopies) {
    db_root_cache_set(7, 300, "/mnt/sdb1", "/mnt/sdb1/root");
    db_root_cache_set(100, 301, "/x", "/x"); // no such slot
    EXPECT_EQ(db_get_cached_device_root(300), "/mnt/sdb1");
    EXPECT_EQ(db_get_cached_root_folder(300), "/mnt/sdb1/root");
    EXPECT_EQ(db_get_cached_root_folder(301), "");
    EXPECT_EQ(db_get_cached_root_folder(0), "");
    // Readers on other threads while the slot changes: each sees a whole value.
    std::thread reader([] {
        for (int i = 0; i < 2000; ++i) {
            const std::string root = db_get_cached_device_root(300);
            EXPECT_TRUE(root.empty() || root == "/mnt/sdb1" || root == "/mnt/sdc1") << root;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        db_root_cache_set(7, 300, i % 2 ? "/mnt/sdb1" : "/mnt/sdc1", "/r");
        if (i % 3 == 0) db_root_cache_clear(7);
    }
    reader.join();
    db_root_cache_clear(7);
    EXPECT_EQ(db_get_cached_device_root(300), "");
}

// While a slot holds a drive, every reader of the process that takes a path only is confined to
// it; a slot taken by another drive, or emptied, lets the old one go.
TEST(RootCache, RegistersTheDrivesMountPointWithTheConfinedOpen) {
    // Replacing slot 5 with drive 303 unregisters /mnt/sdd1, and clearing the slot unregisters
    // /mnt/sde1.
    db_root_cache_set(5, 302, "/mnt/sdd1", "/mnt/sdd1");
    EXPECT_EQ(orv_drive_root_of("/mnt/sdd1/Music/a.mp3"), "/mnt/sdd1");
    db_root_cache_set(5, 303, "/mnt/sde1", "/mnt/sde1");
    EXPECT_EQ(orv_drive_root_of("/mnt/sdd1/Music/a.mp3"), "");
    EXPECT_EQ(orv_drive_root_of("/mnt/sde1/a.mp3"), "/mnt/sde1");
    db_root_cache_clear(5);
    EXPECT_EQ(orv_drive_root_of("/mnt/sde1/a.mp3"), "");
}

namespace fs = std::filesystem;

class DrivePathLookUps : public dbtest::DriveEnv {};

// Roots come from the Devices table unless a cache slot holds the drive. Local id 0 and unknown
// drive 44 give null. Slot 3 is cleared at the end so the cache entry does not reach later tests.
TEST_F(DrivePathLookUps, RootsFromTheCacheElseTheDevicesTable) {
    addDrive(300);
    addDrive(1023);
    EXPECT_EQ(taken(db_get_ddb_path(300, nullptr)), ddbOf(300));
    EXPECT_EQ(taken(db_get_ddb_path_from_songid(db_make_unique_id(9, 1023))), ddbOf(1023));
    EXPECT_EQ(taken(db_get_ddb_path_from_songid(db_make_unique_id(0, 1023))), "<null>");
    EXPECT_EQ(taken(db_alloc_dev_root(300)), rootOf(300).string());
    EXPECT_EQ(taken(db_get_ddb_path(44, nullptr)), "<null>");
    // A drive that lost its roots at start has no path, never one at the file system's root.
    dbtest::Connection(ldbPath()).exec("UPDATE Devices SET root_folder='', dev_root='' WHERE id=300;");
    EXPECT_EQ(taken(db_get_ddb_path(300, nullptr)), "<null>");
    db_root_cache_set(3, 300, "/mnt/cached", "/mnt/cached");
    EXPECT_EQ(taken(db_get_ddb_path(300, nullptr)), "/mnt/cached/Quilo4_Database/Korvel_DJ_DB.db");
    db_root_cache_clear(3);
}

// A drive's database kept in the application's folder for read-only drives: one folder a
// drive, made, and the path look-ups follow the new root.
TEST_F(DrivePathLookUps, RootFolderMovedToTheReadOnlyDatabasesFolder) {
    // deviceID is set to 300 before the update, and the folder the update creates under the
    // read-only folder is named 300. dev_root, the mount point, is not changed.
    addDrive(300);
    DbDevRec *dr = db_get_ldb_dev_rec(300);
    ASSERT_NE(dr, nullptr);
    dr->deviceID = 300;
    const std::string readOnly = appDir() + "/read-only-ddbs";
    ASSERT_TRUE(fs::create_directories(readOnly));
    EXPECT_EQ(db_update_ldb_root_folder(dr, readOnly.c_str()), DBRC_OK);
    EXPECT_STREQ(dr->root_folder, (readOnly + "/300").c_str());
    EXPECT_TRUE(fs::is_directory(readOnly + "/300"));
    EXPECT_EQ(taken(db_get_ddb_path(300, nullptr)), readOnly + "/300/Quilo4_Database/Korvel_DJ_DB.db");
    EXPECT_EQ(taken(db_alloc_dev_root(300)), rootOf(300).string()) << "the mount point stays";
    // Any other folder is taken as it is.
    const std::string other = (dir.path() / "elsewhere").string();
    // A folder other than the read-only one is stored unchanged. An empty folder is refused with
    // DBRC_DB_ERROR.
    EXPECT_EQ(db_update_ldb_root_folder(dr, other.c_str()), DBRC_OK);
    EXPECT_EQ(taken(db_alloc_root_folder(300, nullptr)), other);
    EXPECT_EQ(db_update_ldb_root_folder(dr, ""), DBRC_DB_ERROR);
    db_free_dev_rec(dr);
}

TEST_F(DrivePathLookUps, AbsoluteSongPaths) {
    addDrive(2);
    addSong(2, dbtest::SongRow(4, "/Music/b.flac"));
    const u32 song = db_make_unique_id(4, 2);
    EXPECT_EQ(taken(db_alloc_abs_song_path(song)), rootOf(2).string() + "/Music/b.flac");
    char folder[256], path[256];
    ASSERT_EQ(db_alloc_abs_song_path2(song, folder, sizeof folder, path, sizeof path), DBRC_OK);
    EXPECT_EQ(std::string(folder), rootOf(2).string());
    EXPECT_EQ(std::string(path), rootOf(2).string() + "/Music/b.flac");
    // Too small for the joined path: an error and empty buffers, nothing written past them.
    const std::size_t small = rootOf(2).string().size() + 5;
    ASSERT_LT(small, sizeof path);
    EXPECT_EQ(db_alloc_abs_song_path2(song, folder, sizeof folder, path, small), DBRC_TOO_MUCH_DATA);
    EXPECT_STREQ(path, "");
    EXPECT_STREQ(folder, "");
    EXPECT_EQ(db_alloc_abs_song_path2(db_make_unique_id(5, 2), folder, sizeof folder, path, sizeof path),
              DBRC_NOT_ENOUGH_DATA);
    char *name = db_get_name_from_ddb_path(ddbOf(2).c_str());
    EXPECT_EQ(taken(name), "Drive 2");
}

TEST(FreeSpace, MinutesRoundHalvesUp) {
    // These pairs fit 10689840 bytes to a minute, with halves rounding up. For example, 5344920
    // bytes is half a minute, which rounds to 1, and one byte less gives 0. 58794120 is 5.5
    // minutes, which gives 6.
    const std::pair<u64, u32> cases[] = {
        {64139040, 6}, {58794120, 6}, {58794119, 5}, {53449199, 5}, {5344919, 0}, {5344920, 1}, {0, 0}};
    for (const auto &[bytes, minutes] : cases) EXPECT_EQ(db_minutes_of_bytes(bytes), minutes) << bytes;
    // Megabytes and percentages are truncated: 5 MiB − 1 gives 4, and 999 of 1000 gives 99. A zero
    // total gives 0. 2^62 of 2^63 gives 50, even though 100 × 2^62 would not fit in 64 bits.
    EXPECT_EQ(db_mbytes_of_bytes((u64{5} << 20) - 1), 4u);
    EXPECT_EQ(db_percent_of_bytes(999, 1000), 99u);
    EXPECT_EQ(db_percent_of_bytes(1, 0), 0u);
    EXPECT_EQ(db_percent_of_bytes(u64{1} << 62, u64{1} << 63), 50u);
}

TEST_F(DrivePathLookUps, FreeSpaceOfAnUnknownDriveIsZero) {
    // An unknown drive reports 0 minutes free. The added drive's percentage depends on the real
    // file system, so only its range is checked.
    EXPECT_EQ(db_get_free_time(77), 0u);
    addDrive(3);
    EXPECT_GT(db_get_free_percentage(3), 0u);
    EXPECT_LE(db_get_free_percentage(3), 100u);
}

} // namespace
