// Drive databases: their check, upgrade and creation. A drive's database is never deleted
// here: a database the program cannot use is moved aside, and one it cannot read for now is
// left alone.
#include "db/connect/db_connection_internal.h"
#include "db/drives/db_drive_fs.h"
#include "db/drives/db_drive_paths.h"
#include "db/connect/db_drive_journal.h"
#include "db/connect/db_drive_policy.h"
#include "db/connect/db_fs.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/schema/db_carry_over.h"
#include "db/schema/db_schema_internal.h"
#include "sys/msg/notice.h"
#include "sys/proc/verbose.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string_view>
#include <sys/stat.h>

namespace {

constexpr char kAsideTag[] = "old";

// The drive root of a drive database path, for space recovery; empty when the path does not
// have the drive's layout.
std::string driveRootOf(std::string_view ddb_path) {
    return db_drive_root_of_ddb(ddb_path);
}

// Databases moved aside for their version, whose rows the new one takes once it is made; and
// what the user is told of each. Set-up threads of several drives share them.
struct Rebuilds {
    std::mutex lock;
    std::map<std::string, std::string> aside;  // the new database's path -> the old one's
    std::map<std::string, sys_notice_id> notice; // the new database's path -> what it kept
};

Rebuilds &rebuilds() {
    static Rebuilds r;
    return r;
}

// carry: the database is one of the unit's, of a version without a way here (older without a
// step script, or newer): the new one keeps its rows.
DbDdbCheck moveAsideForNew(const std::string &path, bool carry = false) {
    const std::string aside = db_move_aside(path, kAsideTag);
    if (aside.empty()) return DB_DDB_SKIP;
    printf("DB: Moved the device database aside to %s\n", aside.c_str());
    if (carry) {
        const std::lock_guard<std::mutex> hold(rebuilds().lock);
        rebuilds().aside[path] = aside;
    }
    return DB_DDB_CREATE;
}

// The new drive database at path takes what its predecessor aside holds.
void carryOver(sqlite3 *con, const std::string &path) {
    std::string aside;
    {
        const std::lock_guard<std::mutex> hold(rebuilds().lock);
        const auto found = rebuilds().aside.find(path);
        if (found == rebuilds().aside.end()) return;
        aside = found->second;
        rebuilds().aside.erase(found);
    }
    // The drive's own row is written anew for the unit that has it now.
    const std::vector<DbCarried> carried = db_carry_over(con, aside, {"Device"});
    const bool songs = std::any_of(carried.begin(), carried.end(), [](const DbCarried &c) { return c.table == "Songs"; });
    printf("DB: Kept from the old device database: %s\n", carried.empty() ? "nothing" : db_carried_line(carried).c_str());
    const std::lock_guard<std::mutex> hold(rebuilds().lock);
    rebuilds().notice[path] = songs ? sys_notice_id::drive_songs_kept : sys_notice_id::drive_nothing_kept;
}

// Returns: SQLITE_OK with *tables the number of schema entries.
int countSchemaEntries(sqlite3 *con, u32 *tables) {
    return db_read_u32_on_con(con, "SELECT count(*) FROM sqlite_master;", tables) == DBRC_OK ? SQLITE_OK
                                                                                             : SQLITE_ERROR;
}

// The check on an open connection. *upgraded tells a database the unit's own steps just brought
// to its version; *carry, one moved aside for its version alone, whose rows are worth keeping.
// Needs: nothing else uses the database file.
DbDdbCheck checkOpen(sqlite3 *con, const std::string &path, bool *move_aside, bool *upgraded, bool *carry) {
    u32 version = 0;
    const int rc = db_detail::readUserVersion(con, &version);
    if (rc != SQLITE_OK) {
        db_interpret_sqlite_rc(rc, con, "PRAGMA user_version;", nullptr);
        *move_aside = db_detail::isDamage(rc);
        return *move_aside ? DB_DDB_CREATE : DB_DDB_SKIP;
    }
    if (version == DB_DDB_VERSION) {
        if (verbose) printf("DB: Valid device database found - DB schema version is %i\n", version);
        return DB_DDB_READY;
    }
    if (version == 0) {
        // A file without a schema (a creation that stopped early) takes the schema as it is;
        // anything else at version 0 is not ours.
        u32 entries = 0;
        if (countSchemaEntries(con, &entries) != SQLITE_OK) return DB_DDB_SKIP;
        *move_aside = entries != 0;
        return DB_DDB_CREATE;
    }
    if (version > DB_DDB_VERSION) {
        // A newer unit's database: this one cannot read it as it is, so it is kept aside, and
        // what both versions hold comes over into one this unit can use.
        printf("DB: Database schema is newer than application code version.\n");
        *move_aside = true;
        *carry = true;
        return DB_DDB_CREATE;
    }
    if (verbose) printf("DB: Updating Device Database Schema\n");
    const std::string root = driveRootOf(path);
    const db_detail::UpgradeOutcome outcome =
        db_detail::upgradeSchema(con, root.empty() ? nullptr : root.c_str(), "ddb", version, DB_DDB_VERSION);
    switch (outcome.end) {
    case db_detail::UpgradeEnd::done:
        *upgraded = true;
        return DB_DDB_READY;
    case db_detail::UpgradeEnd::transient:
    case db_detail::UpgradeEnd::newer:
        return DB_DDB_SKIP;
    case db_detail::UpgradeEnd::missing:
        printf("app/resources is out of date.  Required file app/resources/db/%s not found or broken.\n",
               outcome.script.c_str());
        *carry = true;
        break;
    case db_detail::UpgradeEnd::broken:
    case db_detail::UpgradeEnd::too_old:
        break;
    }
    *move_aside = true;
    return DB_DDB_CREATE;
}

} // namespace

u32 db_get_ddb_version(const char *ddb_path) {
    u32 version = 0;
    const dbRtnCode result = db_read_u32(ddb_path, "PRAGMA user_version;", &version);
    return result == DBRC_OK || result == DBRC_TOO_MUCH_DATA ? version : 0;
}

DbDdbCheck db_ddb_check(const char *ddb_path, u32 dev_id) {
    if (ddb_path == nullptr) return DB_DDB_SKIP;
    const std::string path = ddb_path;
    if (db_has_stray_companions(path)) return moveAsideForNew(path);
    struct stat st {};
    if (lstat(ddb_path, &st) != 0) return errno == ENOENT ? DB_DDB_CREATE : DB_DDB_SKIP;
    // A folder or a link in its place is not touched, nor followed.
    if (!S_ISREG(st.st_mode)) return DB_DDB_SKIP;
    // Before SQLite replays a journal that someone else left: its tail could name any file.
    if (const std::string foreign = db_detail::foreignSideFile(path); !foreign.empty()) {
        printf("DB: The device database was left by another writer: %s\n", foreign.c_str());
        printf("DB: Device database of drive %u cannot be used\n", dev_id);
        return moveAsideForNew(path);
    }
    sqlite3 *con = nullptr;
    int raw = SQLITE_OK;
    if (db_detail::openConnection(ddb_path, &con, false, db_detail::ConnKind::drive, &raw) != DBRC_OK)
        return db_detail::isDamage(raw) ? moveAsideForNew(path) : DB_DDB_SKIP;
    bool move_aside = false;
    bool carry = false;
    // A database whose author left in it what runs in the unit's statements (a trigger, a view,
    // a virtual table, an index), that lacks what the library's SQL needs, or whose schema is not
    // the unit's own in any other way, is not one the unit made: it is kept aside and made anew.
    if (const std::string foreign = db_detail::foreignSchemaObject(con); !foreign.empty()) {
        printf("DB: The device database %s\n", foreign.c_str());
        db_close_connection(con);
        printf("DB: Device database of drive %u cannot be used\n", dev_id);
        return moveAsideForNew(path);
    }
    bool upgraded = false;
    DbDdbCheck verdict = checkOpen(con, path, &move_aside, &upgraded, &carry);
    if (verdict == DB_DDB_READY) {
        if (const std::string missing = db_detail::missingSchemaPart(con); !missing.empty()) {
            printf("DB: The device database lacks %s\n", missing.c_str());
            verdict = DB_DDB_CREATE;
            move_aside = true;
        }
    }
    // Found at the unit's version, the schema is the unit's own to the last object; one just
    // brought there by the unit's own steps is what those steps made of it.
    if (verdict == DB_DDB_READY && !upgraded) {
        bool readable = false;
        const std::string other =
            db_detail::foreignSchemaObject(con, &readable, db_detail::SchemaScope::whole);
        if (!readable) {
            verdict = DB_DDB_SKIP;
        } else if (!other.empty()) {
            printf("DB: The device database %s\n", other.c_str());
            verdict = DB_DDB_CREATE;
            move_aside = true;
        }
    }
    // A row holding a long value elsewhere is dropped by the scan; one in an indexed column
    // cannot be: every look-up through the index would load it whole.
    if (verdict == DB_DDB_READY) {
        if (const std::string column = db_detail::oversizedIndexedColumn(con); !column.empty()) {
            printf("DB: The device database holds a value longer than %d bytes in %s\n",
                   db_detail::kDriveValueMaxBytes, column.c_str());
            verdict = DB_DDB_CREATE;
            move_aside = true;
        }
    }
    db_close_connection(con);
    if (verdict == DB_DDB_CREATE && move_aside) {
        printf("DB: Device database of drive %u cannot be used\n", dev_id);
        return moveAsideForNew(path, carry);
    }
    return verdict;
}

bool db_ddb_do_update_if_needed(const char *ddb_path, u32 dev_id) {
    return db_ddb_check(ddb_path, dev_id) == DB_DDB_READY;
}

dbRtnCode db_ddb_schema_create(const char *ddb_path, const char *device_root) {
    if (ddb_path == nullptr) return DBRC_DB_ERROR;
    // Companions of a database that is gone would be read as the new one's.
    if (db_has_stray_companions(ddb_path) && db_move_aside(ddb_path, kAsideTag).empty()) return DBRC_FILE_IO_ERROR;
    sqlite3 *con = nullptr;
    dbRtnCode result = db_create_connection(ddb_path, &con);
    if (result == DBRC_OK) result = db_run_script_on_con(con, "ddb_schema_create.sql", device_root, false);
    if (result == DBRC_OK) carryOver(con, ddb_path);
    db_close_connection(con);
    return result;
}

std::string db_take_ddb_rebuild_notice(const char *ddb_path, const char *name) {
    if (ddb_path == nullptr) return {};
    const std::lock_guard<std::mutex> hold(rebuilds().lock);
    const auto found = rebuilds().notice.find(ddb_path);
    if (found == rebuilds().notice.end()) return {};
    const sys_notice_id kept = found->second;
    rebuilds().notice.erase(found);
    return sys_notice(kept, {name != nullptr ? name : ""});
}

dbRtnCode db_create_ddb(const char *ddb_path, DbDevRec *dr, const std::atomic<bool> *p_shutdown) {
    if (p_shutdown != nullptr && p_shutdown->load(std::memory_order_relaxed)) return DBRC_OK;
    if (dr == nullptr) {
        printf("DB: Device not found in local db\n");
        return DBRC_DB_ERROR;
    }
    dbRtnCode result = db_ddb_schema_create(ddb_path, dr->device_root);
    if (result != DBRC_OK) return result;
    dr->do_analysis = 0;
    dr->status = DB_DS_SETTING_UP_DB;
    return db_add_ddb_dev_rec(ddb_path, dr);
}

dbRtnCode db_add_ddb_dev_rec(const char *ddb_path, const DbDevRec *dr) {
    if (ddb_path == nullptr || dr == nullptr) return DBRC_DB_ERROR;
    char *sql = sqlite3_mprintf(
        "BEGIN IMMEDIATE; DELETE FROM Device; INSERT INTO Device (dev_id_str, id, content_path, root_folder, name, "
        "format, last_modified, do_analysis) VALUES ('%q', %u, '%q', '%q', '%q', %u, %u, %u); COMMIT;",
        dr->dev_id_str != nullptr ? dr->dev_id_str : "", dr->deviceID, "/",
        dr->root_folder != nullptr ? dr->root_folder : "", dr->name != nullptr ? dr->name : "",
        static_cast<unsigned>(dr->fileFormat), 0u, static_cast<unsigned>(dr->do_analysis));
    if (sql == nullptr) return DBRC_MEM_ERROR;
    const dbRtnCode result = db_run_query(ddb_path, sql, dr->device_root, false);
    sqlite3_free(sql);
    return result;
}

bool db_ddb_schema_update(u32 dbVersion, u32 dev_id) {
    if (verbose) printf("DB: Updating Device Database Schema\n");
    const DbText path(db_get_ddb_path(dev_id, nullptr));
    if (!path) return false;
    const DbText root(db_alloc_dev_root(dev_id));
    sqlite3 *con = nullptr;
    if (db_open_connection(path.get(), &con) != DBRC_OK) return false;
    const bool done = db_schema_update(con, root.get(), "ddb", dbVersion, DB_DDB_VERSION);
    db_close_connection(con);
    return done;
}
