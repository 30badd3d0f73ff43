// Many threads opening and closing connections at once: the registry ends empty. Also run
// under the tsan preset.
#include "db/connect/db_connection.h"
#include "db/connect/db_query.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

TEST(ConnectionThreads, EightThreadsOfAThousandOpensLeaveTheRegistryEmpty) {
    orvtest::TempDir dir;
    // Set before db_connection_registry_init and cleared at the end, so no later test inherits the
    // temporary folder as its app directory.
    setenv("DECKHOST_APP_DIR", dir.path().c_str(), 1);
    db_connection_registry_init();
    const std::string local = (dir.path() / "local.db").string();
    const std::string drive = (dir.path() / "Korvel_DJ_DB.db").string();
    // Both files get table t with one row (x = 1) before any thread starts, so the threads only
    // open existing databases and every read can expect 1.
    for (const std::string &path : {local, drive}) {
        sqlite3 *con = nullptr;
        ASSERT_EQ(db_create_connection(path.c_str(), &con), DBRC_OK);
        ASSERT_EQ(db_run_query_on_con(con, "CREATE TABLE t (x); INSERT INTO t VALUES (1);", nullptr, false), DBRC_OK);
        db_close_connection(con);
    }
    std::atomic<int> failures{0};
    std::atomic<std::size_t> seenOpen{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Even threads use local.db and odd ones the drive file: four threads on each path.
            const std::string &path = t % 2 == 0 ? local : drive;
            for (int i = 0; i < 1000; ++i) {
                sqlite3 *con = nullptr;
                if (db_open_connection(path.c_str(), &con) != DBRC_OK) {
                    failures.fetch_add(1);
                    continue;
                }
                // Only has to reach 1 for the check after the join, which shows the registry
                // counted a connection while it was open.
                seenOpen.store(std::max(seenOpen.load(), db_connection_registry_size()));
                u32 one = 0;
                // Every tenth open also reads the row (100 reads per thread), so queries run while
                // other threads open and close connections.
                if (i % 10 == 0 && (db_read_u32_on_con(con, "SELECT x FROM t;", &one) != DBRC_OK || one != 1))
                    failures.fetch_add(1);
                if (db_close_connection(con) != DBRC_OK) failures.fetch_add(1);
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GE(seenOpen.load(), 1u);
    // All 8000 opens were closed, so each registry entry must have been removed again.
    EXPECT_EQ(db_connection_registry_size(), 0u);
    unsetenv("DECKHOST_APP_DIR");
}

} // namespace
