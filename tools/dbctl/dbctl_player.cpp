// dbctl's player command: a portable player's own database imported into the drive database
// under the player's folder, as a drive set-up imports it, the scan stamp kept in the Device row.
#include "dbctl.h"

#include "db/cnt/cnt_ipod.h"
#include "db/connect/db_connection.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_lookup.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/drives/db_setup_stmts.h"

#include <cstdio>
#include <string>

namespace {

// The drive id the player's songs get: dbctl works on one drive database, without a library.
constexpr u32 kPlayerDrive = 1;

long long readNumber(sqlite3 *con, const char *sql) {
    sqlite3_stmt *raw = nullptr;
    long long value = 0;
    if (sqlite3_prepare_v2(con, sql, -1, &raw, nullptr) == SQLITE_OK && sqlite3_step(raw) == SQLITE_ROW)
        value = sqlite3_column_int64(raw, 0);
    sqlite3_finalize(raw);
    return value;
}

} // namespace

int dbctl_player(const char *root) {
    if (dbctl_drive_init(root) != 0) return 1;
    dbctl_use_drive(root);
    const DbText path(db_alloc_ddb_path(root));
    sqlite3 *con = nullptr;
    if (!path || db_open_connection(path.get(), &con) != DBRC_OK) {
        fprintf(stderr, "dbctl: cannot open the drive database of %s\n", root);
        return 1;
    }
    DbSetupStmts stmts{};
    if (db_setup_stmts_prepare(&stmts, con, 3) != DBRC_OK) {
        db_close_connection(con);
        return 1;
    }
    const time_t lastScan = static_cast<time_t>(readNumber(con, "SELECT last_modified FROM Device LIMIT 1;"));
    const u32 firstSong = db_get_next_id(con, "songid", "Songs");
    const u32 firstPlist = db_get_next_id(con, "id", "Playlists");
    stmts.ids.song_id = db_make_unique_id(firstSong, kPlayerDrive);
    stmts.ids.plist_id = static_cast<u16>(firstPlist);
    db_run_query_on_con(con, "UPDATE Songs SET regen_confirm=1; UPDATE Playlists SET regen_confirm=1;", root, false);

    DbDevRec drive{};
    drive.deviceID = kPlayerDrive;
    drive.device_root = const_cast<char *>(root);
    drive.root_folder = const_cast<char *>(root);
    const time_t stamp = cnt_index_ipod(&stmts, &drive, lastScan, nullptr, nullptr);
    if (stamp != 0) {
        // A drive database made by dbctl has no Device row until the first import.
        const DbSqlText update(sqlite3_mprintf(
            "INSERT OR IGNORE INTO Device (id, root_folder, format) VALUES (%u, '%q', 3); UPDATE Device SET "
            "last_modified=%lld;",
            kPlayerDrive, root, static_cast<long long>(stamp)));
        db_run_query_on_con(con, update.get(), root, false);
    }
    const u32 storedSongs = db_get_id_on_device(stmts.ids.song_id) - firstSong;
    const u32 storedPlists = stmts.ids.plist_id - firstPlist;
    const std::string foundSongs = "SELECT count(*) FROM Songs WHERE regen_confirm=0 AND songid<" +
                                   std::to_string(firstSong) + ";";
    const std::string foundPlists = "SELECT count(*) FROM Playlists WHERE regen_confirm=0 AND id<" +
                                    std::to_string(firstPlist) + ";";
    printf("stored songs=%u playlists=%u found songs=%lld playlists=%lld\n", storedSongs, storedPlists,
           readNumber(con, foundSongs.c_str()), readNumber(con, foundPlists.c_str()));
    db_setup_stmts_finalize(&stmts);
    db_close_connection(con);
    return stamp != 0 ? 0 : 1;
}
