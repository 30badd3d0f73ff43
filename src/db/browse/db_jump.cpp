// Letter and tempo jumps.
#include "db/browse/db_jump.h"

#include "db/connect/db_connection.h"
#include "db/connect/db_handles.h"
#include "db/browse/db_jump_tables.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/text/db_unaccent.h"
#include "sys/msg/msgvocab.h"
#include "sys/proc/verbose.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Prepares sql on con. Returns: the statement, null after the complaint.
DbStmt prepare(sqlite3 *con, const char *sql) {
    sqlite3_stmt *raw = nullptr;
    // A failed prepare can still leave a statement behind, so it is finalized here; finalizing
    // null does nothing.
    if (sql == nullptr || db_wrap_sqlite3_prepare_v2(con, sql, -1, &raw, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "Error preparing query: %s\n", sqlite3_errmsg(con));
        sqlite3_finalize(raw);
        return nullptr;
    }
    return DbStmt(raw);
}

// Each step reuses one statement: reset it, bind ?1 again, read one row. A step that brings no row
// counts as 0.
int countAt(sqlite3_stmt *stmt, s64 value) {
    sqlite3_reset(stmt);
    sqlite3_bind_int64(stmt, 1, value);
    return sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
}

int floor10(int tempo) {
    // Rounds towards minus infinity, so that -5 goes to -10 and the walk keeps moving.
    return tempo >= 0 ? tempo / 10 * 10 : -((-tempo + 9) / 10 * 10);
}

// Ascending lists count the songs below a tempo boundary, which is the 0-based row of the first
// song at or above it. Descending lists count the songs at or above the boundary, minus 1.
int tempoOffset(sqlite3 *con, int tempo, bool step_up, bool ascending) {
    const DbStmt stmt = prepare(
        con,
        ascending
            ? "SELECT COUNT(*) FROM Songs WHERE bpm_tapped < ?1 ORDER BY bpm_tapped ASC, title COLLATE "
              "EURO ASC, songid ASC;"
            : "SELECT COUNT(*) FROM Songs WHERE bpm_tapped >= ?1 ORDER BY bpm_tapped DESC, title COLLATE "
              "EURO DESC, songid DESC;");
    if (!stmt) return -1;
    // True when moving toward higher tempos, which is forward in an ascending list and backward in
    // a descending one.
    const bool higher = step_up == ascending;
    const int start = higher ? 0 : countAt(stmt.get(), floor10(tempo));
    int result;
    for (;;) {
        // Steps to the next boundary of 10. For example, 47 goes up to 50. A step down is capped
        // at 300 first, so 347 goes down to 290.
        tempo = higher ? floor10(tempo + 10) : floor10(std::min(tempo, 300) - 10);
        result = countAt(stmt.get(), tempo);
        // Stops at the first boundary whose count differs from the starting group's, which skips
        // tempo groups that have no songs.
        if (result != start || result == 0) break;
        // Below the lowest tempo nothing changes any more: the end of the list.
        if (tempo <= 0) {
            result = 0;
            break;
        }
    }
    return ascending ? result : result - 1;
}

} // namespace

int get_az_offset(sqlite3_stmt *stmt, u32 character) {
    if (character == 0) character = '~';
    if (verbose) std::printf("DB: Get AZ Offset for %d\n", static_cast<int>(character));
    char text[3];
    int length = 1;
    // Code points below 0x80 are bound as one byte; the others as two UTF-8 bytes, for example
    // 0xE9 becomes 0xC3 0xA9.
    if (character < 0x80) {
        text[0] = static_cast<char>(character);
    } else {
        text[0] = static_cast<char>(0xC0 | (character >> 6));
        text[1] = static_cast<char>(0x80 | (character & 0x3F));
        length = 2;
    }
    sqlite3_reset(stmt);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because text is a local array.
    sqlite3_bind_text(stmt, 1, text, length, SQLITE_TRANSIENT);
    return sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
}

int db_get_text_sort_offset(sqlite3 *con, u32 current_char, bool step_up, bool sort_ascending,
                            const char *primary, const char *secondary) {
    // gunicharUnaccent is indexed by the character, so only 0..0xFF is accepted.
    if (current_char > 0xFF) return -1;
    u32 c = gunicharUnaccent[current_char];
    const DbSqlText sql(
        sort_ascending
            ? sqlite3_mprintf(
                  "SELECT COUNT(songid) FROM Songs WHERE %q < ?1 COLLATE EURO ORDER BY %q COLLATE EURO "
                  "ASC, %q COLLATE EURO ASC, songid ASC;",
                  primary, primary, secondary)
            : sqlite3_mprintf(
                  "SELECT COUNT(songid) FROM Songs WHERE %q >= ?1 COLLATE EURO ORDER BY %q COLLATE EURO "
                  "DESC, %q COLLATE EURO DESC, songid DESC;",
                  primary, primary, secondary));
    const DbStmt stmt = prepare(con, sql.get());
    if (!stmt) return -1;
    const bool forward = step_up == sort_ascending;
    // A character outside the cycle counts as "~" and steps from there.
    if (c == 0 || c > 0x7F) c = '~';
    const int start = forward ? 0 : get_az_offset(stmt.get(), c);
    // Every group was the same (one cycle walked): stay where we are.
    int result = start;
    // The walk is bounded by one cycle of the character table, so a list where every group gives
    // the same count ends instead of looping.
    for (int step = 0; step < DB_AZ_MAX_STEPS; ++step) {
        c = forward ? db_az_increment[c] : db_az_decrement[c];
        const int count = get_az_offset(stmt.get(), c);
        // A count of 0 or less also ends the walk, and the jump goes to the top of the list.
        if (count != start || count <= 0) {
            result = count;
            break;
        }
    }
    // Descending lists count the rows at or above the character, so 1 is taken off to get a
    // 0-based row. A result of 0 stays 0.
    return !sort_ascending && result > 0 ? result - 1 : result;
}

int db_get_a_z_offset(u32 current_char, int current_tempo, u32 sort_order, bool step_up,
                      bool sort_ascending) {
    const char *primary;
    const char *secondary = "title";
    // Only song orders with a text or tempo key can jump; every other order gives 0.
    switch (sort_order) {
    case DB_SORT_TITLE:
    case DB_SORT_TITLE_DESC:
        primary = "title";
        secondary = "artist";
        break;
    case DB_SORT_ARTIST:
    case DB_SORT_ARTIST_DESC:
        primary = "artist";
        break;
    case DB_SORT_ALBUM:
    case DB_SORT_ALBUM_DESC:
        primary = "album";
        break;
    case DB_SORT_GENRE:
    case DB_SORT_GENRE_DESC:
        primary = "genre";
        break;
    case DB_SORT_COMMENTS:
    case DB_SORT_COMMENTS_DESC:
        primary = "comments";
        break;
    case DB_SORT_BPM:
    case DB_SORT_BPM_DESC:
        primary = nullptr;
        break;
    default:
        return 0;
    }
    const std::string ldb = db_get_ldb_path();
    sqlite3 *con = nullptr;
    if (db_open_connection(ldb.c_str(), &con) != DBRC_OK) return -1;
    const int result = primary != nullptr ? db_get_text_sort_offset(con, current_char, step_up,
                                                                    sort_ascending, primary, secondary)
                                          : tempoOffset(con, current_tempo, step_up, sort_ascending);
    db_close_connection(con);
    return result;
}
