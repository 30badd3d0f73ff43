// Helpers of the library's tests: the unit's locale, SQLite connections set up as the library
// sets them up, the tokenizer's output and dbctl runs.
#pragma once

#include "db/text/db_collation.h"
#include "db/text/db_unaccent.h"
#include "support/runtool.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <clocale>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace dbtest {

// The library's order follows LC_COLLATE and the unit runs in en_US.UTF-8: without that locale
// the order tests cannot judge anything, so they fail rather than skip.
inline void requireUnitLocale() {
    ASSERT_NE(setlocale(LC_COLLATE, "en_US.UTF-8"), nullptr)
        << "the en_US.UTF-8 locale is missing (scripts/setup generates it)";
}

inline int euro(std::string_view a, std::string_view b) {
    return db_euro_sort(nullptr, static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()), b.data());
}

inline int sign(int v) {
    return (v > 0) - (v < 0);
}

// A connection with EURO on demand and unaccent registered, closed when it goes.
class Connection {
  public:
    explicit Connection(const std::string &path = ":memory:") {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db_);
        // A test may look while the library writes from its own thread: wait for its lock as the
        // library's connections do, rather than fail on a busy machine.
        sqlite3_busy_timeout(db_, 10000);
        sqlite3_collation_needed(db_, nullptr, db_collation_reg);
        EXPECT_EQ(db_register_tokenizer(db_), SQLITE_OK) << sqlite3_errmsg(db_);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection() { sqlite3_close_v2(db_); }

    sqlite3 *get() const { return db_; }
    // Runs statements; returns SQLite's result code.
    int exec(const std::string &sql) const { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
    // The first column of every row of a query, as text (NULL as "<null>").
    std::vector<std::string> column(const std::string &sql) const {
        std::vector<std::string> out;
        sqlite3_stmt *stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
            out.emplace_back(text != nullptr ? std::string(text, sqlite3_column_bytes(stmt, 0)) : "<null>");
        }
        sqlite3_finalize(stmt);
        return out;
    }

  private:
    sqlite3 *db_ = nullptr;
};

// Overwrites 64 bytes of a page of the database at path with 'A', from byte at of the page (8:
// past the first bytes of its header, over its cell pointers and first cells; 0: its header): the
// nth page (from 0) of the table or index name whose type in dbstat is pagetype ("leaf",
// "internal"). Returns: the page number, 0 when there is no such page.
inline long damagePage(const std::string &path, const std::string &name, const std::string &pagetype, int nth = 0,
                       int at = 8) {
    long page = 0, size = 0;
    {
        const Connection con(path);
        const std::vector<std::string> pages =
            con.column("SELECT pageno FROM dbstat WHERE name = '" + name + "' AND pagetype = '" + pagetype +
                       "' ORDER BY pageno LIMIT 1 OFFSET " + std::to_string(nth) + ";");
        if (pages.empty()) return 0;
        page = std::stol(pages[0]);
        size = std::stol(con.column("PRAGMA page_size;").at(0));
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const std::string garbage(64, 'A');
    const bool written = fd >= 0 && pwrite(fd, garbage.data(), garbage.size(), (page - 1) * size + at) == 64;
    if (fd >= 0) close(fd);
    return written ? page : 0;
}

struct Token {
    std::string bytes;
    int start, end, position;
    bool operator==(const Token &) const = default;
};

// The tokens of the first n bytes at text (n < 0: up to its zero), with the tokenizer made
// from args (as FTS3 passes them).
inline std::vector<Token> tokensOf(const char *text, int n, const std::vector<const char *> &args = {}) {
    const sqlite3_tokenizer_module *module = nullptr;
    sqlite3Fts3UnaccentTokenizerModule(&module);
    sqlite3_tokenizer *tokenizer = nullptr;
    EXPECT_EQ(module->xCreate(static_cast<int>(args.size()), args.data(), &tokenizer), SQLITE_OK);
    sqlite3_tokenizer_cursor *cursor = nullptr;
    EXPECT_EQ(module->xOpen(tokenizer, text, n, &cursor), SQLITE_OK);
    std::vector<Token> out;
    const char *bytes = nullptr;
    int len = 0, start = 0, end = 0, position = 0, rc;
    while ((rc = module->xNext(cursor, &bytes, &len, &start, &end, &position)) == SQLITE_OK)
        out.push_back({std::string(bytes, static_cast<std::size_t>(len)), start, end, position});
    EXPECT_EQ(rc, SQLITE_DONE);
    module->xClose(cursor);
    module->xDestroy(tokenizer);
    return out;
}

inline std::vector<Token> tokensOf(std::string_view text) {
    return tokensOf(text.data(), static_cast<int>(text.size()));
}

inline std::vector<std::string> tokenBytes(std::string_view text) {
    std::vector<std::string> out;
    for (const Token &t : tokensOf(text)) out.push_back(t.bytes);
    return out;
}

struct ToolRun {
    int status;
    std::string out;
    long peak_kb = 0; // the program's peak resident memory
};

// Runs dbctl with args (and standard input from inPath when given), in the unit's locale.
inline ToolRun runDbctl(const std::vector<std::string> &args, const std::string &inPath = {}) {
    setenv("LC_ALL", "en_US.UTF-8", 1);
    orvtest::TempDir scratch;
    std::vector<std::string> argv{ORV_BINARY_DIR "/tools/dbctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string outPath = scratch.file("out");
    long peak = 0;
    const int status = orvtest::runTool(argv, outPath, inPath, &peak);
    const std::vector<unsigned char> out = orvtest::readFileBytes(outPath);
    return {status, std::string(out.begin(), out.end()), peak};
}

// Sends standard error to /dev/null while it lives: the collation's complaints about invalid
// UTF-8 would otherwise flood the test's output.
class QuietStderr {
  public:
    QuietStderr() {
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    QuietStderr(const QuietStderr &) = delete;
    QuietStderr &operator=(const QuietStderr &) = delete;
    ~QuietStderr() {
        fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }

  private:
    int saved_;
};

} // namespace dbtest
