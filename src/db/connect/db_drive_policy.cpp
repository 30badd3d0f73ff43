#include "db/connect/db_drive_policy.h"

#include "db/connect/db_handles.h"
#include "db/drives/db_paths.h"
#include "db/text/db_text_bound.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace db_detail {
namespace {

// Virtual machine steps between two looks at the clock.
constexpr int kProgressSteps = 2000;
// Refused rows named in the log, per kind and merge.
constexpr int kRefusedRowsShown = 5;

thread_local s64 statementStartMs = 0;
// The monotonic time at which the thread's drive statements stop (0: none), DriveStatementDeadline.
thread_local s64 deadlineMs = 0;
std::atomic<u32> checkMs{kDriveCheckMs};
// The statement's allowance for its database's size, worked out once it passes the base bound.
thread_local s64 statementSizeMs = -1;
std::atomic<u32> statementMs{kDriveStatementMs};

s64 monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<s64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A large drive's own rows take longer to copy than a small one's: each MiB of the database
// file adds kDriveStatementMsPerMiB to the bound.
s64 sizeAllowanceMs(sqlite3 *con) {
    const char *file = con != nullptr ? sqlite3_db_filename(con, "main") : nullptr;
    struct stat st {};
    if (file == nullptr || *file == '\0' || stat(file, &st) != 0 || st.st_size <= 0) return 0;
    return static_cast<s64>(st.st_size >> 20) * kDriveStatementMsPerMiB;
}

int statementTooLong(void *con) {
    if (deadlineMs != 0 && monotonicMs() >= deadlineMs) {
        std::printf("DB: a statement on a drive database ran past its deadline and was stopped\n");
        return 1;
    }
    const s64 ran = threadCpuMs() - statementStartMs;
    const s64 base = static_cast<s64>(statementMs.load(std::memory_order_relaxed));
    if (ran <= base) return 0;
    if (statementSizeMs < 0) statementSizeMs = sizeAllowanceMs(static_cast<sqlite3 *>(con));
    if (ran <= base + statementSizeMs) return 0;
    std::printf("DB: a statement on a drive database worked %lld ms and was stopped\n",
                static_cast<long long>(ran));
    return 1;
}

// orv_cut_text(x): a text (or a blob read as text) cut to DB_TEXT_MAX_BYTES on a character
// boundary; numbers and NULL as they are.
void cutText(sqlite3_context *context, int, sqlite3_value **argv) {
    sqlite3_value *value = argv[0];
    const int type = sqlite3_value_type(value);
    if (type == SQLITE_NULL || type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        sqlite3_result_value(context, value);
        return;
    }
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
    const int bytes = sqlite3_value_bytes(value);
    if (text == nullptr) {
        sqlite3_result_null(context);
        return;
    }
    const std::size_t keep = db_text_cut_length(std::string_view(text, static_cast<std::size_t>(bytes)));
    sqlite3_result_text(context, text, static_cast<int>(keep), SQLITE_TRANSIENT);
}

// orv_drive_path(x): 1 for a text path the unit could have written for a file of the drive,
// every byte of it looked at (a NUL inside does not end it); 0 for anything else.
void drivePath(sqlite3_context *context, int, sqlite3_value **argv) {
    sqlite3_value *value = argv[0];
    bool ok = false;
    if (sqlite3_value_type(value) == SQLITE_TEXT) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
        const int bytes = sqlite3_value_bytes(value);
        ok = text != nullptr && db_is_drive_path(std::string_view(text, static_cast<std::size_t>(bytes)));
    }
    sqlite3_result_int(context, ok ? 1 : 0);
}

// orv_drive_path_fault(x): why a text path is none orv_drive_path takes ("climbs out of the
// drive"...), judged as orv_drive_path judges it; NULL when it is one.
void drivePathFault(sqlite3_context *context, int, sqlite3_value **argv) {
    sqlite3_value *value = argv[0];
    if (sqlite3_value_type(value) != SQLITE_TEXT) {
        sqlite3_result_text(context, "is no text", -1, SQLITE_STATIC);
        return;
    }
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
    const int bytes = sqlite3_value_bytes(value);
    const DbPathFault fault =
        text != nullptr ? db_drive_path_fault(std::string_view(text, static_cast<std::size_t>(bytes)))
                        : DbPathFault::not_relative;
    if (fault == DbPathFault::none)
        sqlite3_result_null(context);
    else
        sqlite3_result_text(context, db_path_fault_text(fault), -1, SQLITE_STATIC);
}

std::string columnText(sqlite3_stmt *stmt, int col) {
    const unsigned char *text = sqlite3_column_text(stmt, col);
    return text != nullptr ? db_cut_text(reinterpret_cast<const char *>(text)) : std::string();
}

struct Needed {
    const char *table;
    const char *key; // its integer primary key, or null
    std::array<const char *, 26> columns;
};

constexpr Needed kNeeded[] = {
    {"Songs",
     "songid",
     {"songid",        "file_path",     "file_modified", "title",     "artist",      "album",   "genre",
      "bpm",           "bpm_tapped",    "bpm_type",      "playtime",  "file_format", "bitrate", "track_num",
      "comments",      "release_date",  "art_type",      "album_art", "error_count", "is_bad",  "error_text",
      "analysis_hash", "regen_confirm", "session",       "triggers",  "volume_adj"}},
    {"SongAnalysis",
     nullptr,
     {"hash", "type", "bpm_avg", "playtime", "bitrate_avg", "peak_amplitude", "radio_gain_adj",
      "audiophile_gain", "ref_gain", "trig"}},
    {"Device",
     nullptr,
     {"id", "dev_id_str", "content_path", "root_folder", "name", "format", "last_modified", "do_analysis"}},
    {"Playlists",
     "id",
     {"id", "file_path", "title", "regen_confirm", "modified", "modified_u32", "songs", "devices"}},
    {"Videos", "id", {"id", "file_path", "modified", "regen"}},
};

// Returns: what of table t is missing, empty when nothing is.
std::string missingOf(sqlite3 *con, const Needed &t) {
    sqlite3_stmt *raw = nullptr;
    const std::string sql =
        std::string("SELECT name, upper(type), pk FROM pragma_table_info('") + t.table + "', 'main');";
    if (sqlite3_prepare_v2(con, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return std::string("table ") + t.table;
    }
    const DbStmt stmt(raw);
    std::vector<std::string> names;
    bool keyIsRowid = t.key == nullptr;
    int keyColumns = 0;
    while (sqlite3_step(raw) == SQLITE_ROW) {
        const std::string name = columnText(raw, 0);
        const std::string type = columnText(raw, 1);
        const int pk = sqlite3_column_int(raw, 2);
        if (pk > 0) ++keyColumns;
        if (t.key != nullptr && strcasecmp(name.c_str(), t.key) == 0 && type == "INTEGER" && pk == 1)
            keyIsRowid = true;
        names.push_back(name);
    }
    if (names.empty()) return std::string("table ") + t.table;
    for (const char *column : t.columns) {
        if (column == nullptr) break;
        bool found = false;
        for (const std::string &name : names) found = found || strcasecmp(name.c_str(), column) == 0;
        if (!found) return std::string("column ") + t.table + "." + column;
    }
    if (t.key != nullptr && (!keyIsRowid || keyColumns != 1))
        return std::string(t.table) + "." + t.key + " is not its integer primary key";
    if (t.key != nullptr) {
        // A table without row ids keeps no integer key: its "INTEGER PRIMARY KEY" takes any value.
        const std::string wr = std::string("SELECT wr FROM pragma_table_list('") + t.table + "', 'main');";
        sqlite3_stmt *list = nullptr;
        const bool withoutRowid = sqlite3_prepare_v2(con, wr.c_str(), -1, &list, nullptr) == SQLITE_OK &&
                                  sqlite3_step(list) == SQLITE_ROW && sqlite3_column_int(list, 0) != 0;
        sqlite3_finalize(list);
        if (withoutRowid) return std::string(t.table) + " is a table without row ids";
    }
    return {};
}

// Where each kind's rows lie and what of a row the library reads.
struct RowsOf {
    const char *table;
    const char *key;
    const char *what;
    std::array<const char *, 16> columns;
};

constexpr RowsOf kRowsOf[] = {
    {"Songs",
     "songid",
     "song",
     {"file_path", "file_modified", "title", "artist", "album", "track_num", "genre", "bpm", "bpm_tapped",
      "bpm_type", "playtime", "comments", "analysis_hash", "session", "is_bad", "regen_confirm"}},
    {"Videos", "id", "video", {"file_path", "modified", "regen"}},
    {"Playlists",
     "id",
     "playlist",
     {"file_path", "title", "regen_confirm", "modified", "modified_u32", "songs", "devices"}},
};

const RowsOf &rowsOf(DriveRows kind) {
    return kRowsOf[static_cast<int>(kind)];
}

// Reads the first row of con's statement sql with ?1 bound to from. Returns: SQLite's result
// code of the step (SQLITE_ROW with *id set to the first column).
int firstRow(sqlite3 *con, const std::string &sql, s64 from, s64 *id) {
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(con, sql.c_str(), -1, &raw, nullptr);
    const DbStmt stmt(raw);
    if (rc != SQLITE_OK) return rc;
    sqlite3_bind_int64(raw, 1, from);
    rc = sqlite3_step(raw);
    if (rc == SQLITE_ROW) *id = sqlite3_column_int64(raw, 0);
    return rc;
}

// The kind whose rows a view of a connection leaves out for a value's length.
constexpr char kOversizedTable[] =
    "CREATE TEMP TABLE IF NOT EXISTS DriveOversized (kind INTEGER, id INTEGER, "
    "PRIMARY KEY (kind, id)) WITHOUT ROWID;";

struct Oversized {
    sqlite3 *con;
    int kind;
    u32 dev_id;
    const char *what;
    int rc;
    s64 count;
};

void keepOversized(s64 id, void *arg) {
    auto *o = static_cast<Oversized *>(arg);
    if (o->count++ < kRefusedRowsShown)
        std::printf("DB: %s row %lld of drive %u holds a value longer than %d bytes and is not merged\n",
                    o->what, static_cast<long long>(id), o->dev_id, kDriveValueMaxBytes);
    char *sql = sqlite3_mprintf("INSERT OR IGNORE INTO temp.DriveOversized VALUES (%d, %lld);", o->kind,
                                static_cast<long long>(id));
    const int rc = sql != nullptr ? sqlite3_exec(o->con, sql, nullptr, nullptr, nullptr) : SQLITE_NOMEM;
    sqlite3_free(sql);
    if (o->rc == SQLITE_OK) o->rc = rc;
}

// The condition of a view on kind: not one of the oversized rows (looked at first), and ok.
std::string viewCondition(DriveRows kind, const char *ok) {
    return std::string("CASE WHEN ") + rowsOf(kind).key +
           " IN (SELECT id FROM temp.DriveOversized WHERE kind = " + std::to_string(static_cast<int>(kind)) +
           ") THEN 0 ELSE (" + ok + ") END";
}

// Counts and names the rows of a table that a view leaves out.
void reportRefused(sqlite3 *con, u32 dev_id, DriveRows kind, const char *condition) {
    const char *what = rowsOf(kind).what;
    const char *table = rowsOf(kind).table;
    const char *key = rowsOf(kind).key;
    // Rows left out for a value's length have their own lines; a bad song is in the bad-song list
    // with its reason, and no bad song is merged.
    const std::string where =
        std::string(" FROM main.") + table + " WHERE NOT (CASE WHEN " + key +
        " IN (SELECT id FROM temp.DriveOversized WHERE kind = " + std::to_string(static_cast<int>(kind)) +
        ") THEN 1 ELSE (" + condition + ") END)" + (kind == DriveRows::songs ? " AND is_bad IS NOT 1" : "");
    sqlite3_stmt *raw = nullptr;
    const std::string count = "SELECT count(*)" + where + ";";
    if (sqlite3_prepare_v2(con, count.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return;
    }
    s64 refused = 0;
    {
        const DbStmt stmt(raw);
        if (sqlite3_step(raw) == SQLITE_ROW) refused = sqlite3_column_int64(raw, 0);
    }
    if (refused <= 0) return;
    std::printf("DB: %lld %s rows of drive %u are not merged: an id outside 1..%lld or a path the unit does not "
                "keep\n",
                static_cast<long long>(refused), what, dev_id, static_cast<long long>(kDriveMaxLocalId));
    const std::string rows = std::string("SELECT quote(") + key + "), quote(substr(file_path, 1, 80)), " +
                             "ifnull('its path ' || orv_drive_path_fault(file_path), 'its id is outside 1..' || " +
                             std::to_string(kDriveMaxLocalId) + ")" + where + " LIMIT " +
                             std::to_string(kRefusedRowsShown) + ";";
    raw = nullptr;
    if (sqlite3_prepare_v2(con, rows.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return;
    }
    const DbStmt stmt(raw);
    while (sqlite3_step(raw) == SQLITE_ROW)
        std::printf("DB:   %s %s, path %s: %s\n", key, columnText(raw, 0).c_str(), columnText(raw, 1).c_str(),
                    columnText(raw, 2).c_str());
}

// Of another type than a number, a number column reads as NULL (never loaded).
std::string number(const char *column) {
    return std::string("CASE WHEN typeof(") + column + ") IN ('integer', 'real') THEN " + column +
           " END AS " + column;
}

} // namespace

// The path is looked at only for a row whose id passed: CASE, unlike AND, is evaluated in order.
// Inside CASE the id bound also only filters rows and never chooses how they are found: as a
// plain range it tied with a merge batch's own lower bound, SQLite took the view's, and every
// batch read the drive from its first song (a merge quadratic in the drive's size).
const char kDriveSongRowOk[] = "CASE WHEN typeof(songid)='integer' AND songid BETWEEN 1 AND 4194303 THEN "
                               "orv_drive_path(file_path) ELSE 0 END";
const char kDriveVideoRowOk[] =
    "CASE WHEN typeof(id)='integer' AND id BETWEEN 1 AND 4194303 THEN orv_drive_path(file_path) ELSE 0 END";

void setDriveStatementMs(u32 ms) {
    statementMs.store(ms, std::memory_order_relaxed);
}

s64 threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<s64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

u32 driveCheckMs() {
    return checkMs.load(std::memory_order_relaxed);
}

void setDriveCheckMs(u32 ms) {
    checkMs.store(ms, std::memory_order_relaxed);
}

DriveStatementDeadline::DriveStatementDeadline(u32 ms) : outer_(deadlineMs) {
    const s64 own = monotonicMs() + ms;
    deadlineMs = outer_ != 0 && outer_ < own ? outer_ : own;
}

DriveStatementDeadline::~DriveStatementDeadline() {
    deadlineMs = outer_;
}

void restartStatementClock() {
    statementStartMs = threadCpuMs();
    statementSizeMs = -1;
}

int applyDrivePolicy(sqlite3 *con) {
    // A value longer than any the unit writes is refused where it would be loaded, and an
    // expression no statement of the unit's needs is refused where it is parsed.
    sqlite3_limit(con, SQLITE_LIMIT_LENGTH, kDriveValueMaxBytes);
    sqlite3_limit(con, SQLITE_LIMIT_EXPR_DEPTH, kDriveExprDepth);
    sqlite3_limit(con, SQLITE_LIMIT_COLUMN, kDriveColumns);
    sqlite3_limit(con, SQLITE_LIMIT_FUNCTION_ARG, kDriveFunctionArgs);
    // Nothing of the database's author runs: its triggers and views are not used, its schema
    // may call no function with side effects, and SQL cannot write the schema or shadow tables.
    sqlite3_db_config(con, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(con, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(con, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(con, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_progress_handler(con, kProgressSteps, statementTooLong, con);
    restartStatementClock();
    constexpr int kPure = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    int rc = sqlite3_create_function(con, "orv_cut_text", 1, kPure, nullptr, cutText, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(con, "orv_drive_path", 1, kPure, nullptr, drivePath, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(con, "orv_drive_path_fault", 1, kPure, nullptr, drivePathFault, nullptr,
                                     nullptr);
    return rc;
}

std::string missingSchemaPart(sqlite3 *con) {
    for (const Needed &t : kNeeded)
        if (std::string missing = missingOf(con, t); !missing.empty()) return missing;
    return {};
}

int allowLocalTriggers(sqlite3 *con) {
    bool readable = false;
    const std::string foreign = foreignSchemaObject(con, &readable);
    if (!readable || !foreign.empty()) {
        std::printf("DB: the drive database %s: the local database is not attached\n",
                    readable ? foreign.c_str() : "holds a schema that cannot be read");
        return SQLITE_CORRUPT;
    }
    // The local database's full-text triggers write its search table, a virtual table.
    sqlite3_db_config(con, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 1, nullptr);
    sqlite3_db_config(con, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
    return SQLITE_OK;
}

int findOversizedRows(sqlite3 *con, DriveRows kind, std::size_t limit, void (*found)(s64 id, void *arg),
                      void *arg) {
    const RowsOf &rows = rowsOf(kind);
    // Each column is loaded as the library loads it (a blob's length alone would not be):
    // SQLite refuses one longer than the connection's length limit before it reads it.
    std::string loads;
    for (const char *column : rows.columns) {
        if (column == nullptr) break;
        loads += std::string(loads.empty() ? "" : " + ") + "ifnull(length(CAST(" + column + " AS BLOB)), 0)";
    }
    const std::string from = std::string(" FROM main.") + rows.table + " WHERE typeof(" + rows.key +
                             ") = 'integer' AND " + rows.key + " >= ?1";
    const std::string walk =
        "SELECT " + std::string(rows.key) + ", " + loads + from + " ORDER BY " + rows.key + ";";
    const std::string next = "SELECT " + std::string(rows.key) + from + " ORDER BY " + rows.key + " LIMIT 1;";
    // Rows whose id is no integer never pass a view's id test, and nothing of them is loaded.
    s64 start = INT64_MIN;
    std::size_t count = 0;
    for (;;) {
        s64 last = start;
        bool any = false;
        int rc;
        {
            sqlite3_stmt *raw = nullptr;
            rc = sqlite3_prepare_v2(con, walk.c_str(), -1, &raw, nullptr);
            const DbStmt stmt(raw);
            if (rc != SQLITE_OK) return rc;
            sqlite3_bind_int64(raw, 1, start);
            while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
                last = sqlite3_column_int64(raw, 0);
                any = true;
            }
        }
        // The walk's statement is gone before found runs: found may write the table.
        if (rc == SQLITE_DONE) return SQLITE_OK;
        if ((rc & 0xFF) != SQLITE_TOOBIG) return rc;
        // The row after the last one read is the one refused: its id alone is read.
        s64 id = 0;
        const s64 after = any ? last + 1 : start;
        if (any && last == INT64_MAX) return SQLITE_OK;
        rc = firstRow(con, next, after, &id);
        if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_OK : rc;
        if (count++ < limit) found(id, arg);
        if (count >= limit || id == INT64_MAX) return SQLITE_OK;
        start = id + 1;
    }
}

std::string oversizedIndexedColumn(sqlite3 *con) {
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(
            con,
            "SELECT DISTINCT m.tbl_name, i.name FROM main.sqlite_master AS m, "
            "pragma_index_info(m.name, 'main') AS i WHERE m.type = 'index' AND i.name NOT NULL;",
            -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return {};
    }
    std::vector<std::pair<std::string, std::string>> columns;
    {
        const DbStmt stmt(raw);
        while (sqlite3_step(raw) == SQLITE_ROW) columns.emplace_back(columnText(raw, 0), columnText(raw, 1));
    }
    for (const auto &[table, column] : columns) {
        // Each value is loaded in turn: SQLite refuses one over the limit before it reads it.
        char *sql =
            sqlite3_mprintf("SELECT count(*) FROM main.\"%w\" WHERE length(CAST(\"%w\" AS BLOB)) < 0;",
                            table.c_str(), column.c_str());
        if (sql == nullptr) return {};
        sqlite3_stmt *count = nullptr;
        int rc = sqlite3_prepare_v2(con, sql, -1, &count, nullptr);
        sqlite3_free(sql);
        if (rc == SQLITE_OK) rc = sqlite3_step(count);
        sqlite3_finalize(count);
        if ((rc & 0xFF) == SQLITE_TOOBIG) return table + "." + column;
    }
    return {};
}

int createDriveViews(sqlite3 *con, u32 dev_id, DriveRows report) {
    const std::string songs = "CREATE TEMP VIEW IF NOT EXISTS DriveSongs AS SELECT songid, file_path, "
                              "orv_cut_text(title) AS title, "
                              "orv_cut_text(artist) AS artist, orv_cut_text(album) AS album, " +
                              number("track_num") + ", orv_cut_text(genre) AS genre, " + number("bpm") +
                              ", " + number("bpm_tapped") + ", " + number("bpm_type") + ", " +
                              number("playtime") + ", orv_cut_text(comments) AS comments, " +
                              "analysis_hash, " + number("session") +
                              ", is_bad, regen_confirm FROM main.Songs WHERE " +
                              viewCondition(DriveRows::songs, kDriveSongRowOk) + ";";
    const std::string videos = "CREATE TEMP VIEW IF NOT EXISTS DriveVideos AS SELECT id, file_path, "
                               "regen FROM main.Videos WHERE " +
                               viewCondition(DriveRows::videos, kDriveVideoRowOk) + ";";
    int rc = sqlite3_exec(con, kOversizedTable, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(con, songs.c_str(), nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(con, videos.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK || report == DriveRows::playlists) return rc;
    // Only the kind the caller reads through its view is walked for long values.
    Oversized oversized{con, static_cast<int>(report), dev_id, rowsOf(report).what, SQLITE_OK, 0};
    rc = findOversizedRows(con, report, SIZE_MAX, keepOversized, &oversized);
    if (oversized.count > kRefusedRowsShown)
        std::printf("DB: %lld %s rows of drive %u hold a value longer than %d bytes and are not merged\n",
                    static_cast<long long>(oversized.count), oversized.what, dev_id, kDriveValueMaxBytes);
    if (rc == SQLITE_OK) rc = oversized.rc;
    if (rc != SQLITE_OK) return rc;
    reportRefused(con, dev_id, report, report == DriveRows::songs ? kDriveSongRowOk : kDriveVideoRowOk);
    return SQLITE_OK;
}

} // namespace db_detail
