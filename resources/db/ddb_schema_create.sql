-- The drive database "Quilo4_Database/Korvel_DJ_DB.db", schema version 45: the songs,
-- analysis results, playlists and videos of one drive. Standard SQL only (no library
-- collation, no full-text tables), so that any SQLite tool can read a drive. Run once on a
-- new, empty file, as one transaction that sets the version last.
BEGIN;

-- Songs of this drive; songid is the id within the drive, file_path relative to the drive's
-- mount point; triggers holds the song's eight cursors (40 bytes).
CREATE TABLE Songs (
    songid        INTEGER PRIMARY KEY,
    file_path     TEXT UNIQUE,
    file_modified INTEGER,
    title         TEXT,
    artist        TEXT,
    album         TEXT,
    genre         TEXT,
    bpm           REAL,
    bpm_tapped    REAL,
    bpm_type      INTEGER,
    playtime      INTEGER,
    file_format   TEXT,
    bitrate       INTEGER,
    track_num     INTEGER,
    comments      TEXT,
    release_date  INTEGER,
    art_type      INTEGER,
    album_art     TEXT,
    error_count   INTEGER,
    is_bad        INTEGER,
    error_text    TEXT,
    analysis_hash TEXT,
    regen_confirm INTEGER,
    session       INTEGER,
    triggers      BLOB DEFAULT (zeroblob(40)),
    volume_adj    INTEGER
);
-- Paths are looked up without regard to case as well.
CREATE INDEX Songs_file_path_nocase ON Songs (file_path COLLATE NOCASE);
CREATE INDEX Songs_analysis_hash ON Songs (analysis_hash);

-- Analysis results by the song file's hash; trig holds the song start and end cursors.
CREATE TABLE SongAnalysis (
    hash            TEXT PRIMARY KEY,
    type            INTEGER,
    bpm_avg         REAL,
    playtime        INTEGER,
    bitrate_avg     INTEGER,
    peak_amplitude  INTEGER,
    radio_gain_adj  INTEGER,
    audiophile_gain INTEGER,
    ref_gain        INTEGER,
    trig            BLOB
);

-- The drive itself: exactly one row.
CREATE TABLE Device (
    id            INTEGER PRIMARY KEY,
    dev_id_str    TEXT,
    content_path  TEXT,
    root_folder   TEXT,
    name          TEXT,
    format        INTEGER,
    last_modified INTEGER,
    do_analysis   INTEGER
);

-- Playlists of this drive; songs holds the drive-local song ids (32 bits each), devices one
-- 16-bit drive id per song.
CREATE TABLE Playlists (
    id            INTEGER PRIMARY KEY,
    file_path     TEXT,
    title         TEXT,
    regen_confirm INTEGER,
    modified      TEXT,
    modified_u32  INTEGER,
    songs         BLOB,
    devices       BLOB
);
CREATE INDEX Playlists_file_path ON Playlists (file_path);
CREATE INDEX Playlists_title ON Playlists (title);

CREATE TABLE Videos (
    id        INTEGER PRIMARY KEY,
    file_path TEXT,
    modified  INTEGER,
    regen     INTEGER
);
CREATE INDEX Videos_file_path ON Videos (file_path);

PRAGMA user_version = 45;
COMMIT;
