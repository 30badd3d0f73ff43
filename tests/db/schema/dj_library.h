// A DJ's library in local.db, and what the DJ sees of it: what every start that keeps, mends or
// makes anew the local database must leave as it was.
#pragma once

#include "db/schema/db_schema.h"
#include "sys/msg/notice.h"

#include <string>

namespace dbtest {

// The DJ's library: a name, a setting, 300 songs with comments, three playlists of five songs and
// a queue of six.
inline constexpr char kDjMade[] =
    "UPDATE Config SET value = 'DJ Keep' WHERE id = 1; UPDATE Config SET value = 2 WHERE id = 17;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) INSERT INTO Songs (songid, "
    "file_path, title, comments, is_analysed) SELECT i, '/' || i || '.mp3', 'Song ' || i, 'comment ' || i || "
    "' of the crate', 0 FROM n;"
    "INSERT INTO Playlists (id, file_path, title) VALUES (1, '', 'Set list'), (2, '', 'Warm up'), (3, '', 'Peak');"
    "INSERT INTO ListSongs (plistid, songid, song_order) SELECT 1 + (songid - 1) / 5, songid, songid FROM Songs "
    "WHERE songid <= 15;"
    "INSERT INTO RBox (id, sort_order, songid, play_state) VALUES (1, 1, 6, 0), (2, 2, 5, 0), (3, 3, 4, 0), "
    "(4, 4, 3, 0), (5, 5, 2, 0), (6, 6, 1, 0);";

// What the DJ sees of it: the name and language, the songs, playlists and queue, a search, and
// the first titles in the library's order.
inline constexpr char kDjView[] =
    "SELECT value FROM Config WHERE id IN (1, 17) UNION ALL SELECT count(*) FROM Songs "
    "UNION ALL SELECT group_concat(title, ',') FROM (SELECT p.title || ':' || l.songid AS title FROM Playlists AS p "
    "JOIN ListSongs AS l ON l.plistid = p.id ORDER BY p.id, l.song_order) "
    "UNION ALL SELECT group_concat(songid, ',') FROM (SELECT songid FROM RBox ORDER BY sort_order) "
    "UNION ALL SELECT count(*) FROM Songs WHERE comments LIKE '%crate' "
    "UNION ALL SELECT count(*) FROM SongSearch WHERE SongSearch MATCH 'crate' "
    "UNION ALL SELECT group_concat(title, ',') FROM (SELECT title FROM Songs ORDER BY title LIMIT 4);";

// The notice the last start left for the DJ, in English.
inline std::string englishNotice() {
    return sys_notice_text(db_take_ldb_rebuild_notice().c_str(), nullptr);
}

} // namespace dbtest
