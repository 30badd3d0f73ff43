-- The local database "local.db", schema version 52: the merged view of every attached drive,
-- the play queue, the settings and the themes. Run once on a new, empty file. The journal
-- mode cannot change inside a transaction, so WAL comes first; everything else is one
-- transaction that sets the version last.
PRAGMA journal_mode=WAL;
BEGIN;

-- Songs of all drives; songid is the drive id above bit 22 and the id within the drive below.
-- The table, its triggers and indexes are the texts db_recreate_songs_table runs.
CREATE TABLE Songs ( songid      INTEGER PRIMARY KEY, file_path   TEXT, title       TEXT COLLATE EURO, artist      TEXT COLLATE EURO, album       TEXT COLLATE EURO, track_num   INTEGER, genre       TEXT COLLATE EURO, bpm         REAL, bpm_tapped  REAL, playtime    INTEGER, comments    TEXT COLLATE EURO, is_analysed INTEGER NOT NULL, session     INTEGER, bpm_type    INTEGER);

-- Full-text twin of Songs for search, kept in step by the triggers below.
CREATE VIRTUAL TABLE SongSearch USING fts3(songid, title, artist, album, track_num, genre, bpm_tapped, playtime, comments, bpm_type, tokenize=unaccent);
CREATE TRIGGER IF NOT EXISTS SyncSongSearchAfterInsert AFTER INSERT ON Songs FOR EACH ROW BEGIN INSERT OR REPLACE INTO SongSearch (songid, title, artist, album, track_num, genre, bpm_tapped, playtime, comments, bpm_type) VALUES(new.songid, new.title, new.artist, new.album, new.track_num, new.genre, new.bpm_tapped, new.playtime, new.comments, new.bpm_type);END;
CREATE TRIGGER IF NOT EXISTS SyncSongSearchAfterUpdate AFTER UPDATE OF title, artist, album, track_num, genre, bpm_tapped, playtime, comments, bpm_type ON Songs FOR EACH ROW BEGIN UPDATE SongSearch SET title = new.title, artist = new.artist, album = new.album, track_num = new.track_num, genre = new.genre, bpm_tapped = new.bpm_tapped, playtime = new.playtime, comments = new.comments, bpm_type = new.bpm_type WHERE songid MATCH new.songid; END;
CREATE TRIGGER IF NOT EXISTS SyncSongSearchAfterDelete AFTER DELETE ON Songs FOR EACH ROW BEGIN DELETE FROM SongSearch WHERE songid MATCH old.songid; END;

-- Browse orders.
CREATE INDEX IF NOT EXISTS index_title ON Songs ( title COLLATE EURO, artist COLLATE EURO, songid );
CREATE INDEX IF NOT EXISTS index_artist ON Songs ( artist COLLATE EURO, title COLLATE EURO, songid );
CREATE INDEX IF NOT EXISTS index_bpm ON Songs ( bpm_tapped , title COLLATE EURO, songid );
CREATE INDEX IF NOT EXISTS index_duration ON Songs ( playtime , title COLLATE EURO, songid );
CREATE INDEX IF NOT EXISTS index_album ON Songs ( album COLLATE EURO, track_num , title COLLATE EURO, songid );
CREATE INDEX IF NOT EXISTS index_genre ON Songs ( genre COLLATE EURO, title COLLATE EURO, songid );
CREATE INDEX IF NOT EXISTS index_comments ON Songs ( comments COLLATE EURO, title COLLATE EURO, songid );

-- Drives known to the unit, connected or not; status is DBDevStatus.
CREATE TABLE Devices (
    id             INTEGER PRIMARY KEY,
    dev_root       TEXT,
    root_folder    TEXT,
    name           TEXT,
    format         INTEGER,
    dev_id_str     TEXT,
    status         INTEGER,
    do_analysis    INTEGER,
    is_demo_device INTEGER,
    space_free     INTEGER,
    time_free      INTEGER,
    percent_free   INTEGER
);

-- Videos of all drives, ids as for songs; file_path relative to the drive's mount point.
CREATE TABLE Videos (
    id        INTEGER PRIMARY KEY,
    file_path TEXT
);

-- Playlists of all drives, ids as for songs; playlist 1 of drive 0 is the saved set list.
CREATE TABLE Playlists (
    id           INTEGER PRIMARY KEY,
    file_path    TEXT,
    title        TEXT,
    modified     TEXT,
    modified_u32 INTEGER
);

-- The songs of each playlist in their order.
CREATE TABLE ListSongs (
    plistid    INTEGER,
    songid     INTEGER,
    song_order INTEGER
);
CREATE INDEX ListSongs_plistid ON ListSongs (plistid);

-- The play queue; play_state is DbPlayState. Entry ids are reused once freed.
CREATE TABLE RBox (
    id         INTEGER PRIMARY KEY,
    sort_order INTEGER,
    songid     INTEGER,
    play_state INTEGER
);

-- Settings by SettingCode; value and defaultValue are text for the DJ name, numbers otherwise.
CREATE TABLE Config (
    id           INTEGER PRIMARY KEY,
    value,
    defaultValue,
    minValue     INTEGER,
    maxValue     INTEGER
);

CREATE TABLE Themes (
    id   INTEGER PRIMARY KEY,
    name TEXT,
    path TEXT
);

-- The collation's locale and the C library the EURO indexes were built with: when either
-- differs at start, the library rebuilds them (REINDEX EURO).
CREATE TABLE CollationStamp (
    id           INTEGER PRIMARY KEY CHECK (id = 1),
    locale       TEXT NOT NULL,
    libc_version TEXT NOT NULL
);

PRAGMA user_version = 52;
COMMIT;
