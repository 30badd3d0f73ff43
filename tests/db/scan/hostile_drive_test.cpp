// Drives whose database a stranger wrote: ids the global ids cannot carry, NULLs, huge texts,
// wrong types, missing tables and columns, triggers, views, virtual tables, paths that leave
// the drive and files that are no regular files. Each goes through the merge alone (a drive
// database the unit finds as it is) and through the set-up a drive gets on arrival (folders,
// database check, scan, merge), then through a second arrival with a new song. Whatever the
// drive holds, the local database gets only ids of the drive's range, bounded texts and paths
// that stay on the drive; the drive's own songs appear; a new song lands; and nothing outside
// the drive changes.
#include "db/drives/db_devices.h"
#include "db/drives/db_load.h"
#include "db/text/db_text_bound.h"
#include "db/scan/db_scan.h"
#include "drive_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

constexpr u32 kDrive = 2;

class HostileDrive : public dbtest::DriveEnv {
  public:
    // What a case plants, on the drive and in its database.
    void song(const std::string &rel) const {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << std::string(3000, '\0');
    }
    void drive(const std::string &sql) const {
        ASSERT_EQ(dbtest::Connection(ddbOf(kDrive)).exec(sql), SQLITE_OK) << sql;
    }
    fs::path root, outside;

  protected:
    void SetUp() override {
        DriveEnv::SetUp();
        addDrive(kDrive);
        root = rootOf(kDrive);
        outside = dir.path() / "outside";
        fs::create_directories(outside);
        std::ofstream(outside / "secret.mp3", std::ios::binary) << std::string(3000, 's');
        std::ofstream(outside / "list.m3u", std::ios::binary) << "/Music/a.mp3\n";
        std::ofstream(outside / "movie.avi", std::ios::binary) << "movie";
        song("Music/a.mp3");
        song("Music/b.mp3");
        // The drive as the unit left it: both songs listed in its database.
        ASSERT_EQ(arrive(), DBRC_OK);
        ASSERT_EQ(localPaths(), (V{"/Music/a.mp3", "/Music/b.mp3"}));
        forgetLocally();
    }

    // The drive's rows gone from the local database, as on a unit that never saw the drive.
    void forgetLocally() const {
        dbtest::Output quiet;
        ASSERT_EQ(db_clean_ldb_st(kDrive), DBRC_OK);
    }

    // The set-up of the drive's set-up thread, on the calling thread: folders, the database's
    // check (made anew when it asks for it), the scan and the merge of the new entries.
    dbRtnCode arrive() {
        dbtest::Output capture;
        dbtest::QuietStderr quiet;
        DbDevRec *dr = db_get_ldb_dev_rec(kDrive);
        if (dr == nullptr) return DBRC_DB_ERROR;
        dr->deviceID = kDrive;
        dbRtnCode result = DBRC_FILE_IO_ERROR;
        const std::string ddb = ddbOf(kDrive);
        if (db_create_device_folders(dr->root_folder)) {
            switch (db_ddb_check(ddb.c_str(), kDrive)) {
            case DB_DDB_READY:
                result = DBRC_OK;
                break;
            case DB_DDB_CREATE:
                result = db_create_ddb(ddb.c_str(), dr, nullptr);
                break;
            case DB_DDB_SKIP:
                break;
            }
            if (result == DBRC_OK) result = db_setup_ddb(ddb.c_str(), dr, nullptr, nullptr);
            if (result == DBRC_OK) result = db_load_device(kDrive, true);
        }
        db_free_dev_rec(dr);
        log += capture.text();
        return result;
    }

    dbRtnCode mergeAlone() {
        dbtest::Output capture;
        const dbRtnCode result = db_load_device(kDrive, false);
        log += capture.text();
        return result;
    }

    V localPaths() const { return onLocal("SELECT file_path FROM Songs ORDER BY file_path;"); }

    // What no drive may put into the local database.
    void expectCarried(const std::string &when) const {
        SCOPED_TRACE(when);
        const std::string lo = std::to_string(db_device_id_floor(kDrive));
        const std::string hi = std::to_string(db_device_id_ceiling(kDrive));
        for (const char *table : {"Songs", "Videos", "Playlists"}) {
            const std::string key = std::string(table) == "Songs" ? "songid" : "id";
            EXPECT_EQ(onLocal(std::string("SELECT count(*) FROM ") + table + " WHERE " + key + " <= " + lo +
                              " OR " + key + " >= " + hi + ";"),
                      V{"0"})
                << table << " rows outside the drive's ids";
        }
        EXPECT_EQ(
            onLocal("SELECT count(*) FROM Songs WHERE typeof(file_path) != 'text' OR file_path NOT LIKE '/%' "
                    "OR instr(file_path || '/', '/../') > 0;"),
            V{"0"});
        EXPECT_EQ(onLocal("SELECT count(*) FROM Videos WHERE instr(file_path || '/', '/../') > 0;"), V{"0"});
        // Every byte of a path counts: none holds a control byte, none ends in a climb.
        for (const std::string &hex :
             onLocal("SELECT hex(file_path) FROM Songs UNION ALL SELECT hex(file_path) "
                     "FROM Videos UNION ALL SELECT hex(file_path) FROM Playlists;")) {
            std::string path;
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
                path += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            EXPECT_FALSE(std::any_of(path.begin(), path.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
            })) << hex;
            EXPECT_FALSE(path.ends_with("/..")) << path;
        }
        EXPECT_EQ(onLocal("SELECT count(*) FROM Playlists WHERE instr(file_path || '/', '/../') > 0;"),
                  V{"0"});
        for (const char *column : {"title", "artist", "album", "genre", "comments"})
            EXPECT_EQ(onLocal(std::string("SELECT ifnull(max(length(CAST(") + column +
                              " AS BLOB))), 0) <= 255 FROM Songs;"),
                      V{"1"})
                << column;
        EXPECT_EQ(onLocal("SELECT ifnull(max(length(CAST(title AS BLOB))), 0) <= 255 FROM Playlists;"),
                  V{"1"});
    }

    // Every file outside the drive with its bytes, and the folder's own time.
    std::map<std::string, std::string> outsideState() const {
        std::map<std::string, std::string> state;
        struct stat st {};
        lstat(outside.c_str(), &st);
        state["."] = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(outside)) {
            std::ifstream in(e.path(), std::ios::binary);
            state[e.path().lexically_relative(outside).string()] =
                e.is_regular_file() ? std::string(std::istreambuf_iterator<char>(in), {}) : "<folder>";
        }
        return state;
    }

    std::string log;
};

struct Case {
    const char *name;
    std::function<void(HostileDrive &)> plant;
    const char *line; // the line the refusal leaves in the log
    V songs;          // the local songs after the first arrival
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

const V kBoth{"/Music/a.mp3", "/Music/b.mp3"};
const std::string kSpin =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

const Case kCases[] = {
    {"a song id above the 22 bits",
     [](HostileDrive &d) { d.drive("UPDATE Songs SET songid=4194305 WHERE file_path='/Music/b.mp3';"); },
     "1 song rows of the drive database have an id outside 1..4194303 and are dropped", kBoth},
    {"negative and zero ids",
     [](HostileDrive &d) {
         d.drive("UPDATE Songs SET songid=-5 WHERE file_path='/Music/a.mp3'; UPDATE Songs SET songid=0 WHERE "
                 "file_path='/Music/b.mp3';");
     },
     "2 song rows of the drive database have an id outside 1..4194303 and are dropped", kBoth},
    {"a song id at the top of the range",
     [](HostileDrive &d) { d.drive("UPDATE Songs SET songid=4194303 WHERE file_path='/Music/b.mp3';"); }, "",
     kBoth},
    {"NULLs",
     [](HostileDrive &d) {
         d.drive("UPDATE Songs SET title=NULL, artist=NULL, album=NULL, genre=NULL, comments=NULL, bpm=NULL, "
                 "bpm_tapped=NULL, track_num=NULL, playtime=NULL, session=NULL, analysis_hash=NULL WHERE "
                 "file_path='/Music/a.mp3'; INSERT INTO Songs (songid, file_path, is_bad, regen_confirm) "
                 "VALUES (9, "
                 "NULL, 0, 1); INSERT INTO Videos (id, file_path, regen) VALUES (1, NULL, 1); INSERT INTO "
                 "Playlists "
                 "(id, file_path, title) VALUES (1, NULL, NULL);");
     },
     "Dropped a song row whose path names no file on the drive", kBoth},
    {"huge texts",
     [](HostileDrive &d) {
         d.drive(
             "UPDATE Songs SET title=replace(hex(zeroblob(5000000)), '00', 'Tt'), "
             "artist=replace(hex(zeroblob("
             "500000)), '00', 'éé'), comments=replace(hex(zeroblob(500000)), '00', '€') WHERE "
             "file_path='/Music/a.mp3'; INSERT INTO Playlists (id, file_path, title, regen_confirm, songs, "
             "devices) VALUES (3, '', replace(hex(zeroblob(500000)), '00', 'p'), 1, zeroblob(4), "
             "zeroblob(2));");
     },
     "", kBoth},
    {"wrong types",
     [](HostileDrive &d) {
         d.drive("UPDATE Songs SET title=x'00ff80c3', artist=42, bpm='fast', bpm_tapped=x'0102', "
                 "track_num=x'01', "
                 "playtime='long', session='x', bpm_type=2.5, file_modified='then' WHERE "
                 "file_path='/Music/a.mp3'; "
                 "INSERT INTO Songs (songid, file_path, is_bad, regen_confirm) VALUES (11, 5, 0, 1), (12, "
                 "x'2f', 0, "
                 "1); INSERT INTO Videos (id, file_path, regen) VALUES (2, 7, 1);");
     },
     "Dropped a song row whose path names no file on the drive", kBoth},
    {"no Songs table", [](HostileDrive &d) { d.drive("DROP TABLE Songs;"); },
     "The device database lacks table Songs", kBoth},
    {"a column missing", [](HostileDrive &d) { d.drive("ALTER TABLE Songs DROP COLUMN comments;"); },
     "The device database lacks column Songs.comments", kBoth},
    {"song ids that are no integer key",
     [](HostileDrive &d) {
         d.drive("ALTER TABLE Songs RENAME TO Old; CREATE TABLE Songs AS SELECT * FROM Old; DROP TABLE Old; "
                 "INSERT "
                 "INTO Songs (songid, file_path, title, is_bad, regen_confirm) VALUES ('abc', "
                 "'/Music/a.mp3', 't', 0, "
                 "1), (1, '/Music/b.mp3', 'dup', 0, 1);");
     },
     "Songs.songid is not its integer primary key", kBoth},
    {"triggers",
     [](HostileDrive &d) {
         d.drive("CREATE TABLE Pwned (x); CREATE TRIGGER mark AFTER UPDATE ON Songs BEGIN INSERT INTO Pwned "
                 "VALUES "
                 "(1); END; CREATE TRIGGER spin AFTER INSERT ON Songs BEGIN SELECT (" +
                 kSpin + "); END; CREATE TRIGGER spin2 AFTER DELETE ON Songs BEGIN SELECT (" + kSpin +
                 "); END;");
     },
     "The device database holds a trigger", kBoth},
    {"a view in place of Songs",
     [](HostileDrive &d) {
         d.drive("ALTER TABLE Songs RENAME TO Real; CREATE VIEW Songs AS " + kSpin + ";");
     },
     "The device database holds a view Songs", kBoth},
    {"a virtual table", [](HostileDrive &d) { d.drive("CREATE VIRTUAL TABLE Junk USING fts4(x);"); },
     "The device database holds a virtual table Junk", kBoth},
    {"paths off the drive",
     [](HostileDrive &d) {
         fs::create_directory_symlink(d.outside, d.root / "LinkOut");
         d.drive(
             "INSERT INTO Songs (songid, file_path, title, is_bad, regen_confirm) VALUES (20, "
             "'/../outside/secret.mp3', 's', 0, 1), (21, '/../../../../../../dev/zero', 'z', 0, 1), (22, "
             "'/LinkOut/secret.mp3', 'l', 0, 1), (23, '/Music/..', 'u', 0, 1); INSERT INTO Playlists (id, "
             "file_path, title, regen_confirm, songs, devices) VALUES (1, '/../../../etc/passwd', 'p', 1, "
             "zeroblob(4), zeroblob(2)), (2, '/LinkOut/list.m3u', 'l', 1, zeroblob(4), zeroblob(2)); INSERT "
             "INTO "
             "Videos (id, file_path, modified, regen) VALUES (1, '/../outside/movie.avi', 0, 1), (2, "
             "'/LinkOut/movie.avi', 0, 1);");
     },
     "Dropped a song row whose path names no file on the drive: /../outside/secret.mp3", kBoth},
    {"an index on an expression",
     [](HostileDrive &d) {
         d.drive("CREATE INDEX boom ON Songs (length(hex(zeroblob(3000000 + regen_confirm * 0))));");
     },
     "The device database holds an index boom the unit did not make", kBoth},
    {"a partial index",
     [](HostileDrive &d) { d.drive("CREATE INDEX part ON Songs (title) WHERE regen_confirm = 1;"); },
     "The device database holds an index part the unit did not make", kBoth},
    {"a NUL or a control byte in a path",
     [](HostileDrive &d) {
         d.drive(
             "INSERT INTO Songs (songid, file_path, title, is_bad, regen_confirm) VALUES (24, '/..' || "
             "char(0) || "
             "'/x', 'nul', 0, 1), (25, '/Music/a.mp3' || char(0) || 'x', 'nul2', 0, 1), (26, '/Music/a' || "
             "char(10) || '.mp3', 'line', 0, 1); INSERT INTO Videos (id, file_path, modified, regen) VALUES "
             "(3, "
             "'/..' || char(0) || '/movie.avi', 0, 1); INSERT INTO Playlists (id, file_path, title, "
             "regen_confirm, songs, devices) VALUES (4, '/..' || char(0) || '/list.m3u', 'n', 1, "
             "zeroblob(4), "
             "zeroblob(2));");
     },
     "Dropped a song row whose path names no file on the drive: /..?/x", kBoth},
    {"a text longer than a drive reads",
     [](HostileDrive &d) {
         d.drive("UPDATE Songs SET title = hex(zeroblob(8500000)) WHERE file_path='/Music/b.mp3';");
     },
     "DB: Dropped a song row holding a value longer than 16777216 bytes: id ", kBoth},
    {"a song list longer than a drive reads",
     [](HostileDrive &d) {
         d.drive("INSERT INTO Playlists (id, file_path, title, regen_confirm, songs, devices) VALUES (5, "
                 "'/Music/list.m3u', 'big', 1, zeroblob(17000000), zeroblob(8500000));");
     },
     "DB: Dropped a playlist row holding a value longer than 16777216 bytes: id 5", kBoth},
    {"songs that are no regular files",
     [](HostileDrive &d) {
         fs::remove(d.root / "Music" / "a.mp3");
         fs::create_symlink(d.outside / "secret.mp3", d.root / "Music" / "a.mp3");
         ASSERT_EQ(mkfifo((d.root / "Music" / "pipe.mp3").c_str(), 0644), 0);
         d.drive("INSERT INTO Songs (songid, file_path, title, is_bad, regen_confirm) VALUES (30, "
                 "'/Music/pipe.mp3', 'p', 0, 1);");
     },
     "Dropped a song row whose path names no file on the drive: /Music/pipe.mp3", V{"/Music/b.mp3"}},
};

class HostileLayout : public HostileDrive, public testing::WithParamInterface<Case> {};

TEST_P(HostileLayout, MergesOnlyWhatTheDriveCanCarry) {
    const Case &c = GetParam();
    c.plant(*this);
    const auto outsideBefore = outsideState();

    // The merge alone, as for a drive database found as it is: whatever it returns, only what
    // the drive can carry comes through.
    log.clear();
    mergeAlone();
    expectCarried("merge alone");
    forgetLocally();

    log.clear();
    EXPECT_EQ(arrive(), DBRC_OK) << log;
    expectCarried("first arrival");
    EXPECT_EQ(localPaths(), c.songs) << log;
    EXPECT_NE(log.find(c.line), std::string::npos) << "no line \"" << c.line << "\" in:\n" << log;

    // A new song keeps landing.
    song("Music/c.mp3");
    log.clear();
    EXPECT_EQ(arrive(), DBRC_OK) << log;
    expectCarried("second arrival");
    V withNew = c.songs;
    withNew.push_back("/Music/c.mp3");
    std::sort(withNew.begin(), withNew.end());
    EXPECT_EQ(localPaths(), withNew) << log;
    EXPECT_EQ(onLocal("SELECT count(*) FROM Videos;"), V{"0"});
    EXPECT_EQ(outsideState(), outsideBefore) << "a file outside the drive changed";
}

std::string caseName(const testing::TestParamInfo<Case> &info) {
    std::string name;
    for (const char *c = info.param.name; *c != '\0'; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Drives, HostileLayout, testing::ValuesIn(kCases), caseName);

// A row holding a value longer than a drive connection reads is left out of a merge that finds the
// database as it is, with its line, and the drive's other rows merge.
TEST_F(HostileDrive, ARowTooLongToReadIsLeftOutOfTheMergeAndTheRestMerges) {
    drive("UPDATE Songs SET title = hex(zeroblob(8500000)) WHERE file_path = '/Music/b.mp3'; INSERT INTO "
          "Videos (id, "
          "file_path, modified, regen) VALUES (1, '/Music/v.avi', 0, 1), (2, '/Music/w.avi', 0, 1); UPDATE "
          "Videos "
          "SET file_path = '/Music/' || hex(zeroblob(8400000)) WHERE id = 1;");
    const std::string b = onDrive(kDrive, "SELECT songid FROM Songs WHERE file_path = '/Music/b.mp3';").at(0);
    log.clear();
    EXPECT_EQ(mergeAlone(), DBRC_OK) << log;
    EXPECT_EQ(localPaths(), V{"/Music/a.mp3"}) << log;
    EXPECT_EQ(onLocal("SELECT file_path FROM Videos;"), V{"/Music/w.avi"}) << log;
    EXPECT_NE(log.find("DB: song row " + b +
                       " of drive 2 holds a value longer than 16777216 bytes and is not merged\n"),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find("DB: video row 1 of drive 2 holds a value longer than 16777216 bytes and is not merged\n"),
        std::string::npos)
        << log;
}

// A trigger never runs, in whatever the library does with the drive's database: the statements
// that would fire it (the scan's inserts and updates, the cursors, the merge) leave its table
// empty and end.
TEST_F(HostileDrive, ATriggerNeverRuns) {
    drive("CREATE TABLE Pwned (x); CREATE TRIGGER i AFTER INSERT ON Songs BEGIN INSERT INTO Pwned VALUES "
          "(1); END; "
          "CREATE TRIGGER u AFTER UPDATE ON Songs BEGIN INSERT INTO Pwned VALUES (2); END; CREATE TRIGGER d "
          "AFTER "
          "DELETE ON Songs BEGIN INSERT INTO Pwned VALUES (3); END;");
    song("Music/c.mp3");
    {
        // The scan and merge straight on the database, without the check that would move it aside.
        dbtest::Output quiet;
        dbtest::QuietStderr quietErr;
        DbDevRec *dr = db_get_ldb_dev_rec(kDrive);
        ASSERT_NE(dr, nullptr);
        dr->deviceID = kDrive;
        EXPECT_EQ(db_setup_ddb(ddbOf(kDrive).c_str(), dr, nullptr, nullptr), DBRC_OK);
        db_free_dev_rec(dr);
        // With the local database attached the trigger could run: the attach is refused.
        EXPECT_EQ(db_load_device(kDrive, true), DBRC_FILE_IO_ERROR);
    }
    EXPECT_EQ(onDrive(kDrive, "SELECT count(*) FROM Songs;"), V{"3"});
    EXPECT_EQ(onDrive(kDrive, "SELECT count(*) FROM Pwned;"), V{"0"});
}

} // namespace
