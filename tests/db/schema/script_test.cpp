// Schema scripts: read whole into memory whatever their size, and the step loop's bounds.
#include "db/connect/db_query.h"
#include "db/schema/db_schema.h"
#include "db/library_env.h"

#include <filesystem>
#include <unistd.h>

namespace {

using dbtest::Output;
namespace fs = std::filesystem;

class Scripts : public dbtest::LibraryEnv {
  protected:
    void SetUp() override {
        LibraryEnv::SetUp();
        // A failed open stops the test here, so every test body can rely on con being open.
        ASSERT_EQ(db_create_connection((dir.path() / "x.db").c_str(), &con), DBRC_OK);
    }
    void TearDown() override {
        db_close_connection(con);
        LibraryEnv::TearDown();
    }
    sqlite3 *con = nullptr;
};

// A script of exactly n bytes that creates table t when it is long enough to.
std::string scriptOf(std::size_t n) {
    // Exactly 21 bytes; the trailing "--" turns any padding added after it into an SQL comment.
    const std::string statement = "CREATE TABLE t (x);--";
    // Below 21 bytes the script is only spaces and creates nothing.
    if (n < statement.size()) return std::string(n, ' ');
    // For example, n = 4096 gives the statement followed by 4075 'x' bytes.
    return statement + std::string(n - statement.size(), 'x');
}

TEST_F(Scripts, AreReadWholeAtEverySize) {
    // Sizes at and just below multiples of 4096 check that no byte is lost or repeated at a read
    // boundary.
    for (const std::size_t n : {0u, 1u, 4095u, 4096u, 8192u, 65536u}) {
        SCOPED_TRACE(n);
        addScript("sized.sql", scriptOf(n));
        ASSERT_EQ(fs::file_size(dir.path() / "resources" / "db" / "sized.sql"), n);
        EXPECT_EQ(db_run_script_on_con(con, "sized.sql", nullptr, false), DBRC_OK);
        u32 tables = 0;
        EXPECT_EQ(db_read_u32_on_con(con, "SELECT count(*) FROM sqlite_master WHERE name = 't';", &tables), DBRC_OK);
        // 21 is the size of the statement in scriptOf, the shortest script that creates t.
        EXPECT_EQ(tables, n >= 21 ? 1u : 0u);
        // Dropping t lets the next size start with no table.
        ASSERT_EQ(db_run_query_on_con(con, "DROP TABLE IF EXISTS t;", nullptr, false), DBRC_OK);
    }
}

TEST_F(Scripts, ThatCannotBeReadGiveFileErrors) {
    Output out;
    EXPECT_EQ(db_run_script_on_con(con, "missing.sql", nullptr, false), DBRC_FILE_IO_ERROR);
    fs::create_directory(dir.path() / "resources" / "db" / "folder.sql");
    EXPECT_EQ(db_run_script_on_con(con, "folder.sql", nullptr, false), DBRC_FILE_IO_ERROR);
    addScript("huge.sql", "");
    // Grows the empty file with zero bytes to one byte over 16 MiB, a size the script reader
    // refuses.
    ASSERT_EQ(truncate((dir.path() / "resources" / "db" / "huge.sql").c_str(), (16 << 20) + 1), 0);
    EXPECT_EQ(db_run_script_on_con(con, "huge.sql", nullptr, false), DBRC_FILE_IO_ERROR);
    EXPECT_EQ(db_run_script_on_con(con, nullptr, nullptr, false), DBRC_FILE_IO_ERROR);
    // Without this variable the script name cannot be resolved to a folder.
    unsetenv("DECKHOST_RESOURCE_DIR");
    EXPECT_EQ(db_run_script_on_con(con, "ddb_schema_create.sql", nullptr, false), DBRC_FILE_IO_ERROR)
        << "no resource folder known";
}

TEST_F(Scripts, StepLoopRefusesNewerAndTooOldFiles) {
    {
        Output out;
        EXPECT_FALSE(db_schema_update(con, nullptr, "ldb", 53, 52));
        EXPECT_EQ(out.text(), "DB: Database schema is newer than application code version.\n");
    }
    {
        Output out;
        EXPECT_FALSE(db_schema_update(con, nullptr, "ldb", 39, 52));
        EXPECT_EQ(out.text(), "DB: Database schema is too old to update.\n");
    }
    Output out;
    // Equal schema and code versions need no steps, so the call succeeds silently.
    EXPECT_TRUE(db_schema_update(con, nullptr, "ldb", 52, 52));
    EXPECT_EQ(out.text(), "");
    // A null connection fails even for a version in range.
    EXPECT_FALSE(db_schema_update(nullptr, nullptr, "ldb", 45, 52));
}

} // namespace
