// Takes any bytes as a drive's database and as local.db: the drive's check keeps, upgrades,
// leaves alone or moves aside what it finds and never deletes it, and a drive database it asks
// to be made is then at its version; the local check always ends with a usable local.db: at its
// version, the library's statements run on it (a song stored through its triggers and indexes,
// found by search and in the library's order, the DJ's name read). The drive's check runs on a
// thread with the set-up thread's stack, the local one with the library thread's, as in the unit.
#include "../support/unit_stack.h"
#include "db/cnt/cnt_walk.h"
#include "db/connect/db_connection.h"
#include "fuzz_scratch.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/schema/db_schema.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;

// Names the broken promise on stderr: stdout is silenced below.
void checkAt(bool ok, const char *what, int line) {
    if (ok) return;
    std::fprintf(stderr, "db_check_fuzz.cpp:%d: %s\n", line, what);
    std::abort();
}
#define check(cond) checkAt((cond), #cond, __LINE__)

struct Place {
    fs::path dir;
    std::string drive_root;
    std::string ddb;
    std::string ldb;
};

const Place &place() {
    static const Place p = [] {
        const std::string pattern = fuzzscratch::folder((fs::temp_directory_path() / "orvfuzz").c_str());
        Place made{pattern, pattern + "/drive", {}, {}};
        fs::create_directories(made.dir / "drive" / DB_DDB_FOLDER);
        char *ddb = db_alloc_ddb_path(made.drive_root.c_str());
        made.ddb = ddb;
        std::free(ddb);
        setenv("DECKHOST_APP_DIR", made.dir.c_str(), 1);
        // The shipped scripts, and upgrade steps from every version upgraded.
        const fs::path scripts = made.dir / "resources" / "db";
        fs::create_directories(scripts);
        for (const char *name : {"ldb_schema_create.sql", "ddb_schema_create.sql"})
            fs::copy_file(fs::path(ORV_SOURCE_DIR) / "resources" / "db" / name, scripts / name);
        for (const auto &[prefix, target] : {std::pair{"ldb", DB_LDB_VERSION}, std::pair{"ddb", DB_DDB_VERSION}})
            for (u32 v = DB_OLDEST_UPGRADED_VERSION; v < target; ++v)
                std::ofstream(scripts / (std::string(prefix) + "_schema_update_" + std::to_string(v) + "_to_" +
                                         std::to_string(v + 1) + ".sql"))
                    << "BEGIN; PRAGMA user_version = " << v + 1 << "; COMMIT;";
        setenv("DECKHOST_RESOURCE_DIR", (made.dir / "resources").c_str(), 1);
        made.ldb = db_get_ldb_path();
        db_connection_registry_init();
        // The library's lines would drown the fuzzer's.
        check(freopen("/dev/null", "w", stdout) != nullptr);
        return made;
    }();
    return p;
}

void clearFolder(const fs::path &folder) {
    for (const fs::directory_entry &e : fs::directory_iterator(folder))
        if (e.is_regular_file()) fs::remove(e.path());
}

void write(const std::string &path, const uint8_t *data, size_t size) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
}

std::uintmax_t sizeOrZero(const std::string &path) {
    std::error_code ignored;
    const std::uintmax_t n = fs::file_size(path, ignored);
    return ignored ? 0 : n;
}

// The library's own statements on local.db, on a connection of its own.
bool libraryRuns(const std::string &ldb) {
    sqlite3 *con = nullptr;
    if (db_open_connection(ldb.c_str(), &con) != DBRC_OK) return false;
    u32 found = 0, ordered = 0, names = 0;
    const bool ran =
        db_run_query_on_con(con,
                            "INSERT OR REPLACE INTO Songs (songid, file_path, title, artist, comments, is_analysed) "
                            "VALUES (4194305, '/fuzz.mp3', 'Fuzz Éclair', 'Seed', 'crate', 0);",
                            nullptr, false) == DBRC_OK &&
        db_read_u32_on_con(con, "SELECT count(*) FROM SongSearch WHERE SongSearch MATCH 'eclair';", &found) ==
            DBRC_OK &&
        db_read_u32_on_con(con, "SELECT count(*) FROM (SELECT title FROM Songs ORDER BY title, artist);", &ordered) ==
            DBRC_OK &&
        db_read_u32_on_con(con, "SELECT count(*) FROM Config WHERE id = 1;", &names) == DBRC_OK;
    db_close_connection(con);
    return ran && found >= 1 && ordered >= 1 && names == 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Place &p = place();
    clearFolder(p.dir / "drive" / DB_DDB_FOLDER);
    clearFolder(p.dir);
    write(p.ddb, data, size);
    DbDdbCheck verdict = DB_DDB_SKIP;
    orvtest::onUnitStack(CNT_TAG_READER_STACK, [&] { verdict = db_ddb_check(p.ddb.c_str(), 1); });
    if (verdict == DB_DDB_CREATE) {
        // Whatever was there is kept beside the new database, byte for byte.
        const std::string aside = p.ddb + ".old-1";
        check(!fs::exists(aside) || sizeOrZero(aside) == size);
        check(db_ddb_schema_create(p.ddb.c_str(), p.drive_root.c_str()) == DBRC_OK);
    }
    if (verdict != DB_DDB_SKIP) check(db_get_ddb_version(p.ddb.c_str()) == DB_DDB_VERSION);

    write(p.ldb, data, size);
    dbRtnCode local = DBRC_DB_ERROR;
    orvtest::onUnitStack(orvtest::kLibraryStack, [&] { local = db_check_ldb_version(); });
    check(local == DBRC_OK);
    check(db_get_ddb_version(p.ldb.c_str()) == DB_LDB_VERSION);
    check(libraryRuns(p.ldb));
    check(db_connection_registry_size() == 0);
    return 0;
}
