// Drive databases: their check, upgrade and creation. A drive's database is never deleted
// here: a database the program cannot use is made anew beside it with what it holds and then
// kept aside, and one it cannot read for now is left alone.
#include "db/connect/db_connection_internal.h"
#include "db/drives/db_drive_fs.h"
#include "db/drives/db_drive_paths.h"
#include "db/drives/db_list_drives.h"
#include "db/connect/db_drive_journal.h"
#include "db/connect/db_drive_policy.h"
#include "db/connect/db_fs.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/schema/db_carry_over.h"
#include "db/schema/db_replace.h"
#include "db/schema/db_schema_internal.h"
#include "db/text/db_text_bound.h"
#include "sys/msg/notice.h"
#include "sys/msg/translate.h"
#include "sys/proc/verbose.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr char kAsideTag[] = "old";
constexpr db_detail::ConnKind kDrive = db_detail::ConnKind::drive;
// Bytes of a check's first fault in the line that names it.
constexpr std::size_t kFaultShown = 200;

// The drive root of a drive database path, for space recovery; empty when the path does not
// have the drive's layout.
std::string driveRootOf(std::string_view ddb_path) {
    return db_drive_root_of_ddb(ddb_path);
}

// Why a drive database is made anew, for the user.
enum class Why {
    other,  // another version's, or not the unit's own make
    damaged // its file is damaged
};

// What the user is told of each drive database made anew, until the set-up shows it. Set-up
// threads of several drives share it.
struct Rebuilt {
    Why why;
    std::vector<const char *> kept; // catalogue words
    bool partial;
};

struct Rebuilds {
    std::mutex lock;
    std::map<std::string, Rebuilt> told; // the database's path -> what it kept
};

Rebuilds &rebuilds() {
    static Rebuilds r;
    return r;
}

// What the user knows a drive's tables by; the interface shows them in its language.
void keptWords(const std::string &table, std::vector<const char *> *words) {
    if (table == "Songs") {
        words->push_back(sys_gettext_noop("songs"));
        words->push_back(sys_gettext_noop("cue points"));
    } else if (table == "SongAnalysis") {
        words->push_back(sys_gettext_noop("analysis"));
    } else if (table == "Playlists") {
        words->push_back(sys_gettext_noop("playlists"));
    }
}

void remember(const std::string &path, const DbCarry &carry, Why why) {
    Rebuilt told{why, {}, carry.partial()};
    // A table read in part is not said to be kept: the user is told that some could not be read.
    for (const DbCarried &c : carry.tables)
        if (c.rows > 0 && !c.partial) keptWords(c.table, &told.kept);
    const std::lock_guard<std::mutex> hold(rebuilds().lock);
    rebuilds().told[path] = told;
}

// Makes the drive database at path anew with what it holds, and keeps it aside: the new one is
// built beside it and takes its place only once it holds all that could be carried, so that a
// cut or a full drive never costs the old one.
// Returns: READY once the new one is in place; SKIP (the old one left as it is) otherwise.
DbDdbCheck remake(const std::string &path, Why why) {
    const std::string root = driveRootOf(path);
    DbCarry carry;
    const auto build = [&](sqlite3 *con) {
        const dbRtnCode made =
            db_run_script_on_con(con, "ddb_schema_create.sql", root.empty() ? nullptr : root.c_str(), false);
        if (made != DBRC_OK) return made;
        // The drive's own row comes along for its id, the one the drive's playlists name the
        // drive by; the set-up brings the rest of it up to date. It is nothing the DJ is told of.
        carry = db_carry_over(con, path, {});
        std::erase_if(carry.tables, [](const DbCarried &c) { return c.table == "Device"; });
        return carry.result;
    };
    dbRtnCode result = db_replace_build(path, kDrive, kAsideTag, build);
    // A full drive: the reserve file beside the database is there to make the room.
    if ((result == DBRC_DB_FULL || result == DBRC_MEM_ERROR) && !root.empty() &&
        db_detail::releaseReserve(orv_folder_of(path.c_str()) + "/" + DB_RESERVE_FILE))
        result = db_replace_build(path, kDrive, kAsideTag, build);
    if (result != DBRC_OK) {
        printf("DB: Could not make the device database anew (%d); it is kept as it is\n", result);
        return DB_DDB_SKIP;
    }
    std::string aside;
    if (db_replace_place(path, kAsideTag, &aside) != DBRC_OK) return DB_DDB_SKIP;
    printf("DB: Moved the device database aside to %s\n", aside.c_str());
    printf("DB: Kept from the old device database: %s\n",
           carry.tables.empty() ? "nothing" : db_carried_line(carry.tables).c_str());
    remember(path, carry, why);
    return DB_DDB_READY;
}

// A set-up that put in place a database made anew before a cut tells what it holds of the old one
// (why it was made anew went with the cut).
void tellFinished(const std::string &path) {
    sqlite3 *con = nullptr;
    if (db_detail::openConnection(path.c_str(), &con, false, kDrive) != DBRC_OK) return;
    DbCarry held;
    held.tables = db_rows_held(con, {"Device"});
    db_close_connection(con);
    remember(path, held, Why::other);
}

// Stray side files of a database that is gone are kept aside before a new one is made there.
DbDdbCheck moveStraysAside(const std::string &path) {
    const std::string aside = db_move_aside(path, kAsideTag);
    if (aside.empty()) return DB_DDB_SKIP;
    printf("DB: Moved the device database aside to %s\n", aside.c_str());
    return DB_DDB_CREATE;
}

// Returns: SQLITE_OK with *tables the number of schema entries.
int countSchemaEntries(sqlite3 *con, u32 *tables) {
    return db_read_u32_on_con(con, "SELECT count(*) FROM sqlite_master;", tables) == DBRC_OK ? SQLITE_OK
                                                                                             : SQLITE_ERROR;
}

// What the check on an open connection found.
struct Verdict {
    DbDdbCheck check;
    bool remake = false;   // not usable as it is: made anew with what it holds
    Why why = Why::other;
    bool upgraded = false; // brought to the version by the unit's own steps
};

// The check on an open connection. Needs: nothing else uses the database file.
Verdict checkOpen(sqlite3 *con, const std::string &path) {
    u32 version = 0;
    const int rc = db_detail::readUserVersion(con, &version);
    if (rc != SQLITE_OK) {
        db_interpret_sqlite_rc(rc, con, "PRAGMA user_version;", nullptr);
        if (db_detail::isDamage(rc)) return {DB_DDB_READY, true, Why::damaged};
        return {DB_DDB_SKIP};
    }
    if (version == DB_DDB_VERSION) {
        if (verbose) printf("DB: Valid device database found - DB schema version is %i\n", version);
        return {DB_DDB_READY};
    }
    if (version == 0) {
        // A file without a schema (a creation that stopped early) takes the schema as it is;
        // tables at version 0 are another's make, whose rows are kept.
        u32 entries = 0;
        if (countSchemaEntries(con, &entries) != SQLITE_OK) return {DB_DDB_SKIP};
        return entries != 0 ? Verdict{DB_DDB_READY, true} : Verdict{DB_DDB_CREATE};
    }
    if (version > DB_DDB_VERSION) {
        // A newer unit's database: this one cannot read it as it is, so it is kept aside, and
        // what both versions hold comes over into one this unit can use.
        printf("DB: Database schema is newer than application code version.\n");
        return {DB_DDB_READY, true};
    }
    if (verbose) printf("DB: Updating Device Database Schema\n");
    const std::string root = driveRootOf(path);
    const db_detail::UpgradeOutcome outcome =
        db_detail::upgradeSchema(con, root.empty() ? nullptr : root.c_str(), "ddb", version, DB_DDB_VERSION);
    switch (outcome.end) {
    case db_detail::UpgradeEnd::done:
        return {DB_DDB_READY, false, Why::other, true};
    case db_detail::UpgradeEnd::transient:
    case db_detail::UpgradeEnd::newer:
        return {DB_DDB_SKIP};
    case db_detail::UpgradeEnd::missing:
        printf("app/resources is out of date.  Required file app/resources/db/%s not found or broken.\n",
               outcome.script.c_str());
        break;
    case db_detail::UpgradeEnd::broken:
    case db_detail::UpgradeEnd::too_old:
        break;
    }
    return {DB_DDB_READY, true};
}

// The drive database's pages, checked within a bound of time (a huge or slow drive must not hold
// its set-up up): damage in its indexes alone is mended in place; damage elsewhere makes it anew
// with what can still be read. A check that cannot finish leaves the database in use as it is.
Verdict checkPages(sqlite3 *con) {
    db_detail::QuickCheck check{};
    {
        const db_detail::DriveStatementDeadline bound(db_detail::driveCheckMs());
        check = db_detail::quickCheck(con);
    }
    if (check.verdict == db_detail::QuickCheck::ok) return {DB_DDB_READY};
    if (check.verdict == db_detail::QuickCheck::unchecked) {
        if (db_detail::isDamage(check.rc)) return {DB_DDB_READY, true, Why::damaged};
        printf("DB: The device database could not be checked (%s); it is used as it is\n", sqlite3_errstr(check.rc));
        return {DB_DDB_READY};
    }
    const std::string fault = db_cut_text(check.first, kFaultShown);
    if (db_detail::rebuildIndexesInPlace(con)) {
        printf("DB: The device database's indexes were damaged (%s); rebuilt them in place\n", fault.c_str());
        return {DB_DDB_READY};
    }
    printf("DB: The device database is damaged: %s\n", fault.c_str());
    return {DB_DDB_READY, true, Why::damaged};
}

// The schema of a database found usable at the unit's version: the unit's own to the last object,
// nothing longer in an indexed column than a look-up can take, and its pages whole.
Verdict checkUsable(sqlite3 *con, const Verdict &found) {
    if (const std::string missing = db_detail::missingSchemaPart(con); !missing.empty()) {
        printf("DB: The device database lacks %s\n", missing.c_str());
        return {DB_DDB_READY, true};
    }
    // One just brought to the version by the unit's own steps is what those steps made of it.
    if (!found.upgraded) {
        bool readable = false;
        const std::string other = db_detail::foreignSchemaObject(con, &readable, db_detail::SchemaScope::whole);
        if (!readable) return {DB_DDB_SKIP};
        if (!other.empty()) {
            printf("DB: The device database %s\n", other.c_str());
            return {DB_DDB_READY, true};
        }
    }
    // A row holding a long value elsewhere is dropped by the scan; one in an indexed column
    // cannot be: every look-up through the index would load it whole.
    if (const std::string column = db_detail::oversizedIndexedColumn(con); !column.empty()) {
        printf("DB: The device database holds a value longer than %d bytes in %s\n", db_detail::kDriveValueMaxBytes,
               column.c_str());
        return {DB_DDB_READY, true};
    }
    return checkPages(con);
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
    // Nothing is renamed or deleted through a database folder that is no real folder on the drive.
    if (const std::string root = driveRootOf(path);
        !root.empty() && !db_drive_folder_ok(root.c_str(), orv_folder_of(ddb_path).c_str(), ORV_DRIVE_FOLDER_PRESENT))
        return DB_DDB_SKIP;
    if (!db_replace_recover(path, {kAsideTag}).empty()) tellFinished(path);
    if (db_has_stray_companions(path)) return moveStraysAside(path);
    struct stat st {};
    if (lstat(ddb_path, &st) != 0) return errno == ENOENT ? DB_DDB_CREATE : DB_DDB_SKIP;
    // A folder or a link in its place is not touched, nor followed.
    if (!S_ISREG(st.st_mode)) return DB_DDB_SKIP;
    // Before SQLite replays a journal that someone else left: its tail could name any file.
    if (const std::string foreign = db_detail::foreignSideFile(path); !foreign.empty()) {
        printf("DB: The device database was left by another writer: %s\n", foreign.c_str());
        printf("DB: Device database of drive %u cannot be used\n", dev_id);
        return remake(path, Why::damaged);
    }
    sqlite3 *con = nullptr;
    int raw = SQLITE_OK;
    if (db_detail::openConnection(ddb_path, &con, false, kDrive, &raw) != DBRC_OK)
        return db_detail::isDamage(raw) ? remake(path, Why::damaged) : DB_DDB_SKIP;
    // A database whose author left in it what runs in the unit's statements (a trigger, a view,
    // a virtual table, an index), that lacks what the library's SQL needs, or whose schema is not
    // the unit's own in any other way, is not one the unit made: it is kept aside, and a new one
    // takes the rows of the tables both have.
    Verdict verdict;
    if (const std::string foreign = db_detail::foreignSchemaObject(con); !foreign.empty()) {
        printf("DB: The device database %s\n", foreign.c_str());
        verdict = {DB_DDB_READY, true};
    } else {
        verdict = checkOpen(con, path);
        if (verdict.check == DB_DDB_READY && !verdict.remake) verdict = checkUsable(con, verdict);
    }
    db_close_connection(con);
    if (!verdict.remake) return verdict.check;
    printf("DB: Device database of drive %u cannot be used\n", dev_id);
    return remake(path, verdict.why);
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
    db_close_connection(con);
    return result;
}

std::string db_take_ddb_rebuild_notice(const char *ddb_path, const char *name) {
    if (ddb_path == nullptr) return {};
    Rebuilt told{};
    {
        const std::lock_guard<std::mutex> hold(rebuilds().lock);
        const auto found = rebuilds().told.find(ddb_path);
        if (found == rebuilds().told.end()) return {};
        told = found->second;
        rebuilds().told.erase(found);
    }
    const std::string_view drive = name != nullptr ? name : "";
    // Pages it could not read are damage, whatever else made it anew.
    if (told.why == Why::other && !told.partial) {
        const bool songs = std::find(told.kept.begin(), told.kept.end(), std::string_view("songs")) != told.kept.end();
        return sys_notice(songs ? sys_notice_id::drive_songs_kept : sys_notice_id::drive_nothing_kept, {drive});
    }
    std::string text = sys_notice(sys_notice_id::drive_damaged, {drive});
    if (!told.kept.empty())
        text += sys_notice_list(sys_notice_id::kept, told.kept);
    else if (!told.partial)
        text += sys_notice(sys_notice_id::nothing_kept);
    if (told.partial) text += sys_notice(sys_notice_id::part_unreadable);
    return text;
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
    // The row a unit that knows the drive by another id string left keeps its id: the drive's
    // playlists name the drive's own songs by it.
    const u32 listsId = db_get_ddb_lists_dev_id_at(ddb_path);
    char *sql = sqlite3_mprintf(
        "BEGIN IMMEDIATE; DELETE FROM Device; INSERT INTO Device (dev_id_str, id, content_path, root_folder, name, "
        "format, last_modified, do_analysis) VALUES ('%q', %u, '%q', '%q', '%q', %u, %u, %u); COMMIT;",
        dr->dev_id_str != nullptr ? dr->dev_id_str : "", listsId != 0 ? listsId : dr->deviceID, "/",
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
