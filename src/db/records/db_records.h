// The library's records: a song, a playlist, a drive, a play-queue entry and a song's stored
// analysis. Every record, every string and every array in one is on the C heap and belongs to
// whoever received it, who hands it back to the matching free function below.
#pragma once

#include "orvsys/orvint.h"
#include "sys/msg/msgvocab.h"

#include <sqlite3.h>

enum sample_t { SNone = 0, STrigger = 1, SHold = 2, SLoop = 3 };

enum DbArtType {
    DB_ALBUM_ART_NONE = 0,
    DB_ALBUM_ART_ON_DEV = 1, // an image file on the drive
    DB_ALBUM_ART_COPIED = 2  // an image copied into the drive's database folder
};

enum DBDevStatus {
    DB_DS_ERROR = -1,
    DB_DS_NOT_CONNECTED = 0,
    DB_DS_DEVICE_CLEARED = 1,
    DB_DS_SETTING_UP_DB = 2,
    DB_DS_NOT_LOADED = 3,
    DB_DS_LOADING_DB = 4,
    DB_DS_IN_USE = 5
};

enum DbPlayState { DB_PS_NOT_LOADED = 0, DB_PS_LOADED = 1, DB_PS_PLAYING = 2, DB_PS_PLAYED = 3 };

// The ten stored positions of a song: the first eight live in the song's row, the last two in
// its analysis row.
enum DbCursorCode {
    DB_CURSOR_CUE = 0,
    DB_CURSOR_T1 = 1,
    DB_CURSOR_T2 = 2,
    DB_CURSOR_T3 = 3,
    DB_CURSOR_T4 = 4,
    DB_CURSOR_LOOP_TYPE = 5,
    DB_CURSOR_LOOP_START = 6,
    DB_CURSOR_LOOP_END = 7,
    DB_CURSOR_SONG_START = 8,
    DB_CURSOR_SONG_END = 9,
    DB_CURSOR_COUNT = 10
};

// Global song, playlist and video ids: the drive id above bit 22, the id within the drive below.
inline constexpr unsigned DB_DEVICE_ID_SHIFT = 22;
inline constexpr u32 DB_LOCAL_ID_MASK = 0x3FFFFF;

struct DbSongRec {
    u32 songID;
    char *filepath; // absolute
    char *title;
    char *artist;
    char *album;
    char *genre;
    char *format;
    char *comments;
    char *key; // not filled by the song reader
    float bpm;
    float tapped_bpm; // the tempo shown and sorted by
    bpmType bpm_type;
    u32 playtime; // ms
    u16 trackNum;
    u16 deviceID;
    u16 year;
    bool is_analysed;
    bool is_session;
    bool is_sample;
    u8 sample_deck;
    sample_t sample_type;
    char *artpath; // absolute
    u32 bitrate;
    u32 m_time; // seconds
    u8 volumeAdj;
    DbArtType art_type;
};

struct DbPlaylistRec {
    u32 plID;
    u16 deviceID;
    char *name;
    char *filepath;
    char *modified; // modification time as text
    u32 modified_u32;
    // list_length entries each: global song ids and the drive of each. Grown only by
    // db_append_to_songlist or made by db_read_ddb_songlist, which size them alike.
    u32 *songlist;
    u16 *devicelist;
    u32 list_length;
};

struct DbDevRec {
    u32 deviceID;
    char *device_root; // mount point
    char *root_folder; // the folder that holds the drive's database folder
    char *name;
    char *dev_id_str; // file-system UUID or the drive's generated id
    u8 status;        // DBDevStatus (DB_DS_ERROR reads as 0xFF)
    u8 fileFormat;
    u8 priority;
    u8 do_analysis;
    bool is_demo_device;
};

struct DbRBoxRec {
    u16 sort_order;
    u16 entry_id;
    u32 song_id;
    DbPlayState play_state;
};

struct DbAnalysisRec {
    char *hash; // 32 characters; names the analysis files
    u32 song_id;
    u8 analysis_type;
    u32 cursors[DB_CURSOR_COUNT];
    float avg_bpm;
    u32 bitrate;
    u32 playtime;
    s32 peak_amp;
    s32 radio_gain;
    s32 ref_gain;
    s32 audiophile_gain;
    char *jt_path;        // seek-table file
    char *preview_path;   // always empty
    char *beatgrid_path;  // result file
    char *wave_file_path; // waveform file
};

// Returns: a zero-filled record (every string and array null), or null when memory is out.
DbSongRec *db_alloc_song_rec();
DbPlaylistRec *db_alloc_playlist_rec();
DbDevRec *db_alloc_dev_rec();
DbAnalysisRec *db_alloc_analysis_rec();

// Returns: a heap copy of text, or a new empty string for null, so that a missing value reads
// as "" and never as null; null only when memory is out.
char *db_alloc_rec_string(const char *text);

// Each frees every string (and list) of its record, then the record; null is accepted.
void db_free_song_rec(DbSongRec *rec);
void db_free_plist_rec(DbPlaylistRec *rec);
// Returns: null, for the caller to store over its pointer.
DbDevRec *db_free_dev_rec(DbDevRec *rec);
// The record is cleared before it goes back to the heap.
void db_free_analysis_rec(DbAnalysisRec *rec);
void db_free_rbox_rec(DbRBoxRec *rec);

// Empties a playlist record for reuse: frees its texts and both lists (pointers set to null)
// and sets list_length, deviceID, plID and modified_u32 to 0. Null is accepted.
void db_clear_plist_rec(DbPlaylistRec *rec);

// Frees a song-id array (or any array of the records) and sets the pointer to null.
void db_free_songlist(u32 **songlist);
// Frees a record string and sets the pointer to null.
void db_free_rec_data(char **text);

// Needs: songlist and devicelist hold *length entries and come from this function or
// db_read_ddb_songlist (both arrays may be null when *length is 0).
// Appends song_id and its drive (song_id >> 22), growing both arrays geometrically, and adds
// one to *length. When memory is out nothing is added and *length stays.
// Returns: the drive id of the song.
u16 db_append_to_songlist(u32 **songlist, u16 **devicelist, u32 *length, u32 song_id);

// Reads the entries of playlist playlist_id from the "songs" (u32 each) and "devices" (u16
// each) blobs of its row in the drive database's "Playlists" table into rec's song and drive
// lists, replacing what rec held. Each entry becomes a global song id (its drive above bit 22).
// Guarantees: the length is the number of entries both blobs hold (the shorter decides; a
// partial entry at a blob's end is ignored); a "songs" blob of 4 zero bytes, a blob that
// cannot be opened or read, or a null connection or record gives an empty list (no arrays,
// length 0). Nothing is read past either blob.
void db_read_ddb_songlist(sqlite3 *con, u32 playlist_id, DbPlaylistRec *rec);
