// The ids a drive's songs had before its database lost their rows (a damaged database made anew
// with what could be read): the queue, the set lists and the playlists still name those songs by
// them. A song found again takes its old id back; any other new song takes an id above every id
// that may still be named anywhere, so that no entry comes to name another song.
#pragma once

#include "orvsys/orvint.h"

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <unordered_map>

struct DbOldSongIds {
    // Path on the drive -> the drive id the card knew it by, for ids no row of the drive holds.
    std::unordered_map<std::string, u32> lost;
    // The highest drive id of a song that the card's rows of the drive, the queue, the set lists
    // or the drive's playlists may still name; 0 when none.
    u32 highest_named = 0;

    // Returns: the old id of the song at the drive-relative path, 0 when there is none.
    u32 oldId(const char *relative_path) const;
};

// Most lost songs and bytes of their paths remembered: a card whose rows of the drive were all
// lost keeps the ids of the first ones; the others take new ids above every old one.
inline constexpr std::size_t DB_OLD_IDS_MAX_SONGS = 50000;
inline constexpr std::size_t DB_OLD_IDS_MAX_BYTES = 8u << 20;

// Reads, before the scan's load removes them, the card's rows of drive dev_id whose ids the drive
// database (open on ddb_con, at ddb_path) no longer has, and the highest song id of the drive
// that the card or the drive's playlists name. What cannot be read is left out (with a line).
DbOldSongIds db_read_old_song_ids(sqlite3 *ddb_con, const char *ddb_path, const char *dev_root, u32 dev_id);
