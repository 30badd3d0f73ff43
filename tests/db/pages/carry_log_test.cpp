// local.db's old file is read with its write-ahead log: a page its committed frames hold is newer
// than the file's, so rows read from the file's pages (its Songs root damaged) come from there;
// frames of a transaction still open (spilled from a small cache) are not yet the database's, and
// neither is a last commit whose frame a cut left torn (its checksum fails), as SQLite reads it.
#include "db/library_env.h"
#include "db/pages/db_page_map.h"
#include "db/pages/db_page_rows.h"
#include "db/schema/db_schema.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using dbtest::Output;
using V = std::vector<std::string>;

constexpr char kSongRows[] = "SELECT songid || ':' || title || ':' || file_path FROM Songs ORDER BY songid;";

class CarryLog : public dbtest::LibraryEnv {};

TEST_F(CarryLog, CommittedFramesAreReadAndOpenOnesAreNot) {
    setenv("LC_ALL", "en_US.UTF-8", 1);
    const int made = orvtest::runTool({ORV_BINARY_DIR "/tools/genlib", "--ldb", "300", appDir()});
    unsetenv("LC_ALL");
    ASSERT_EQ(made, 0);
    // A writer that stays: the library's connections are not the last, and the log stays.
    dbtest::Connection writer(ldbPath());
    ASSERT_EQ(
        writer.exec(
            "PRAGMA wal_autocheckpoint = 0; UPDATE Songs SET title = upper(title) WHERE songid % 3 = 0;"),
        SQLITE_OK);
    const V committed = writer.column(kSongRows);
    const auto logSize = [&] { return fs::file_size(ldbPath() + "-wal"); };
    const auto before = logSize();
    // Paths are in no index and no trigger's: each leaf is written once, and its frame holds.
    ASSERT_EQ(writer.exec("PRAGMA cache_size = 2; BEGIN; UPDATE Songs SET file_path = upper(file_path);"),
              SQLITE_OK);
    ASSERT_GT(logSize(), before) << "the open transaction spilled frames into the log";

    const std::vector<std::string> root =
        writer.column("SELECT pageno FROM dbstat WHERE name = 'Songs' AND path = '/';");
    ASSERT_EQ(root.size(), 1u);
    const long page = std::stol(root[0]);
    const long size = std::stol(writer.column("PRAGMA page_size;").at(0));
    const std::string noise(static_cast<std::size_t>(size), '\x5A');
    const int fd = open(ldbPath().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, noise.data(), noise.size(), (page - 1) * size), size);
    close(fd);
    {
        const dbtest::Connection reader(ldbPath());
        ASSERT_NE(reader.exec("SELECT count(*) FROM Songs NOT INDEXED;"), SQLITE_OK)
            << "the damaged root is the one the log leaves in place";
    }
    {
        Output out;
        ASSERT_EQ(db_check_ldb_version(), DBRC_OK);
        EXPECT_NE(out.text().find("DB: Kept from the old local database: Songs 300 (part)"),
                  std::string::npos)
            << out.text();
    }
    EXPECT_EQ(writer.exec("ROLLBACK;"), SQLITE_OK);
    EXPECT_EQ(dbtest::Connection(ldbPath()).column(kSongRows), committed);
}

// The values of t's rows as the pages of the file at path and its log give them.
std::vector<std::string> valuesByPages(const std::string &path, u32 root) {
    const db_pages::PageImage image(
        db_pages::ByteSource(open(path.c_str(), O_RDONLY | O_CLOEXEC)),
        db_pages::ByteSource(open((path + "-wal").c_str(), O_RDONLY | O_CLOEXEC)));
    EXPECT_TRUE(image.readable());
    const std::vector<db_pages::TableShape> shapes{
        {"t", {db_pages::columnOf("INTEGER", true), db_pages::columnOf("TEXT", false)}, root}};
    const db_pages::PageMap map(image, shapes);
    std::vector<std::string> values;
    db_pages::readRows(
        image, map, 0, shapes[0], 1 << 20, [](s64) { return false; },
        [&](const db_pages::PageRow &row) {
            values.emplace_back(row.values.at(1).bytes.begin(), row.values.at(1).bytes.end());
            return true;
        });
    return values;
}

TEST_F(CarryLog, ALastCommitLeftTornIsNotTaken) {
    const std::string path = dir.file("t.db");
    dbtest::Connection writer(path);
    ASSERT_EQ(
        writer.exec(
            "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE t (id INTEGER "
            "PRIMARY KEY, v TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
            "i < 300) INSERT INTO t SELECT i, 'first ' || i FROM n; UPDATE t SET v = 'second ' || id;"),
        SQLITE_OK);
    const u32 root = static_cast<u32>(std::stol(writer.column("SELECT rootpage FROM sqlite_master;").at(0)));
    const long pageSize = std::stol(writer.column("PRAGMA page_size;").at(0));
    // As a cut leaves them: the file and its log, the last frame (the commit of the update) torn.
    for (const char *copy : {"torn.db", "oracle.db"}) {
        fs::copy_file(path, dir.file(copy));
        fs::copy_file(path + "-wal", dir.file(copy) + "-wal");
        std::vector<unsigned char> log = orvtest::readFileBytes(dir.file(copy) + "-wal");
        ASSERT_GT(log.size(), static_cast<std::size_t>(pageSize));
        log[log.size() - static_cast<std::size_t>(pageSize) / 2] ^= 0x01;
        orvtest::writeFileBytes(dir.file(copy) + "-wal", log);
    }
    const std::vector<std::string> sqlite =
        dbtest::Connection(dir.file("oracle.db")).column("SELECT v FROM t;");
    ASSERT_EQ(sqlite.size(), 300u);
    EXPECT_EQ(sqlite.front(), "first 1") << "SQLite leaves out the torn commit";
    EXPECT_EQ(valuesByPages(dir.file("torn.db"), root), sqlite);
    EXPECT_EQ(valuesByPages(path, root).front(), "second 1") << "whole, the update is read";
}

} // namespace
