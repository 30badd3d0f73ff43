// Result codes and the query log.
#include "db/connect/db_connection_internal.h"
#include "db/connect/db_ldb_memory.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// A path under this prefix is labelled by the first four characters of its next part:
// "/mnt/usb1/x.db" gives "DB:usb1", and "/mnt/sd/x.db" gives "DB:  sd", because %4 pads on the
// left.
constexpr std::string_view kMountPrefix = "/mnt/";
constexpr std::string_view kDemoFolder = "resources/demo/";

// Takes only the primary code (the low byte). Any code not listed here falls to DBRC_DB_ERROR.
dbRtnCode mapPrimary(int primary) {
    switch (primary) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return DBRC_OK;
    case SQLITE_ERROR:
    case SQLITE_CANTOPEN:
        return DBRC_DB_NOT_FOUND;
    case SQLITE_PERM:
    case SQLITE_LOCKED:
    case SQLITE_AUTH:
        return DBRC_CONNECT_ERROR;
    case SQLITE_NOMEM:
    case SQLITE_IOERR:
        return DBRC_MEM_ERROR;
    case SQLITE_READONLY:
    case SQLITE_CORRUPT:
        return DBRC_FILE_IO_ERROR;
    case SQLITE_INTERRUPT:
        return DBRC_INTERRUPTED;
    case SQLITE_FULL:
        return DBRC_DB_FULL;
    case SQLITE_ABORT:
    case SQLITE_PROTOCOL:
        return DBRC_IOERR;
    case SQLITE_SCHEMA:
    case SQLITE_TOOBIG:
    case SQLITE_MISMATCH:
        return DBRC_BAD_QUERY;
    default:
        return DBRC_DB_ERROR;
    }
}

// The label of a connection in the log: at most 8 characters.
std::string labelOf(const db_connection_info *info) {
    if (info != nullptr && info->db_path == nullptr) return "DB:local";
    const std::string_view path = info != nullptr ? info->db_path : "(unknown)";
    if (path.starts_with(kMountPrefix)) {
        std::string_view component = path.substr(kMountPrefix.size());
        // When there is no slash, find returns npos, so min still caps the part at 4 characters.
        component = component.substr(0, std::min(component.find('/'), std::size_t{4}));
        char label[16];
        // "DB:" plus at most 4 characters plus the terminator fits in 16 bytes.
        snprintf(label, sizeof label, "DB:%4.*s", static_cast<int>(component.size()), component.data());
        return label;
    }
    if (path.find(kDemoFolder) != std::string_view::npos) return "DB:demo";
    printf("Not sure how to name this connection: %.*s\n", static_cast<int>(path.size()), path.data());
    return "DB:???";
}

// Matches the tokenizer set-up and the "--" statements that touch SongSearch's shadow tables.
// db_print_query hides these unless show_fts_queries is set or the query failed.
bool isFtsHousekeeping(std::string_view query) {
    if (query.find("fts3_tokenizer") != std::string_view::npos) return true;
    if (!query.starts_with("--")) return false;
    for (const char *shadow : {"SongSearch_segments", "SongSearch_segdir", "SongSearch_content"})
        if (query.find(shadow) != std::string_view::npos) return true;
    return false;
}

// A registry record, or one made from the path for a connection that is not registered (yet).
struct InfoView {
    // The registry record wins. Without one, the kind comes from the path. With neither, known is
    // false, so get() yields null.
    InfoView(sqlite3 *con, const char *db_path) {
        const db_detail::ConnSnapshot s = db_detail::snapshotOf(con);
        if (s.found) {
            local = s.local;
            path = s.path;
            thread = s.thread_name;
        } else if (db_path != nullptr) {
            local = db_detail::kindOfPath(db_path) == db_detail::ConnKind::local;
            path = db_path;
        } else {
            known = false;
        }
        // A local connection gets a null db_path, which labelOf turns into "DB:local".
        info.db_path = local ? nullptr : path.data();
        info.thread_name = thread.data();
        info.conn = con;
        info.ldb_attached = s.ldb_attached;
    }
    // info points into this object's own path and thread strings, so a copy would point into the
    // source and dangle once it is gone.
    InfoView(const InfoView &) = delete;
    InfoView &operator=(const InfoView &) = delete;
    const db_connection_info *get() const { return known ? &info : nullptr; }

    bool known = true;
    bool local = false;
    std::string path;
    std::string thread;
    db_connection_info info{};
};

// A statement of a connection to local.db that fails for the medium is the card's fault: the
// library goes on with the copy in memory from the next connection on.
void noteCardFailure(int sql_rc, sqlite3 *conn) {
    // Only registered connections whose record says local are passed on. Unregistered and drive
    // connections are ignored.
    if (conn == nullptr) return;
    const db_detail::ConnSnapshot s = db_detail::snapshotOf(conn);
    if (s.found && s.local) db_detail::noteLocalFailure(sql_rc, conn);
}

} // namespace

dbRtnCode db_interpret_sqlite_rc(int sql_rc, sqlite3 *conn, const char *query, const char *db_path) {
    // Extended codes keep the primary in the low byte, so SQLITE_IOERR_SHMSIZE is handled as
    // SQLITE_IOERR.
    const int primary = sql_rc & 0xFF;
    if (primary == SQLITE_OK || primary == SQLITE_ROW || primary == SQLITE_DONE) return DBRC_OK;
    // Runs before the early CANTOPEN return, so a failed open of local.db still counts against the
    // card.
    noteCardFailure(sql_rc, conn);
    // Returns without logging the query or listing connections.
    if (primary == SQLITE_CANTOPEN) {
        printf("DB: Error -- could not open DB File.\n");
        return DBRC_DB_NOT_FOUND;
    }
    if (primary == SQLITE_PROTOCOL) printf("DB: Protocol Error - fatal, but not serious.\n");
    const InfoView view(conn, db_path);
    const char *message = conn != nullptr ? sqlite3_errmsg(conn) : "(no connection)";
    // A time of -1 prints no timing. A missing query prints as an empty line.
    db_print_query(view.get(), query != nullptr ? query : "", -1, true, sql_rc, message);
    return mapPrimary(primary);
}

// Passes false for show_fts_queries, so FTS housekeeping statements stay out of the trace.
void db_trace_fnc(sqlite3 *con, const char *query) {
    const InfoView view(con, nullptr);
    db_print_query(view.get(), query != nullptr ? query : "", -1, false, 0, nullptr);
}

void db_print_query(const db_connection_info *info, const char *query, s64 query_time_ns, bool show_fts_queries,
                    int sqlite_err, const char *errmsg) {
    if (query == nullptr) query = "";
    // Errors are always printed, whatever the query.
    if (sqlite_err == 0 && !show_fts_queries && isFtsHousekeeping(query)) return;
    const std::string label = labelOf(info);
    // The thread name gets a trailing ':' and is padded to 5 columns by %-5s.
    const std::string thread = std::string(info != nullptr && info->thread_name != nullptr ? info->thread_name : "") + ":";
    if (sqlite_err != 0) {
        printf("[%-8s] %-5s executed query with ERROR %i ('%s'):\n           %s\n", label.c_str(), thread.c_str(),
               sqlite_err, errmsg != nullptr ? errmsg : "", query);
        // After a failure, every open connection is listed.
        db_print_active_connections();
    } else if (query_time_ns < 0) {
        printf("[%-8s] %-5s query:\n           %s\n", label.c_str(), thread.c_str(), query);
    } else {
        // Nanoseconds to milliseconds: 2500000 ns prints as "2.50 ms".
        printf("[%-8s] %-5s query(%3.2f ms):\n           %s\n", label.c_str(), thread.c_str(),
               static_cast<double>(query_time_ns) / 1e6, query);
    }
}
