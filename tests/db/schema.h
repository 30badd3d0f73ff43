// The local database's song tables as the library defines them: the Songs table, its full-text
// twin SongSearch with the "unaccent" tokenizer, the three triggers that keep them in step and
// the EURO indexes.
#pragma once

#include "db/schema/db_songs_schema.h"

#include <string>

namespace dbtest {

inline std::string songTables() {
    std::string sql = std::string("CREATE TABLE Songs") + DB_SONGS_COLUMNS + ";";
    sql += "CREATE VIRTUAL TABLE SongSearch USING fts3(songid, title, artist, album, track_num, genre, bpm_tapped, "
           "playtime, comments, bpm_type, tokenize=unaccent);";
    for (const char *trigger : DB_SONG_SEARCH_TRIGGERS) sql += trigger;
    for (const char *index : DB_SONGS_INDEXES) sql += index;
    return sql;
}

inline const std::string kSongTables = songTables();

} // namespace dbtest
