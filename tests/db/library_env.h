// The library's surroundings for a test: an application folder and a resource folder of its
// own (with the shipped schema scripts and any fixture steps the test adds), the unit's
// locale, a sleep that does not sleep, and the program's output captured.
#pragma once

#include "db/connect/db_connection.h"
#include "db_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace dbtest {

// Counts the library's sleeps instead of sleeping.
inline std::atomic<int> sleeps{0};
inline std::atomic<unsigned> sleptMs{0};
inline void countSleep(u32 ms) {
    sleeps.fetch_add(1);
    sleptMs.fetch_add(ms);
}

class LibraryEnv : public testing::Test {
  protected:
    void SetUp() override {
        requireUnitLocale();
        std::filesystem::create_directory(dir.path() / "app");
        std::filesystem::create_directories(dir.path() / "resources" / "db");
        for (const char *script : {"ldb_schema_create.sql", "ddb_schema_create.sql"})
            std::filesystem::copy_file(std::filesystem::path(ORV_SOURCE_DIR) / "resources" / "db" / script,
                                       dir.path() / "resources" / "db" / script);
        setenv("DECKHOST_APP_DIR", appDir().c_str(), 1);
        setenv("DECKHOST_RESOURCE_DIR", (dir.path() / "resources").c_str(), 1);
        db_connection_registry_init();
        sleeps = 0;
        sleptMs = 0;
        db_set_sleep(countSleep);
    }
    void TearDown() override {
        db_set_sleep(nullptr);
        unsetenv("DECKHOST_APP_DIR");
        unsetenv("DECKHOST_RESOURCE_DIR");
        EXPECT_EQ(db_connection_registry_size(), 0u) << "a connection was left open";
    }

    std::string appDir() const { return (dir.path() / "app").string(); }
    std::string ldbPath() const { return appDir() + "/local.db"; }
    // Writes a script into the resource folder.
    void addScript(const std::string &name, const std::string &text) const {
        std::ofstream(dir.path() / "resources" / "db" / name, std::ios::binary) << text;
    }
    void removeScript(const std::string &name) const {
        std::filesystem::remove(dir.path() / "resources" / "db" / name);
    }

    orvtest::TempDir dir;
};

// Standard output of the library while it lives.
class Output {
  public:
    Output() { testing::internal::CaptureStdout(); }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output() {
        if (!taken_) text();
    }
    const std::string &text() {
        if (!taken_) {
            fflush(stdout);
            text_ = testing::internal::GetCapturedStdout();
            taken_ = true;
        }
        return text_;
    }

  private:
    bool taken_ = false;
    std::string text_;
};

// The column names of a table, in order.
inline std::vector<std::string> columnsOf(const Connection &con, const std::string &table) {
    return con.column("SELECT name FROM pragma_table_info('" + table + "');");
}

inline std::size_t occurrences(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

} // namespace dbtest
