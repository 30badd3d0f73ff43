// The old database read by its pages is a stranger's file on a drive: a link in its place (to a
// database off the drive), a named pipe, a device node, or its folder swapped with a link to
// another folder while it is opened again and again, is never read, never waited on, and what
// is read is the drive's own file only. local.db's side file is refused the same way.
#include "db/connect/db_connection.h"
#include "db/library_env.h"
#include "db/schema/db_carry_over.h"
#include "db/schema/db_carry_pages.h"
#include "support/plants.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using dbtest::Output;

std::string script(const char *name) {
    std::ifstream in(fs::path(ORV_SOURCE_DIR) / "resources" / "db" / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A drive database whose songs are titled title.
void makeDrive(const std::string &path, const std::string &title) {
    const dbtest::Connection con(path);
    ASSERT_EQ(con.exec(script("ddb_schema_create.sql")), SQLITE_OK);
    ASSERT_EQ(con.exec("INSERT INTO Songs (songid, file_path, title) VALUES (1, '/a.mp3', '" + title +
                       "'), (2, '/b.mp3', '" + title + "');"),
              SQLITE_OK);
}

// The titles of the rows the pages of the file at path give, on a new drive database; empty
// when the file is not read.
std::vector<std::string> titlesRead(const std::string &path, bool drive) {
    dbtest::Connection to;
    EXPECT_EQ(to.exec(script("ddb_schema_create.sql")), SQLITE_OK);
    db_carry::OldPages pages(path, drive);
    if (!pages.mapByPages(to.get())) return {};
    std::unordered_set<s64> seen;
    pages.copyRows(to.get(), "Songs", &seen);
    return to.column("SELECT title FROM Songs;");
}

class CarryConfine : public dbtest::LibraryEnv {
  protected:
    void SetUp() override {
        LibraryEnv::SetUp();
        fs::create_directories(folder());
        fs::create_directories(dir.path() / "outside");
        makeDrive(outsideDb(), "outside");
        orvtest::ageAccess(outsideDb());
    }
    std::string folder() const { return (dir.path() / "drive" / "Quilo4_Database").string(); }
    std::string path() const { return folder() + "/Korvel_DJ_DB.db"; }
    std::string outsideDb() const { return (dir.path() / "outside" / "Korvel_DJ_DB.db").string(); }
};

TEST_F(CarryConfine, WhatStandsInTheOldDatabasesPlaceIsRefused) {
    const bool atimes = orvtest::readsMoveAccessTimes(dir.path().string());
    struct Plant {
        const char *name;
        std::function<int(const std::string &)> make;
    };
    const Plant plants[] = {
        {"a link off the drive",
         [&](const std::string &p) { return symlink(outsideDb().c_str(), p.c_str()); }},
        {"a named pipe", [](const std::string &p) { return mkfifo(p.c_str(), 0644); }},
        {"a device node",
         [](const std::string &p) { return mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 5)); }},
    };
    for (const Plant &plant : plants) {
        SCOPED_TRACE(plant.name);
        fs::remove(path());
        if (plant.make(path()) != 0) {
            // Device nodes need root.
            EXPECT_EQ(errno, EPERM) << std::strerror(errno);
            continue;
        }
        std::vector<std::string> titles{"not run"};
        Output out;
        EXPECT_TRUE(orvtest::endsWithoutWaiting([&] { titles = titlesRead(path(), true); }, path()));
        EXPECT_EQ(titles, std::vector<std::string>{});
        EXPECT_NE(out.text().find("is refused"), std::string::npos) << out.text();
    }
    if (atimes) {
        EXPECT_TRUE(orvtest::unreadSinceAged(outsideDb())) << "the database off the drive was read";
    }
}

// The carry as the remaking runs it, SQLite's reader of the old file first: what stands in the
// old database's place when its rows are carried gives no row, is never waited on, and what a
// link names stays unread.
TEST_F(CarryConfine, TheCarryReadsNothingThatStandsInTheOldDatabasesPlace) {
    const bool atimes = orvtest::readsMoveAccessTimes(dir.path().string());
    const std::string building = path() + ".new";
    const std::pair<const char *, std::function<int(const std::string &)>> plants[] = {
        {"a link off the drive", [&](const std::string &p) { return symlink(outsideDb().c_str(), p.c_str()); }},
        {"a named pipe", [](const std::string &p) { return mkfifo(p.c_str(), 0644); }},
        {"a device node", [](const std::string &p) { return mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 5)); }},
    };
    for (const auto &[name, make] : plants) {
        SCOPED_TRACE(name);
        fs::remove(path());
        if (make(path()) != 0) {
            // Device nodes need root.
            EXPECT_EQ(errno, EPERM) << std::strerror(errno);
            continue;
        }
        fs::remove(building);
        Output out;
        sqlite3 *con = nullptr;
        ASSERT_EQ(db_create_connection(building.c_str(), &con), DBRC_OK);
        ASSERT_EQ(sqlite3_exec(con, script("ddb_schema_create.sql").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_TRUE(orvtest::endsWithoutWaiting([&] { db_carry_over(con, path(), {}); }, path()));
        db_close_connection(con);
        EXPECT_EQ(dbtest::Connection(building).column("SELECT title FROM Songs;"), std::vector<std::string>{});
    }
    if (atimes) {
        EXPECT_TRUE(orvtest::unreadSinceAged(outsideDb())) << "the database off the drive was read";
    }
}

TEST_F(CarryConfine, AFolderSwappedWhileItIsOpenedIsNeverReadThrough) {
    const bool atimes = orvtest::readsMoveAccessTimes(dir.path().string());
    makeDrive(path(), "inside");
    const std::string swap = (dir.path() / "drive" / "swap").string();
    fs::create_directory_symlink(dir.path() / "outside", swap);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) renameat2(AT_FDCWD, folder().c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
    });
    int inside = 0;
    {
        Output quiet;
        for (int i = 0; i < 60; ++i) {
            const std::vector<std::string> titles = titlesRead(path(), true);
            for (const std::string &t : titles) EXPECT_EQ(t, "inside");
            inside += !titles.empty();
        }
    }
    stop = true;
    swapper.join();
    EXPECT_GT(inside, 0) << "the drive's own file was read between the swaps";
    if (atimes) {
        EXPECT_TRUE(orvtest::unreadSinceAged(outsideDb())) << "the database off the drive was read";
    }
}

TEST_F(CarryConfine, LocalDbAndItsLogAreOpenedWithoutFollowingOrWaiting) {
    const std::string local = appDir() + "/local.db";
    fs::create_symlink(outsideDb(), local);
    {
        Output out;
        EXPECT_EQ(titlesRead(local, false), std::vector<std::string>{});
    }
    fs::remove(local);
    makeDrive(local, "local");
    ASSERT_EQ(mkfifo((local + "-wal").c_str(), 0644), 0);
    std::vector<std::string> titles;
    Output out;
    EXPECT_TRUE(orvtest::endsWithoutWaiting([&] { titles = titlesRead(local, false); }, local + "-wal"));
    EXPECT_EQ(titles, (std::vector<std::string>{"local", "local"})) << "read without the log";
    if (orvtest::readsMoveAccessTimes(dir.path().string())) {
        EXPECT_TRUE(orvtest::unreadSinceAged(outsideDb())) << "the database the link names was read";
    }
}

} // namespace
