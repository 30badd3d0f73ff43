// SQLite's side files on a drive: what a drive connection lets SQLite open, delete and look at,
// and what the drive database's check does with a journal left by a crash of the unit and with
// one whose tail names a super-journal (a file SQLite would delete while rolling it back).
#include "db/connect/db_drive_journal.h"
#include "db/connect/db_drive_vfs.h"
#include "db/schema/db_schema.h"
#include "db/library_env.h"

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using dbtest::Output;

constexpr char kSecret[] = "the unit's own file\n";

class DriveSideFiles : public dbtest::LibraryEnv {
  protected:
    void SetUp() override {
        LibraryEnv::SetUp();
        fs::create_directories(folder());
        fs::create_directories(outside());
        writeText(secret(), kSecret);
        Output quiet;
        ASSERT_EQ(db_ddb_schema_create(ddb().c_str(), root().c_str()), DBRC_OK);
    }
    fs::path root() const { return dir.path() / "drive"; }
    fs::path folder() const { return root() / "Quilo4_Database"; }
    fs::path outside() const { return dir.path() / "outside"; }
    std::string secret() const { return (outside() / "secret.txt").string(); }
    std::string ddb() const { return (folder() / "Korvel_DJ_DB.db").string(); }
    static void writeText(const std::string &path, const std::string &text) {
        orvtest::writeFileBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
    }
    static std::string readText(const std::string &path) {
        const std::vector<unsigned char> bytes = orvtest::readFileBytes(path);
        return std::string(bytes.begin(), bytes.end());
    }

    // The unit's power lost in the middle of a transaction on the drive database: the journal
    // is hot and the database already holds some of the transaction's pages.
    void crashMidTransaction() const {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            sqlite3 *con = nullptr;
            const int rc = sqlite3_open(ddb().c_str(), &con) == SQLITE_OK
                               ? sqlite3_exec(con,
                                              "PRAGMA journal_mode=DELETE; PRAGMA cache_size=10; BEGIN;"
                                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                              "WHERE i < 400) INSERT INTO Videos (id, file_path) "
                                              "SELECT i, '/v' || i || hex(zeroblob(500)) FROM n;",
                                              nullptr, nullptr, nullptr)
                               : SQLITE_ERROR;
            _exit(rc == SQLITE_OK ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_TRUE(fs::exists(ddb() + "-journal"));
    }

    // Appends to the journal the record that names a super-journal: the lock-byte page's
    // number, the name, its length and checksum (big-endian) and the journal magic.
    void nameSuperJournal(const std::string &name) const {
        std::vector<unsigned char> bytes = orvtest::readFileBytes(ddb() + "-journal");
        const auto be32 = [&](u32 v) {
            for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(v >> shift));
        };
        be32(0x40000000u / 4096 + 1);
        u32 sum = 0;
        for (const char c : name) {
            bytes.push_back(static_cast<unsigned char>(c));
            sum += static_cast<u32>(static_cast<signed char>(c));
        }
        be32(static_cast<u32>(name.size()));
        be32(sum);
        bytes.insert(bytes.end(), std::begin(db_detail::kJournalMagic), std::end(db_detail::kJournalMagic));
        orvtest::writeFileBytes(ddb() + "-journal", bytes);
    }

    // The check of an arriving drive (as drive 3), its lines in *printed.
    DbDdbCheck checkDrive(std::string *printed) const {
        Output out;
        const DbDdbCheck verdict = db_ddb_check(ddb().c_str(), 3);
        *printed = out.text();
        return verdict;
    }

    u32 videos() const {
        u32 count = 99;
        Output quiet;
        EXPECT_EQ(db_read_u32(ddb().c_str(), "SELECT count(*) FROM Videos;", &count), DBRC_OK);
        return count;
    }
};

// The unit's own crash: the journal is rolled back through the drive connection (whose files
// are confined), and the database is used as it was before the transaction.
TEST_F(DriveSideFiles, TheUnitsOwnJournalIsRolledBack) {
    crashMidTransaction();
    std::string printed;
    const DbDdbCheck verdict = checkDrive(&printed);
    EXPECT_EQ(verdict, DB_DDB_READY);
    EXPECT_EQ(printed.find("refused"), std::string::npos) << printed;
    EXPECT_FALSE(fs::exists(ddb() + "-journal"));
    EXPECT_FALSE(fs::exists(ddb() + ".old-1"));
    EXPECT_EQ(videos(), 0u);
}

// A journal whose tail names a super-journal was not written by the unit: whatever it names
// (a file outside the drive, the local database, a file beside the database) stays as it is,
// and the database with its journal is moved aside with the line saying why and made anew.
TEST_F(DriveSideFiles, AJournalNamingASuperJournalMovesTheDatabaseAside) {
    struct Case {
        const char *what;
        std::string target;
    };
    const Case cases[] = {{"a file outside the drive", secret()},
                          {"the local database", ldbPath()},
                          {"a file beside the database", ddb() + "-mj0A1B2C3D"}};
    int moved = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.target != secret()) writeText(c.target, kSecret);
        if (!fs::exists(ddb())) {
            Output quiet;
            ASSERT_EQ(db_ddb_schema_create(ddb().c_str(), root().c_str()), DBRC_OK);
        }
        crashMidTransaction();
        nameSuperJournal(c.target);
        std::string printed;
        const DbDdbCheck verdict = checkDrive(&printed);
        EXPECT_EQ(verdict, DB_DDB_READY);
        EXPECT_NE(printed.find("The device database was left by another writer: its journal names a super-journal"),
                  std::string::npos)
            << printed;
        EXPECT_NE(printed.find("Device database of drive 3 cannot be used"), std::string::npos);
        EXPECT_EQ(printed.find("refused"), std::string::npos) << printed;
        ++moved;
        const std::string aside = ddb() + ".old-" + std::to_string(moved);
        EXPECT_TRUE(fs::exists(aside));
        EXPECT_TRUE(fs::exists(aside + "-journal"));
        EXPECT_EQ(db_get_ddb_version(ddb().c_str()), 45u) << "made anew";
        EXPECT_FALSE(fs::exists(ddb() + "-journal"));
        ASSERT_TRUE(fs::exists(c.target));
        EXPECT_EQ(readText(c.target), kSecret);
    }
}

// What SQLite may do through a drive connection's VFS, name by name, while the connection is
// open: only the database's own side files pass; every other name is refused and left alone.
TEST_F(DriveSideFiles, TheDriveVfsTouchesOnlyTheDatabasesSideFiles) {
    sqlite3 *con = nullptr;
    ASSERT_EQ(db_open_connection(ddb().c_str(), &con), DBRC_OK);
    sqlite3_vfs *vfs = sqlite3_vfs_find(db_detail::driveVfsName());
    ASSERT_NE(vfs, nullptr);
    ASSERT_EQ(sqlite3_db_filename(con, "main"), ddb());
    fs::create_symlink(secret(), ddb() + "-wal");
    writeText((folder() / "other.db").string(), kSecret);
    writeText(ddb() + "-journal", "left by no one");
    writeText(ddb() + "-mj0A1B2C3D", kSecret);

    // name_passes: the name is one of the database's own (looked at and deleted as such);
    // opens: it is opened with these flags.
    struct Case {
        const char *what;
        std::string name;
        int flags;
        bool name_passes;
        bool opens;
    };
    const std::string nul = ddb() + std::string(1, '\0') + "-journal";
    const int journal = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_READWRITE;
    const int super = SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_READONLY;
    const Case cases[] = {
        {"its journal", ddb() + "-journal", journal, true, true},
        {"a file outside", secret(), journal, false, false},
        {"a super-journal outside", secret(), super, false, false},
        {"a super-journal beside it", ddb() + "-mj0A1B2C3D", super, false, false},
        {"its journal reached through ..", (folder() / ".." / "Quilo4_Database" / "Korvel_DJ_DB.db-journal").string(),
         journal, false, false},
        {"a climb out of the folder", (folder() / ".." / ".." / "outside" / "secret.txt").string(), journal, false,
         false},
        {"another database beside it", (folder() / "other.db").string(), SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READWRITE,
         false, false},
        // Read up to its NUL, the name is the database itself, which is no journal.
        {"a journal name cut by a NUL", nul, journal, true, false},
        {"its log, a link to outside", ddb() + "-wal", SQLITE_OPEN_WAL | SQLITE_OPEN_READWRITE, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int exists = -1;
        int access = SQLITE_OK;
        int opened = SQLITE_OK;
        int deleted = SQLITE_OK;
        std::string printed;
        {
            Output out;
            access = vfs->xAccess(vfs, c.name.c_str(), SQLITE_ACCESS_EXISTS, &exists);
            std::vector<char> file(static_cast<std::size_t>(vfs->szOsFile));
            auto *handle = reinterpret_cast<sqlite3_file *>(file.data());
            int out_flags = 0;
            opened = vfs->xOpen(vfs, c.name.c_str(), handle, c.flags, &out_flags);
            if (opened == SQLITE_OK) handle->pMethods->xClose(handle);
            if (!c.name_passes) deleted = vfs->xDelete(vfs, c.name.c_str(), 0);
            printed = out.text();
        }
        EXPECT_EQ(opened == SQLITE_OK, c.opens);
        EXPECT_EQ(access, SQLITE_OK);
        // A name that is not its own is not there for SQLite.
        EXPECT_EQ(exists, c.name_passes ? 1 : 0);
        if (!c.name_passes) {
            EXPECT_NE(deleted, SQLITE_OK);
        }
        EXPECT_EQ(printed.find("refused") == std::string::npos, c.name_passes && c.opens) << printed;
        EXPECT_EQ(readText(secret()), kSecret);
        EXPECT_EQ(readText(ddb() + "-mj0A1B2C3D"), kSecret);
        EXPECT_TRUE(fs::exists(ddb()));
        EXPECT_TRUE(fs::is_symlink(ddb() + "-wal"));
        EXPECT_TRUE(fs::exists(folder() / "other.db"));
    }
    // The database file itself is never deleted through it, and once the connection is closed,
    // even its journal is no longer its to touch.
    int deletedDb = SQLITE_OK;
    int deletedJournal = SQLITE_OK;
    std::string printed;
    {
        Output out;
        deletedDb = vfs->xDelete(vfs, ddb().c_str(), 0);
        db_close_connection(con);
        deletedJournal = vfs->xDelete(vfs, (ddb() + "-journal").c_str(), 0);
        printed = out.text();
    }
    EXPECT_NE(deletedDb, SQLITE_OK);
    EXPECT_NE(deletedJournal, SQLITE_OK);
    EXPECT_TRUE(fs::exists(ddb()));
    EXPECT_TRUE(fs::exists(ddb() + "-journal"));
    EXPECT_NE(printed.find("refused"), std::string::npos);
}

} // namespace
