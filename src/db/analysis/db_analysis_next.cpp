// How much is analysed, and which song comes next.
#include "db/analysis/db_analysis.h"

#include "db/connect/db_handles.h"
#include "db/connect/db_open_con.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "ply/ply.h"
#include "sys/proc/verbose.h"

#include <cstdio>
#include <string>

namespace {

// Drives whose analysis is off (full, being ejected) give no song, not even from a deck or the
// play queue: the analysis files of such a drive must not be written.
constexpr char kEnabledSongs[] =
    "FROM Devices JOIN Songs ON Devices.id=Songs.songid >> 22 WHERE Devices.do_analysis=1";

u32 readId(sqlite3 *con, const std::string &sql) {
    u32 id = 0;
    const dbRtnCode rc = db_read_u32_on_con(con, sql.c_str(), &id);
    return rc == DBRC_OK || rc == DBRC_TOO_MUCH_DATA ? id : 0;
}

u32 deckSong(sqlite3 *con, DeckCode deck) {
    const u32 song = ply_get_track(deck);
    if (song == 0) return 0;
    return readId(con, std::string("SELECT Songs.songid ") + kEnabledSongs +
                           " AND Songs.is_analysed = 0 AND Songs.songid=" + std::to_string(song) + ";");
}

} // namespace

float db_percent_analysed() {
    const std::string ldb = db_get_ldb_path();
    DbOpenCon con(ldb.c_str());
    if (con.result() != DBRC_OK) return 0.0f;
    u32 total = 0;
    u32 analysed = 0;
    if (db_read_u32_on_con(con.get(), (std::string("SELECT COUNT(*) ") + kEnabledSongs + ";").c_str(),
                           &total) != DBRC_OK)
        return 0.0f;
    if (verbose) std::printf("DB: %u songs on all devices with analysis enabled.\n", total);
    if (db_read_u32_on_con(
            con.get(),
            (std::string("SELECT COUNT(*) ") + kEnabledSongs + " AND Songs.is_analysed=1;").c_str(),
            &analysed) != DBRC_OK)
        return 0.0f;
    if (verbose) std::printf("DB: %u songs are analysed.\n", analysed);
    const float share = total == 0 ? 1.0f : static_cast<float>(analysed) / static_cast<float>(total);
    if (verbose) std::printf("DB: %f is the percentage on analysed songs.\n", static_cast<double>(share));
    return share;
}

u32 db_get_next_unanalysed() {
    const std::string ldb = db_get_ldb_path();
    DbOpenCon con(ldb.c_str());
    if (con.result() != DBRC_OK) return 0;
    if (const u32 song = deckSong(con.get(), DECK_A)) return song;
    if (const u32 song = deckSong(con.get(), DECK_B)) return song;
    const u32 queued =
        readId(con.get(), " SELECT RBox.songid FROM RBox JOIN Songs ON RBox.songid=Songs.songid JOIN "
                          "Devices ON Devices.id=Songs.songid >> 22 WHERE Devices.do_analysis=1 AND "
                          "Songs.is_analysed = 0 ORDER BY RBox.sort_order ASC, RBox.id ASC LIMIT 1;");
    if (queued != 0) return queued;
    // A song id holds its drive id in its top bits, so this is the lowest drive's first song.
    return readId(con.get(), std::string("SELECT Songs.songid ") + kEnabledSongs +
                                 " AND Songs.is_analysed = 0 ORDER BY Songs.songid ASC LIMIT 1;");
}
