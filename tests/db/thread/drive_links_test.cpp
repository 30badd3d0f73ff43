// Links a stranger's drive plants where the library makes, writes, reads or deletes files: the
// database folder, the database and its journal files, an analysis folder, the hash list, a
// song or video row's path. Nothing outside the drive is made, written, read into the library
// or deleted, and a file a link names there stays byte for byte as it was.
#include "db/analysis/db_analysis.h"
#include "db/connect/db_connection.h"
#include "db/connect/db_drive_policy.h"
#include "db/connect/db_query.h"
#include "db/records/db_song_read.h"
#include "db/scan/db_scan.h"
#include "db/thread/db_thread.h"
#include "drive_env.h"
#include "support/plants.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <sys/sysmacros.h>

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

constexpr u32 kDrive = 3;

class DriveLinks : public dbtest::DriveEnv {
  protected:
    void SetUp() override {
        DriveEnv::SetUp();
        addDrive(kDrive);
        root = rootOf(kDrive);
        outside = dir.path() / "outside";
        fs::create_directories(outside);
        std::ofstream(outside / "keep.bin", std::ios::binary) << std::string(4096, 'k');
        before = state();
    }

    // Every file under the outside folder with its bytes, each folder with its time (a file
    // made and deleted again inside changes it).
    std::map<std::string, std::string> state() const {
        std::map<std::string, std::string> s;
        const auto stamp = [](const fs::path &p) {
            struct stat st {};
            lstat(p.c_str(), &st);
            return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        };
        s["."] = stamp(outside);
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(outside)) {
            std::ifstream in(e.path(), std::ios::binary);
            s[e.path().lexically_relative(outside).string()] =
                e.is_directory() ? stamp(e.path()) : std::string(std::istreambuf_iterator<char>(in), {});
        }
        return s;
    }
    void expectOutsideUnchanged() const { EXPECT_EQ(state(), before) << "something outside the drive changed"; }

    // Replaces the drive's database folder with a link to the outside folder, which holds a
    // database, a hash list, analysis files and a reserve file of its own.
    void linkDatabaseFolder() {
        fs::copy(root / "Quilo4_Database", outside / "db", fs::copy_options::recursive);
        fs::remove_all(root / "Quilo4_Database");
        fs::create_directories(outside / "db" / "analysis" / "01");
        std::ofstream(outside / "db" / "analysis" / "01" / "23456789abcdef0123456789abcdef.sar") << "result";
        std::ofstream(outside / "db" / "hashes.dat") << "Hash Helper v1\n";
        std::ofstream(outside / "db" / "db_reserved_space") << "reserve";
        fs::create_directory_symlink(outside / "db", root / "Quilo4_Database");
        before = state();
    }

    fs::path root, outside;
    std::map<std::string, std::string> before;
};

TEST_F(DriveLinks, ADatabaseFolderThatIsALinkGetsNothingMadeWrittenOrDeleted) {
    linkDatabaseFolder();
    const std::string ddb = ddbOf(kDrive);
    dbtest::Output out;
    EXPECT_FALSE(db_create_device_folders(root.c_str()));
    EXPECT_EQ(db_ddb_check(ddb.c_str(), kDrive), DB_DDB_SKIP);
    sqlite3 *con = nullptr;
    EXPECT_EQ(db_open_connection(ddb.c_str(), &con), DBRC_FILE_IO_ERROR);
    EXPECT_EQ(con, nullptr);
    EXPECT_FALSE(db_write_reserve_file(root.c_str()));
    db_analysis_process_hash_helper(kDrive);
    EXPECT_EQ(db_delete_analysis_info_and_files(kDrive, "0123456789abcdef0123456789abcdef"), DBRC_FILE_IO_ERROR);
    db_clear_dev_body(kDrive, true);
    EXPECT_NE(out.text().find("Quilo4_Database on the drive at " + root.string() + " is refused: it is a symbolic link"),
              std::string::npos)
        << out.text();
    expectOutsideUnchanged();
    // The drive's own folders are made; the link stays as it was.
    EXPECT_TRUE(fs::is_directory(root / "Quilo4_Playlists"));
    EXPECT_TRUE(fs::is_symlink(root / "Quilo4_Database"));
}

// The drive swaps its database folder with a link off the drive (renameat2 RENAME_EXCHANGE, in a
// loop) while the set-up makes its folders: whichever the name holds, nothing is made off it.
TEST_F(DriveLinks, AFolderSwappedWithALinkWhileTheFoldersAreMadeGetsNothingMadeOffTheDrive) {
    fs::create_directories(root / "Quilo4_Database");
    fs::create_directory_symlink(outside, root / "Swap");
    before = state();
    const std::string real = (root / "Quilo4_Database").string();
    const std::string swap = (root / "Swap").string();
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        while (!stop.load())
            if (syscall(SYS_renameat2, AT_FDCWD, real.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0)
                swaps.fetch_add(1);
    });
    int made = 0;
    {
        dbtest::Output out;
        // A run of makes, each with the analysis folder missing again where the real folder is.
        for (int i = 0; i < 300 || swaps.load() < 100; ++i) {
            made += db_create_device_folders(root.c_str()) ? 1 : 0;
            for (const std::string &name : {real, swap}) {
                struct stat st {};
                if (lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) rmdir((name + "/analysis").c_str());
            }
        }
    }
    stop.store(true);
    swapper.join();
    EXPECT_GT(made, 0) << "the folders were never made while the real folder held its name";
    expectOutsideUnchanged();
}

// The database, its journal, its log and its shared-memory file as links to files of the unit:
// none is opened through the link, whatever the connection writes.
TEST_F(DriveLinks, DatabaseFilesThatAreLinksAreNeverWrittenThrough) {
    const std::string ddb = ddbOf(kDrive);
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        SCOPED_TRACE(suffix);
        std::ofstream(outside / (std::string("journal") + suffix), std::ios::binary) << std::string(8192, 'j');
        fs::create_symlink(outside / (std::string("journal") + suffix), ddb + suffix);
        before = state();
        for (const char *mode : {"PRAGMA journal_mode=WAL;", "PRAGMA journal_mode=DELETE;"}) {
            dbtest::Output quiet;
            sqlite3 *con = nullptr;
            if (db_open_connection(ddb.c_str(), &con) == DBRC_OK) {
                db_run_query_on_con(con, mode, nullptr, false);
                db_run_query_on_con(con, "INSERT INTO Videos (id, file_path) VALUES (NULL, '/v.avi');", nullptr, false);
            }
            db_close_connection(con);
        }
        expectOutsideUnchanged();
        fs::remove(ddb + suffix);
    }
    // The database itself a link to the local database.
    const std::string local = ldbPath();
    std::ifstream in(local, std::ios::binary);
    const std::string localBefore(std::istreambuf_iterator<char>(in), {});
    fs::remove(ddb);
    fs::create_symlink(local, ddb);
    dbtest::Output quiet;
    sqlite3 *con = nullptr;
    EXPECT_NE(db_open_connection(ddb.c_str(), &con), DBRC_OK);
    db_close_connection(con);
    EXPECT_NE(db_run_query(ddb.c_str(), "DELETE FROM Songs;", root.c_str(), false), DBRC_OK);
    EXPECT_EQ(db_ddb_check(ddb.c_str(), kDrive), DB_DDB_SKIP);
    std::ifstream again(local, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), localBefore);
}

// A named pipe or a device node in the place of the drive database or one of its side files is
// never opened (a pipe would hold the library for good, a device feed it what it holds): the
// check on arrival leaves the database alone, or keeps it aside with what stands beside it, and
// a connection to it is refused; the plant is still what it was.
TEST_F(DriveLinks, APipeOrADeviceNodeInADatabaseFilesPlaceIsNeverOpened) {
    const std::string ddb = ddbOf(kDrive);
    const std::pair<const char *, mode_t> kinds[] = {{"pipe", S_IFIFO}, {"device node", S_IFCHR}};
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        for (const auto &[kind, type] : kinds) {
            SCOPED_TRACE(std::string(kind) + " as the database" + suffix);
            fs::remove_all(root / "Quilo4_Database");
            fs::create_directories(root / "Quilo4_Database");
            {
                dbtest::Output quiet;
                ASSERT_EQ(db_ddb_schema_create(ddb.c_str(), root.c_str()), DBRC_OK);
            }
            const std::string planted = ddb + suffix;
            fs::remove(planted);
            if (mknod(planted.c_str(), type | 0644, type == S_IFCHR ? makedev(1, 5) : 0) != 0) {
                EXPECT_EQ(errno, EPERM) << "device nodes need root";
                continue;
            }
            dbtest::Output out;
            EXPECT_TRUE(orvtest::endsWithoutWaiting(
                [&] {
                    sqlite3 *con = nullptr;
                    if (db_open_connection(ddb.c_str(), &con) == DBRC_OK)
                        db_run_query_on_con(con, "SELECT count(*) FROM Songs;", nullptr, false);
                    db_close_connection(con);
                    db_ddb_check(ddb.c_str(), kDrive);
                },
                planted));
            // The plant is where it stood, or kept aside with the database it stood beside.
            int plants = 0;
            for (const fs::directory_entry &e : fs::directory_iterator(root / "Quilo4_Database")) {
                struct stat st {};
                if (lstat(e.path().c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type) ++plants;
            }
            EXPECT_EQ(plants, 1) << out.text();
            EXPECT_NE(out.text().find("regular file"), std::string::npos) << out.text();
        }
    }
}

// An analysis folder that is a link: the song's analysis is not read from it, not taken over,
// and the files it reaches are not deleted.
TEST_F(DriveLinks, AnAnalysisFolderThatIsALinkIsNeitherReadNorEmptied) {
    const std::string hash = dbtest::kHash;
    fs::create_directories(outside / "01");
    for (const char *ext : {".sar", ".sek", ".wfv"})
        std::ofstream(outside / "01" / (hash.substr(2) + ext)) << "analysis of the unit's own";
    fs::create_directories(root / "Quilo4_Database" / "analysis");
    fs::create_directory_symlink(outside / "01", root / "Quilo4_Database" / "analysis" / "01");
    before = state();
    dbtest::SongRow song(1, "/Music/a.mp3");
    song.hash = hash;
    addSong(kDrive, song);
    addAnalysis(kDrive, hash);
    dbtest::Output quiet;
    EXPECT_EQ(db_get_analysis_rec(db_make_unique_id(1, kDrive)), nullptr);
    songanalysis_struct *sa = songanalysis_new(SONGANALYSIS_QUALITY_LOW, SONGANALYSIS_MODE_ONLINE, 1, 0, 0);
    EXPECT_FALSE(db_apply_analysis_files(sa, db_make_unique_id(1, kDrive), hash.c_str(), root.c_str()));
    songanalysis_destroy(sa);
    EXPECT_EQ(db_delete_analysis_info_and_files(kDrive, hash.c_str()), DBRC_OK);
    expectOutsideUnchanged();
}

// A hash list that is a pipe, a link to a device or to a file elsewhere is not read: the set-up
// does not wait on it, and nothing is deleted.
TEST_F(DriveLinks, AHashListThatIsNoRegularFileIsLeftAlone) {
    const fs::path list = root / "Quilo4_Database" / "hashes.dat";
    std::ofstream(outside / "hashes.dat") << "Hash Helper v1\n";
    before = state();
    for (const std::string kind : {"pipe", "device", "link"}) {
        SCOPED_TRACE(kind);
        if (kind == "pipe") ASSERT_EQ(mkfifo(list.c_str(), 0644), 0);
        if (kind == "device") fs::create_symlink("/dev/zero", list);
        if (kind == "link") fs::create_symlink(outside / "hashes.dat", list);
        dbtest::Output quiet;
        db_analysis_process_hash_helper(kDrive);
        EXPECT_TRUE(fs::exists(fs::symlink_status(list)));
        fs::remove(list);
        expectOutsideUnchanged();
    }
}

TEST_F(DriveLinks, AVideoThatNamesNoFileOnTheDriveIsNotLinkedToThePlayer) {
    fs::create_directory_symlink(outside, root / "Out");
    std::ofstream(outside / "movie.avi") << "movie";
    fs::create_directories(root / "Videos");
    std::ofstream(root / "Videos" / "clip.avi") << "clip";
    ASSERT_EQ(dbtest::Connection(ldbPath()).exec(
                  "INSERT INTO Videos (id, file_path) VALUES (" + std::to_string(db_make_unique_id(1, kDrive)) +
                  ", '/Out/movie.avi'), (" + std::to_string(db_make_unique_id(2, kDrive)) + ", '/Videos/clip.avi');"),
              SQLITE_OK);
    dbtest::Output quiet;
    EXPECT_EQ(db_set_movie_path(db_make_unique_id(1, kDrive)), -1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(appDir()) / "video_link.slink")));
    EXPECT_EQ(db_set_movie_path(db_make_unique_id(2, kDrive)), 0);
    EXPECT_EQ(fs::read_symlink(fs::path(appDir()) / "video_link.slink"), root / "Videos" / "clip.avi");
}

// A session reported after its drive was pulled (the library let the drive go) is not written
// into that drive's database; one on a drive in use is.
TEST_F(DriveLinks, NoSessionIsRecordedOnADriveTheLibraryLetGo) {
    const std::string take = (root / "Quilo4_Sessions" / "take.wav").string();
    fs::create_directories(root / "Quilo4_Sessions");
    std::ofstream(take, std::ios::binary) << std::string(1000, '\0');
    for (const int status : {0, 1, 5}) {
        SCOPED_TRACE(status);
        ASSERT_EQ(dbtest::Connection(ldbPath()).exec("UPDATE Devices SET status=" + std::to_string(status) +
                                                     " WHERE id=" + std::to_string(kDrive) + ";"),
                  SQLITE_OK);
        dbRtnCode stored;
        {
            dbtest::Output quiet;
            stored = db_store_session_rec(take.c_str(), kDrive);
        }
        EXPECT_EQ(stored == DBRC_OK, status == 5) << stored;
        EXPECT_EQ(onDrive(kDrive, "SELECT count(*) FROM Songs WHERE session = 1;"), V{status == 5 ? "1" : "0"});
    }
}

// What a drive connection lets run: no view of the database's author, a schema that cannot be
// written, and no statement longer than the bound (shortened here).
TEST_F(DriveLinks, DriveConnectionsRunNothingOfTheAuthorsAndNothingForEver) {
    const std::string ddb = ddbOf(kDrive);
    ASSERT_EQ(dbtest::Connection(ddb).exec("CREATE VIEW Everything AS SELECT * FROM Songs;"), SQLITE_OK);
    dbtest::Output quiet;
    sqlite3 *con = nullptr;
    ASSERT_EQ(db_open_connection(ddb.c_str(), &con), DBRC_OK);
    DbList *list = db_get_query_list_on_connection(con, "SELECT count(*) FROM Everything;");
    EXPECT_EQ(list->rows, 0) << "a view of the drive's author was used";
    db_free_list(list);
    EXPECT_NE(db_run_query_on_con(con, "PRAGMA writable_schema=ON; DELETE FROM sqlite_master;", nullptr, false),
              DBRC_OK);
    db_detail::setDriveStatementMs(200);
    EXPECT_EQ(db_run_query_on_con(con,
                                  "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                  "SELECT count(*) FROM c;",
                                  nullptr, false),
              DBRC_INTERRUPTED);
    db_detail::setDriveStatementMs(db_detail::kDriveStatementMs);
    // Ordinary statements still run on it afterwards.
    u32 songs = 99;
    EXPECT_EQ(db_read_u32_on_con(con, "SELECT count(*) FROM Songs;", &songs), DBRC_OK);
    EXPECT_EQ(songs, 0u);
    db_close_connection(con);
    EXPECT_EQ(dbtest::Connection(ddb).column("SELECT count(*) FROM sqlite_master WHERE name = 'Songs';"), V{"1"});
}

} // namespace
