#include "db/connect/db_drive_policy.h"

#include "db/connect/db_handles.h"
#include "db/text/db_text_bound.h"

#include <array>
#include <atomic>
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
// The statement's allowance for its database's size, worked out once it passes the base bound.
thread_local s64 statementSizeMs = -1;
std::atomic<u32> statementMs{kDriveStatementMs};

// The calling thread's processor time: a statement is bounded by the work it does, which a busy
// unit or a lock held elsewhere does not lengthen.
s64 threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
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

// Counts and names the rows of a table that a view leaves out.
void reportRefused(sqlite3 *con, u32 dev_id, const char *what, const char *table, const char *key,
                   const char *condition) {
    const std::string where = std::string(" FROM main.") + table + " WHERE NOT (" + condition + ")";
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
    std::printf("DB: %lld %s rows of drive %u are not merged: an id outside 1..%lld or a path that does not "
                "stay on the drive\n",
                static_cast<long long>(refused), what, dev_id, static_cast<long long>(kDriveMaxLocalId));
    const std::string rows = std::string("SELECT quote(") + key + "), quote(substr(file_path, 1, 80))" +
                             where + " LIMIT " + std::to_string(kRefusedRowsShown) + ";";
    raw = nullptr;
    if (sqlite3_prepare_v2(con, rows.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return;
    }
    const DbStmt stmt(raw);
    while (sqlite3_step(raw) == SQLITE_ROW)
        std::printf("DB:   %s %s, path %s\n", key, columnText(raw, 0).c_str(), columnText(raw, 1).c_str());
}

// Of another type than a number, a number column reads as NULL (never loaded).
std::string number(const char *column) {
    return std::string("CASE WHEN typeof(") + column + ") IN ('integer', 'real') THEN " + column +
           " END AS " + column;
}

} // namespace

#define ORV_DRIVE_PATH_OK(column)                                                                            \
    "typeof(" column ")='text' AND substr(" column ", 1, 1)='/' AND instr(" column " || '/', '/../')=0 AND " \
    "length(CAST(" column " AS BLOB)) <= 1024"

// The id bound is written "+id" so that it filters rows and never chooses how they are found:
// as a plain range it tied with a merge batch's own lower bound, SQLite took the view's, and
// every batch read the drive from its first song (a merge quadratic in the drive's size).
const char kDriveSongRowOk[] =
    "typeof(songid)='integer' AND +songid BETWEEN 1 AND 4194303 AND " ORV_DRIVE_PATH_OK("file_path");
const char kDriveVideoRowOk[] =
    "typeof(id)='integer' AND +id BETWEEN 1 AND 4194303 AND " ORV_DRIVE_PATH_OK("file_path");

#undef ORV_DRIVE_PATH_OK

void setDriveStatementMs(u32 ms) {
    statementMs.store(ms, std::memory_order_relaxed);
}

void restartStatementClock() {
    statementStartMs = threadCpuMs();
    statementSizeMs = -1;
}

int applyDrivePolicy(sqlite3 *con) {
    // Nothing of the database's author runs: its triggers and views are not used, its schema
    // may call no function with side effects, and SQL cannot write the schema or shadow tables.
    sqlite3_db_config(con, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(con, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(con, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(con, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_progress_handler(con, kProgressSteps, statementTooLong, con);
    restartStatementClock();
    return sqlite3_create_function(con, "orv_cut_text", 1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, cutText,
                                   nullptr, nullptr);
}

std::string foreignSchemaObject(sqlite3 *con, bool *readable) {
    if (readable != nullptr) *readable = false;
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(
            con,
            "SELECT type, name FROM main.sqlite_master WHERE type IN ('trigger', 'view') OR (type = "
            "'table' AND sql LIKE 'CREATE VIRTUAL TABLE%') LIMIT 1;",
            -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return {};
    }
    const DbStmt stmt(raw);
    const int rc = sqlite3_step(raw);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return {};
    if (readable != nullptr) *readable = true;
    if (rc != SQLITE_ROW) return {};
    std::string type = columnText(raw, 0);
    if (type == "table") type = "virtual table";
    return type + " " + columnText(raw, 1);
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
        std::printf(
            "DB: the drive database holds a %s the unit did not make: the local database is not attached\n",
            readable ? foreign.c_str() : "schema that cannot be read");
        return SQLITE_CORRUPT;
    }
    // The local database's full-text triggers write its search table, a virtual table.
    sqlite3_db_config(con, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 1, nullptr);
    sqlite3_db_config(con, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
    return SQLITE_OK;
}

int createDriveViews(sqlite3 *con, u32 dev_id, DriveRows report) {
    const std::string songs = "CREATE TEMP VIEW IF NOT EXISTS DriveSongs AS SELECT songid, file_path, "
                              "orv_cut_text(title) AS title, "
                              "orv_cut_text(artist) AS artist, orv_cut_text(album) AS album, " +
                              number("track_num") + ", orv_cut_text(genre) AS genre, " + number("bpm") +
                              ", " + number("bpm_tapped") + ", " + number("bpm_type") + ", " +
                              number("playtime") + ", orv_cut_text(comments) AS comments, " +
                              "analysis_hash, " + number("session") +
                              ", is_bad, regen_confirm FROM main.Songs WHERE " + kDriveSongRowOk + ";";
    const std::string videos =
        std::string("CREATE TEMP VIEW IF NOT EXISTS DriveVideos AS SELECT id, file_path, "
                    "regen FROM main.Videos WHERE ") +
        kDriveVideoRowOk + ";";
    int rc = sqlite3_exec(con, songs.c_str(), nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(con, videos.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    if (report == DriveRows::songs) reportRefused(con, dev_id, "song", "Songs", "songid", kDriveSongRowOk);
    if (report == DriveRows::videos) reportRefused(con, dev_id, "video", "Videos", "id", kDriveVideoRowOk);
    return SQLITE_OK;
}

} // namespace db_detail
