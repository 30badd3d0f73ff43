// Removing a drive's rows from the local database.
#include "db/drives/db_load.h"

#include "db/connect/db_connection.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/connect/db_open_con.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/schema/db_schema.h"
#include "db/connect/db_transaction.h"
#include "sys/proc/verbose.h"

#include <cstdio>
#include <ctime>

namespace {

using ull = unsigned long long;

u64 microsSince(const timespec &start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<u64>((now.tv_sec - start.tv_sec) * 1000000 + (now.tv_nsec - start.tv_nsec) / 1000);
}

// The rows of other tables than Songs, over the drive's range (lo, hi).
DbSqlText otherTablesSql(ull lo, ull hi) {
    return DbSqlText(sqlite3_mprintf("DELETE FROM RBox WHERE songid>%llu AND songid<%llu; DELETE FROM ListSongs WHERE "
                                     "plistid>%llu AND plistid<%llu; DELETE FROM Playlists WHERE id>%llu AND "
                                     "id<%llu; DELETE FROM Videos WHERE id>%llu AND id<%llu; ",
                                     lo, hi, lo, hi, lo, hi, lo, hi));
}

// Deletes the drive's rows one by one through the full-text triggers.
dbRtnCode deleteRows(sqlite3 *con, ull lo, ull hi) {
    const DbSqlText sql(sqlite3_mprintf(
        "DELETE FROM RBox WHERE songid>%llu AND songid<%llu; DELETE FROM Songs WHERE songid>%llu AND songid<%llu; "
        "DELETE FROM ListSongs WHERE plistid>%llu AND plistid<%llu; DELETE FROM Playlists WHERE id>%llu AND "
        "id<%llu; DELETE FROM Videos WHERE id>%llu AND id<%llu; ",
        lo, hi, lo, hi, lo, hi, lo, hi, lo, hi));
    DbTransaction txn(con);
    if (txn.began() != DBRC_OK) return txn.began();
    const dbRtnCode result = db_run_query_on_con(con, sql.get(), nullptr, false);
    return result != DBRC_OK ? result : txn.commit();
}

// Keeps the other drives' songs in a new Songs table; its insert trigger refills SongSearch.
// One transaction: a kill halfway must not leave the library without its Songs table.
dbRtnCode rebuildSongs(sqlite3 *con, ull lo, ull hi) {
    DbTransaction txn(con);
    if (txn.began() != DBRC_OK) return txn.began();
    const DbSqlText others = otherTablesSql(lo, hi);
    const DbSqlText keep(
        sqlite3_mprintf("INSERT INTO SongsTemp SELECT * FROM Songs WHERE songid<%llu OR songid>=%llu;", lo, hi));
    dbRtnCode result = db_run_query_on_con(con, "DELETE FROM SongSearch; DROP TABLE IF EXISTS SongsTemp;", nullptr, false);
    if (result == DBRC_OK) result = db_run_query_on_con(con, others.get(), nullptr, false);
    if (result == DBRC_OK) result = db_create_songs_temp(con);
    if (result == DBRC_OK) result = db_run_query_on_con(con, keep.get(), nullptr, false);
    if (result == DBRC_OK) result = db_run_query_on_con(con, "DROP TABLE IF EXISTS Songs;", nullptr, false);
    if (result == DBRC_OK) result = db_recreate_songs_table(con);
    if (result == DBRC_OK) result = db_run_query_on_con(con, "INSERT INTO Songs SELECT * FROM SongsTemp;", nullptr, false);
    if (result == DBRC_OK) result = db_run_query_on_con(con, "DROP TABLE IF EXISTS SongsTemp;", nullptr, false);
    return result != DBRC_OK ? result : txn.commit();
}

} // namespace

dbRtnCode db_clean_ldb_st(u32 dev_id) {
    const timespec start = [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return now;
    }();
    const std::string ldb = db_get_ldb_path();
    const DbOpenCon open(ldb.c_str());
    dbRtnCode result = open.result();
    if (result != DBRC_OK) return result;
    sqlite3 *con = open.get();
    // The drive's rows lie strictly between these bounds; the upper one of drive 1023 needs 33 bits.
    const ull lo = db_device_id_floor(dev_id);
    const ull hi = db_device_id_ceiling(dev_id);
    const DbSqlText countDrive(sqlite3_mprintf("SELECT COUNT(*) FROM Songs WHERE songid > %llu AND songid < %llu; ", lo, hi));
    u32 drive = 0, total = 0;
    result = db_read_u32_on_con(con, countDrive.get(), &drive);
    if (result == DBRC_OK) result = db_read_u32_on_con(con, "SELECT COUNT(*) FROM Songs;", &total);
    if (result == DBRC_OK) {
        // 60 % or more: 10 N >= 6 T, in integers.
        const bool rebuild = u64{drive} * 10 >= u64{total} * 6 && drive > 0;
        result = rebuild ? rebuildSongs(con, lo, hi) : deleteRows(con, lo, hi);
        if (verbose)
            printf(rebuild ? "DB clean: Dropped %u songs of %u (rc: %d) (%lu us) \n"
                           : "DB clean: Removed %u songs of %u (rc: %d) (%lu us) \n",
                   drive, total, result, static_cast<unsigned long>(microsSince(start)));
    }
    return result;
}
