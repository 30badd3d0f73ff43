// The local Songs table as the library defines it, with the triggers that keep its full-text
// twin SongSearch in step and its browse indexes. "ldb_schema_create.sql" holds the same texts.
#pragma once

#include <array>

// Follows "CREATE TABLE Songs" or "CREATE TABLE SongsTemp".
inline constexpr char DB_SONGS_COLUMNS[] =
    " ( songid      INTEGER PRIMARY KEY, file_path   TEXT, title       TEXT COLLATE EURO, artist      TEXT COLLATE "
    "EURO, album       TEXT COLLATE EURO, track_num   INTEGER, genre       TEXT COLLATE EURO, bpm         REAL, "
    "bpm_tapped  REAL, playtime    INTEGER, comments    TEXT COLLATE EURO, is_analysed INTEGER NOT NULL, session     "
    "INTEGER, bpm_type    INTEGER)";

// The three triggers keep SongSearch at one row per Songs row, under the same songid. The insert
// trigger uses INSERT OR REPLACE, so a SongSearch row that already holds that songid is
// overwritten and the insert does not fail. The update trigger fires only when one of its nine
// listed columns is set, so changing file_path, bpm, is_analysed or session leaves SongSearch
// untouched. The update and delete triggers find their SongSearch row by a full-text MATCH on
// songid.
inline constexpr std::array<const char *, 3> DB_SONG_SEARCH_TRIGGERS = {
    "CREATE TRIGGER IF NOT EXISTS SyncSongSearchAfterInsert AFTER INSERT ON Songs FOR EACH ROW BEGIN INSERT OR "
    "REPLACE INTO SongSearch (songid, title, artist, album, track_num, genre, bpm_tapped, playtime, comments, "
    "bpm_type) VALUES(new.songid, new.title, new.artist, new.album, new.track_num, new.genre, new.bpm_tapped, "
    "new.playtime, new.comments, new.bpm_type);END;",
    "CREATE TRIGGER IF NOT EXISTS SyncSongSearchAfterUpdate AFTER UPDATE OF title, artist, album, track_num, genre, "
    "bpm_tapped, playtime, comments, bpm_type ON Songs FOR EACH ROW BEGIN UPDATE SongSearch SET title = new.title, "
    "artist = new.artist, album = new.album, track_num = new.track_num, genre = new.genre, bpm_tapped = "
    "new.bpm_tapped, playtime = new.playtime, comments = new.comments, bpm_type = new.bpm_type WHERE songid MATCH "
    "new.songid; END;",
    "CREATE TRIGGER IF NOT EXISTS SyncSongSearchAfterDelete AFTER DELETE ON Songs FOR EACH ROW BEGIN DELETE FROM "
    "SongSearch WHERE songid MATCH old.songid; END;",
};

// Each index starts with the column a list is sorted by and uses title to break ties; the album
// index puts track_num first, so an album reads in track order. Each ends with songid, which makes
// every key unique. Text columns carry COLLATE EURO, so only queries that order by that same
// collation can read these indexes in order.
inline constexpr std::array<const char *, 7> DB_SONGS_INDEXES = {
    "CREATE INDEX IF NOT EXISTS index_title ON Songs ( title COLLATE EURO, artist COLLATE EURO, songid );",
    "CREATE INDEX IF NOT EXISTS index_artist ON Songs ( artist COLLATE EURO, title COLLATE EURO, songid );",
    "CREATE INDEX IF NOT EXISTS index_bpm ON Songs ( bpm_tapped , title COLLATE EURO, songid );",
    "CREATE INDEX IF NOT EXISTS index_duration ON Songs ( playtime , title COLLATE EURO, songid );",
    "CREATE INDEX IF NOT EXISTS index_album ON Songs ( album COLLATE EURO, track_num , title COLLATE EURO, songid );",
    "CREATE INDEX IF NOT EXISTS index_genre ON Songs ( genre COLLATE EURO, title COLLATE EURO, songid );",
    "CREATE INDEX IF NOT EXISTS index_comments ON Songs ( comments COLLATE EURO, title COLLATE EURO, songid );",
};
