// Analysis bookkeeping: every song's analysis lives as files on its drive (named by the song's
// 32-character hash) and as rows in the drive database (SongAnalysis, the song's Songs row),
// mirrored into the local Songs row. These functions keep them in step. Each opens its own
// connections on the calling thread.
#pragma once

#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"
#include "songanalysis/songanalysis.h"

#include <sqlite3.h>

#include <atomic>

// The hash list a computer prepares, in the drive's database folder.
inline constexpr char DB_HASH_LIST_FILE[] = "hashes.dat";
inline constexpr char DB_HASH_LIST_HEADER[] = "Hash Helper v1";

// Fills the result, seek-table and waveform paths of hash under root (new strings, freed by
// db_free_analysis_file_paths); each is null when the hash is not 32 hex digits. The audio path
// is left alone.
void db_set_analysis_file_paths(songanalysis_filenames_struct *paths, const char *root, const char *hash);
void db_free_analysis_file_paths(songanalysis_filenames_struct *paths);

// Needs: record holds at least the fields the analysis program posts.
// Stores the record as the analysis of global song song_id under hash: the SongAnalysis row
// (cue cursors reset, song start and end from the record), then both song rows. A failure of
// the song rows counts an error on the song ("Storing song analysis failed").
// Returns: 0; -1 for an unknown drive or a hash that is not 32 hex digits; else the failure.
dbRtnCode db_store_analysis_rec(const songanalysis_struct *record, u32 song_id, const char *hash);

// Needs: stmt prepared from the SongAnalysis insert (10 parameters).
// Binds the record and runs the insert. Returns: the SQLite result of the statement's reset.
int db_add_ddb_analysis_struct(sqlite3_stmt *stmt, const songanalysis_struct *record, const char *hash);

// Needs: ddb_con open on the song's drive database.
// Sets the drive row (hash, tempos, type, play time, bit rate), the song start and end in the
// analysis row's cursors, and the local row (analysed, tempos, type, play time) in one
// transaction with the local database attached. The play time is the song's length as a deck
// plays it with the hash's seek-table file (the analysed duration when the song's file cannot
// be opened). A fixed tempo of an analysis loaded from files stores type 5 (edited) and that
// tempo as the tapped one; a record from the analysis program has none, so type 3 and the
// analysed tempo.
// Returns: 0 after the commit; otherwise the first failure, with nothing changed.
dbRtnCode db_apply_analysis_to_song(sqlite3 *ddb_con, u32 song_id, const char *root, const char *hash,
                                    const songanalysis_struct *record);

// Needs: sa made by songanalysis_new and not opened.
// Takes over the analysis files that exist for hash under root as the song's analysis, when
// they fit the song: sizes a real file of the song can have (the seek-table file bounded by
// the song file's size), and the result file's own checksum and those it records of the
// seek-table and waveform files all holding. Files that do not fit, or a result file that
// cannot be loaded, are broken: their rows and files are deleted (the song is analysed again),
// with a line "DB: The analysis files of <hash> are not taken over: <why>".
// Returns: true when they were loaded and stored.
bool db_apply_analysis_files(songanalysis_struct *sa, u32 song_id, const char *hash, const char *root);

// What a take-over found of a hash's analysis files.
enum class DbAnalysisFiles {
    none,       // no result file (or not a regular file on the drive)
    broken,     // refused and deleted
    taken,      // loaded and stored
    not_stored, // loaded, but the store failed
    unjudged,   // the song's own file could not be read to check them against: left as they are
};

// db_apply_analysis_files for one of several songs listed with one hash: with seals_held the
// checksums were found to hold by an earlier take-over of the hash and are not read again
// (the sizes are still checked against this song). Returns: what became of the files.
DbAnalysisFiles db_take_over_analysis_files(songanalysis_struct *sa, u32 song_id, const char *hash,
                                            const char *root, bool seals_held);

// Forgets hash on drive dev_id: every song with it is unanalysed, its row and its three files
// go, and mStartSongAnalysis is broadcast. Returns: the rows' result (-1 for an unknown drive
// or a hash that is not 32 hex digits).
dbRtnCode db_delete_analysis_info_and_files(u32 dev_id, const char *hash);

// The song's tapped tempo and its type from the local database; song 0 (or a failed read)
// gives 0 and type 0. Returns: the tempo.
float db_get_bpm(u32 song_id, float *bpm, int *type);

// Returns: the song's analysed flag in the local database; -1 when it cannot be read.
int db_song_is_analysed(u32 song_id);

// Returns: the share of analysed songs among those on drives with analysis enabled, 0.0 to
// 1.0; 1.0 when there are none; 0.0 when it cannot be counted.
float db_percent_analysed();

// Returns: the next song to analyse, 0 for none. Only songs of drives with analysis enabled
// count: the song on deck A, then on deck B, then the first in the play queue, then the
// lowest song id of the lowest drive id.
u32 db_get_next_unanalysed();

// Imports the drive's hash list (DB_HASH_LIST_FILE, when its first line is the header): each
// listed file that is on the drive with the listed size takes over the analysis files of its
// hash, or is marked bad when the list says its analysis failed; a song and hash listed again
// are not taken up again, and a hash's files are checked once for all its songs (files refused
// or missing are not looked at again). Lines past the songs a drive can hold are not read. The
// list is then deleted. When p_shutdown or unload_flag (either may be null) is set, the import
// stops before its next line and leaves the list for another time.
void db_analysis_process_hash_helper(u32 dev_id, const std::atomic<bool> *p_shutdown = nullptr,
                                     const std::atomic<bool> *unload_flag = nullptr);
