// The local database at library start: made, upgraded, mended or made anew until it is at the
// version and the schema the program needs. Whatever replaces it is built aside from it
// (db_replace.h), so the DJ's settings, playlists, set list and queue are never left behind by a
// cut or a full card; a card that cannot take it leaves the library on a database in memory.
#include "db/connect/db_connection_internal.h"
#include "db/connect/db_fs.h"
#include "db/connect/db_ldb_memory.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/schema/db_carry_over.h"
#include "db/schema/db_carry_source.h"
#include "db/schema/db_replace.h"
#include "db/schema/db_schema_entries.h"
#include "db/schema/db_schema_internal.h"
#include "sys/msg/notice.h"
#include "sys/msg/translate.h"
#include "sys/proc/verbose.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr db_detail::ConnKind kLocal = db_detail::ConnKind::local;
constexpr char kStampTable[] = "CollationStamp";

struct Probe {
    enum Kind {
        version,    // readable and sound, at value
        damaged,    // damaged pages, a schema that is not the program's, or nothing in it
        unreadable, // not for now: a lock, an I/O error
        not_a_file  // a link, a folder or another kind of file
    } kind = damaged;
    u32 value = 0;              // the version, for kind version
    dbRtnCode result = DBRC_OK; // the mapped failure, for kind unreadable
    std::string fault;          // the first fault the check named, for damaged pages

    static Probe of(Kind kind) {
        Probe p;
        p.kind = kind;
        return p;
    }
    static Probe at(u32 version) {
        Probe p = of(Probe::version);
        p.value = version;
        return p;
    }
    static Probe damage(std::string fault = {}) {
        Probe p = of(Probe::damaged);
        p.fault = std::move(fault);
        return p;
    }
    static Probe failure(dbRtnCode result) {
        Probe p = of(Probe::unreadable);
        p.result = result;
        return p;
    }
};

// Whether a check's failure says the file made it fail: damage, or the file's own SQL that the
// program cannot run (a collation or a tokenizer it does not know).
bool fileFault(int rc) {
    return db_detail::isDamage(rc) || (rc & 0xFF) == SQLITE_ERROR;
}

Probe failed(int rc, sqlite3 *con, const char *what) {
    if (fileFault(rc)) {
        std::printf("DB: The local database cannot be read: %s\n", sqlite3_errmsg(con));
        return Probe::damage();
    }
    return Probe::failure(db_interpret_sqlite_rc(rc, con, what, nullptr));
}

Probe probeOpen(sqlite3 *con) {
    u32 version = 0;
    int rc = db_detail::readUserVersion(con, &version);
    if (rc != SQLITE_OK) return failed(rc, con, "PRAGMA user_version;");
    std::vector<db_detail::SchemaEntry> found;
    rc = db_detail::readSchemaEntries(con, &found);
    if (rc != SQLITE_OK) return failed(rc, con, "SELECT sql FROM sqlite_master;");
    // A file that holds nothing is what is left of one whose making or whose card failed.
    if (version == 0 && found.empty()) {
        std::printf("DB: The local database holds nothing\n");
        return Probe::damage();
    }
    // Every object of the schema as the program makes it: a damaged name, collation, tokenizer
    // or column would fail the library's statements at every start.
    std::vector<db_detail::SchemaEntry> own;
    if (version == DB_LDB_VERSION &&
        db_detail::scriptSchemaEntries("ldb_schema_create.sql", db_detail::ScriptOf::local, &own)) {
        // One upgraded from before the collation was stamped lacks the stamp's table, which the
        // check of the collation then makes.
        const auto stamp = [](const db_detail::SchemaEntry &e) { return e.name == kStampTable; };
        if (std::none_of(found.begin(), found.end(), stamp)) std::erase_if(own, stamp);
        if (const std::string fault = db_detail::schemaDifference(found, own, true); !fault.empty()) {
            std::printf("DB: The local database %s\n", fault.c_str());
            return Probe::damage();
        }
    }
    const db_detail::QuickCheck check = db_detail::quickCheck(con);
    if (check.verdict == db_detail::QuickCheck::unchecked) return failed(check.rc, con, "PRAGMA quick_check;");
    if (check.verdict == db_detail::QuickCheck::damaged) return Probe::damage(check.first);
    return Probe::at(version);
}

Probe probe(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Probe::of(Probe::not_a_file);
    sqlite3 *con = nullptr;
    int raw = SQLITE_OK;
    const dbRtnCode opened = db_detail::openConnection(path.c_str(), &con, false, kLocal, &raw);
    if (opened != DBRC_OK) return fileFault(raw) ? Probe::damage() : Probe::failure(opened);
    const Probe p = probeOpen(con);
    db_close_connection(con);
    return p;
}

dbRtnCode finishAtVersion(const std::string &path) {
    if (verbose) printf("DB: Valid local database found - DB schema version is %i\n", DB_LDB_VERSION);
    sqlite3 *con = nullptr;
    if (db_open_connection(path.c_str(), &con) == DBRC_OK) {
        // An index left in the old order only sorts some rows wrongly; the next start tries again.
        db_detail::checkCollationStamp(con);
        db_close_connection(con);
    }
    return DBRC_OK;
}

// Damage in the indexes alone is mended in the file itself: their rows are all in the tables.
bool mendIndexes(const std::string &path, const std::string &fault) {
    sqlite3 *con = nullptr;
    if (db_detail::openConnection(path.c_str(), &con, false, kLocal) != DBRC_OK) return false;
    const bool mended = db_detail::rebuildIndexesInPlace(con) || db_detail::rebuildIndexesOverDamage(con);
    db_close_connection(con);
    if (mended) printf("DB: The local database's indexes were damaged (%s); rebuilt them in place\n", fault.c_str());
    return mended;
}

std::string g_rebuild_notice;

// What the user knows the tables by; the interface shows them in its language.
const char *keptName(const std::string &table) {
    if (table == "Config") return sys_gettext_noop("settings");
    if (table == "Playlists") return sys_gettext_noop("playlists");
    if (table == "RBox") return sys_gettext_noop("the play queue");
    if (table == "Devices") return sys_gettext_noop("drives");
    if (table == "Songs") return sys_gettext_noop("songs");
    return nullptr;
}

// Why the database is made anew: the name the old one is kept under, what the log and the user
// are told, and whether its rows may need reading from a mended copy.
struct Remake {
    const char *tag;
    sys_notice_id notice;
    bool mended_copy;
};
constexpr Remake kOtherVersion{"old", sys_notice_id::rebuilt, false};
constexpr Remake kDamaged{"corrupt", sys_notice_id::damaged, true};
constexpr Remake kNotAFile{"corrupt", sys_notice_id::not_a_file, true};

void tellKept(const DbCarry &carry, const Remake &why) {
    std::vector<const char *> kept;
    for (const DbCarried &c : carry.tables) {
        const char *name = c.rows > 0 ? keptName(c.table) : nullptr;
        if (name != nullptr) kept.push_back(name);
    }
    printf("DB: Kept from the old local database: %s\n",
           carry.tables.empty() ? "nothing" : db_carried_line(carry.tables).c_str());
    g_rebuild_notice = sys_notice(why.notice) + (kept.empty() ? sys_notice(sys_notice_id::nothing_kept)
                                                              : sys_notice_list(sys_notice_id::kept, kept));
    if (carry.partial()) g_rebuild_notice += sys_notice(sys_notice_id::part_unreadable);
}

// The settings defaults, the theme and the collation stamp of a new database, as one transaction.
dbRtnCode makeNew(sqlite3 *con) {
    const dbRtnCode result = db_ldb_schema_create(con);
    return result == DBRC_OK ? db_detail::writeLdbDefaults(con) : result;
}

// The rows of what stands at path, into the new database on con. The stamp belongs to the
// indexes this program built; the new database's is the right one.
DbCarry carryInto(sqlite3 *con, const std::string &path, const Remake &why) {
    if (!why.mended_copy) return db_carry_over(con, path, {kStampTable});
    const DbCarrySource source(path);
    return source.file().empty() ? DbCarry{} : db_carry_over(con, source.file(), {kStampTable});
}

// Makes local.db anew with what stands at path, and keeps that aside. Nothing is replaced
// unless the new one holds all that could be carried: on a full card the old one stays in use
// as it is. Returns: 0 once the new one is in place.
dbRtnCode remake(const std::string &path, const Remake &why) {
    DbCarry carry;
    dbRtnCode result = db_replace_build(path, kLocal, why.tag, [&](sqlite3 *con) {
        dbRtnCode made = makeNew(con);
        if (made != DBRC_OK) return made;
        carry = carryInto(con, path, why);
        return carry.result;
    });
    // A database that cannot be replaced (a write-protected or full card) stays as it is:
    // deleting it instead would throw away what the DJ made.
    if (result != DBRC_OK) {
        printf("DB: Could not make the local database anew (%d); it is kept as it is\n", result);
        return result;
    }
    std::string aside;
    result = db_replace_place(path, why.tag, &aside);
    if (result != DBRC_OK) {
        printf("DB: Could not move the local database aside (%s); it is kept as it is\n", std::strerror(errno));
        return result;
    }
    if (why.notice == sys_notice_id::rebuilt)
        printf("DB: Moved the local database aside to %s\n", aside.c_str());
    else
        printf("DB: Local database is damaged; moved it to %s and made a new one\n", aside.c_str());
    tellKept(carry, why);
    return DBRC_OK;
}

// A start that put in place a database made anew before a cut tells what it holds of the old one.
void tellFinished(const std::string &path, const std::string &tag) {
    sqlite3 *con = nullptr;
    if (db_detail::openConnection(path.c_str(), &con, false, kLocal) != DBRC_OK) return;
    DbCarry held;
    held.tables = db_rows_held(con, {kStampTable});
    db_close_connection(con);
    tellKept(held, tag == kDamaged.tag ? kDamaged : kOtherVersion);
}

// A new database that cannot be made for another cause than the card (a broken script) leaves
// the library without one: the unit goes on without saving and says so, rather than stopping at
// every start.
dbRtnCode cannotMake(const char *line) {
    printf("%s\n", line);
    fflush(stdout);
    return DBRC_FILE_IO_ERROR;
}

// Why the library could not keep its database on the card, for the user.
enum class CardFault { none, card, folder_missing, folder_not_folder };

struct Start {
    CardFault fault = CardFault::none;
    bool folder_made = false;
};

// Whether a failure to make the database on the card is the card's: it takes no writes, has no
// room, fails, or the library already went over to memory.
bool cardFailed(const std::string &path, dbRtnCode result) {
    return db_ldb_in_memory() || result == DBRC_DB_FULL || result == DBRC_MEM_ERROR ||
           db_detail::cardCannotWrite(path);
}

// Empties the database on con, whatever its schema holds (a tokenizer it does not know, SQL it
// cannot read). Returns: SQLite's code.
int emptyDatabase(sqlite3 *con) {
    sqlite3_db_config(con, SQLITE_DBCONFIG_RESET_DATABASE, 1, nullptr);
    const int rc = db_detail::execPlain(con, "VACUUM;");
    sqlite3_db_config(con, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr);
    return rc;
}

// The library goes on with a database in memory, made anew with the program's schema and
// settings and, when why is given, with the rows of what stands at path (only read, the card
// left as it is). Returns: 0, or the failure of the making.
dbRtnCode makeInMemory(const std::string &path, const Remake *why, const char *reason) {
    if (!db_ldb_use_memory(reason)) return DBRC_MEM_ERROR;
    sqlite3 *con = nullptr;
    dbRtnCode result = db_detail::openConnection(path.c_str(), &con, false, kLocal);
    if (result == DBRC_OK && emptyDatabase(con) != SQLITE_OK)
        result = db_interpret_sqlite_rc(sqlite3_errcode(con), con, "VACUUM;", nullptr);
    if (result == DBRC_OK) result = makeNew(con);
    DbCarry carry;
    if (result == DBRC_OK && why != nullptr) {
        carry = carryInto(con, path, *why);
        if (carry.result != DBRC_OK) carry = {};
    }
    db_close_connection(con);
    if (result != DBRC_OK) {
        printf("DB: The local database cannot be made in memory either (%d)\n", result);
        return result;
    }
    printf("DB: Made the local database anew in memory\n");
    if (why != nullptr) tellKept(carry, *why);
    return DBRC_OK;
}

// A database that could not be made on the card for the card's sake is made in memory.
dbRtnCode orInMemory(const std::string &path, dbRtnCode result, const Remake *why, Start *start) {
    if (result == DBRC_OK || !cardFailed(path, result)) return result;
    if (start->fault == CardFault::none) start->fault = CardFault::card;
    return makeInMemory(path, why, "the local database cannot be made on it");
}

// The library's folder, made when it is missing. Returns: none when it is a folder now.
CardFault readyFolder(const std::string &path, Start *start) {
    const std::string folder = path.substr(0, path.rfind('/'));
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return CardFault::none;
        printf("DB: The library's folder %s is not a folder\n", folder.c_str());
        return CardFault::folder_not_folder;
    }
    if (errno == ENOENT && db_make_dir(folder.c_str())) {
        printf("DB: Made the library's folder %s, which was missing\n", folder.c_str());
        db_sync_parent_dir(folder);
        start->folder_made = true;
        return CardFault::none;
    }
    printf("DB: The library's folder %s is missing: %s\n", folder.c_str(), std::strerror(errno));
    return CardFault::folder_missing;
}

dbRtnCode checkOnCard(const std::string &path, Start *start) {
    if (const std::string finished = db_replace_recover(path, {kOtherVersion.tag, kDamaged.tag}); !finished.empty())
        tellFinished(path, finished);
    db_carry_source_clear(path);
    bool fresh = false;
    bool mended = false;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        printf("DB: Creating new local database\n");
        fresh = true;
        const dbRtnCode created = db_ldb_in_memory() ? DBRC_FILE_IO_ERROR : db_create_ldb();
        if (created != DBRC_OK) {
            if (cardFailed(path, created)) return orInMemory(path, created, nullptr, start);
            return cannotMake("DB: Error creating local DB.");
        }
    }
    for (;;) {
        const Probe p = probe(path);
        const Remake *why = nullptr;
        if (p.kind == Probe::not_a_file) {
            printf("DB: local.db is no database file (a link, a folder or another kind of file); it is set aside\n");
            why = &kNotAFile;
        } else if (p.kind == Probe::damaged) {
            if (fresh) return cannotMake("DB: Error creating local DB.");
            if (!mended && !p.fault.empty() && !db_ldb_in_memory()) {
                mended = true;
                if (mendIndexes(path, p.fault)) continue;
            }
            why = &kDamaged;
        } else if (p.kind == Probe::unreadable) {
            printf("DB: Error reading local DB version. rc = %i\n", p.result);
            return p.result;
        } else if (p.value == DB_LDB_VERSION) {
            return finishAtVersion(path);
        } else {
            if (verbose) printf("DB: Local database needs to be updated...\n");
            if (db_ldb_schema_update(p.value)) continue;
            if (fresh) return cannotMake("DB: Failed to update a fresh database to the latest schema!");
            // No step leads from its version to this one: a new database takes the rows of the
            // columns both versions have, and the old file is kept beside it.
            printf("DB: Failed to update local database.  Creating a new one...\n");
            why = &kOtherVersion;
        }
        const dbRtnCode made = db_ldb_in_memory() ? DBRC_FILE_IO_ERROR : remake(path, *why);
        if (made != DBRC_OK) return cardFailed(path, made) ? orInMemory(path, made, why, start) : DBRC_FILE_IO_ERROR;
        fresh = true;
    }
}

// The start's notice begins with why nothing is saved, when the library went over to memory.
void tellStart(const Start &start) {
    std::string first;
    if (start.folder_made) first = sys_notice(sys_notice_id::folder_made);
    if (db_ldb_take_memory_notice()) {
        switch (start.fault) {
        case CardFault::folder_missing:
            first += sys_notice(sys_notice_id::folder_missing);
            break;
        case CardFault::folder_not_folder:
            first += sys_notice(sys_notice_id::folder_not_folder);
            break;
        default:
            first += sys_notice(sys_notice_id::cannot_save);
            break;
        }
    }
    g_rebuild_notice = first + g_rebuild_notice;
}

} // namespace

std::string db_take_ldb_rebuild_notice() {
    std::string notice;
    notice.swap(g_rebuild_notice);
    return notice;
}

dbRtnCode db_create_ldb() {
    if (verbose) printf("DB: Creating Local Database\n");
    const std::string path = db_get_ldb_path();
    dbRtnCode result = db_replace_build(path, kLocal, nullptr, makeNew);
    std::string ignored;
    if (result == DBRC_OK) result = db_replace_place(path, nullptr, &ignored);
    return result;
}

bool db_ldb_schema_update(u32 dbFileVersion) {
    sqlite3 *con = nullptr;
    if (db_open_connection(db_get_ldb_path().c_str(), &con) != DBRC_OK) return false;
    const bool updated = db_schema_update(con, nullptr, "ldb", dbFileVersion, DB_LDB_VERSION);
    db_close_connection(con);
    return updated;
}

dbRtnCode db_check_ldb_version() {
    const std::string path = db_get_ldb_path();
    Start start;
    start.fault = readyFolder(path, &start);
    const dbRtnCode result = start.fault != CardFault::none
                                 ? makeInMemory(path, nullptr, "the library's folder is missing or not a folder")
                                 : checkOnCard(path, &start);
    tellStart(start);
    return result;
}
