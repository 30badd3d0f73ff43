// The commands of dbctl. Each returns the program's exit status: 0 done, 1 failed (the reason
// on standard error).
#pragma once

#include "dbctl_parse.h"
#include "orvsys/orvint.h"

// Runs the statements in sql on the database at path (made when missing) and prints each
// result row, its columns joined by "|" (NULL as nothing).
int dbctl_sql(const char *path, const char *sql);

// Checks the database at path: SQLite's integrity check, then the "integrity-check" command of
// every FTS3 and FTS4 table. Prints "ok" when all pass, else what failed.
int dbctl_check(const char *path);

// Prints the tokens "unaccent" makes of text, one a line: the token (bytes below 0x20, 0x7F and
// "\" escaped as \xNN), a tab, its start offset, a tab, its end offset.
int dbctl_tokens(const char *text);

// Reads lines from standard input and prints them in EURO order (equal lines keep their order).
int dbctl_sort();

// Makes or upgrades APPDIR/local.db (APPDIR made when missing) as the library does at start.
int dbctl_init(const char *app_dir);

// Makes DIR and DIR/Quilo4_Database when missing and makes, upgrades or checks the drive database in it as a drive's
// set-up does. Prints what it did; fails when the database was left alone.
int dbctl_drive_init(const char *root);

// The library commands below read APPDIR/local.db of DECKHOST_APP_DIR and the drives it lists.
// Each registers the drive it works on as the unit does (orv_drive_roots_add): every file below
// its root is opened on the drive only, with no link followed, no wait and regular files only.

// Registers root (a drive's mount point; null or empty: nothing) for the rest of the run.
void dbctl_use_drive(const char *root);

// Prints the song record of global song id ID, "name=value" a line; fails when there is none.
int dbctl_song(const char *id);

// Prints the analysis record of song ID (paths and the ten cursors) the same way.
int dbctl_analysis(const char *id);

// argv: ID [INDEX [VALUE]]. Prints the ten cursors ("index=value"), prints one, or stores one.
int dbctl_cursor(int argc, char **argv);

// argv: ID [TYPE START END]. Prints the loop stored for the song ("type start end"), or stores
// one as a deck does (db_store_deck_cursors: the three as one store).
int dbctl_loop(int argc, char **argv);

// Stores a tapped or edited tempo of song ID as the controls do (db_store_deck_tempo).
int dbctl_tempo(const char *id, const char *bpm, const char *type);

// Fills the browse page with LIMIT rows of order ORDER from row OFFSET and prints its rows,
// cells joined by "|".
int dbctl_bucket(const char *order, const char *limit, const char *offset);

// Prints the 1-based position of song ID in order ORDER (1 and a failure when not listed).
int dbctl_pos(const char *order, const char *id);

// Prints every song in song order ORDER (0..13) as the pages show it, from a query of its own.
int dbctl_dump_order(const char *order);

// argv: get CODE | set CODE VALUE. A refused value prints the library's error and fails.
int dbctl_setting(int argc, char **argv);

// argv: get | set NAME.
int dbctl_djname(int argc, char **argv);

// argv: add SONG | prepend SONG | insert SONG POS | move ENTRY POS [loaded] | delete ENTRY |
// clear | idle | shuffle ORDER [SEED] | play DECK ENTRY STATE... | next [N] | save | list.
// "play" applies its states in one process (the decks live in memory); "next" asks N times
// (default 1) and prints "entry song entry song" each time; "list" prints
// "id|sort_order|songid|play_state" in queue order.
int dbctl_rbox(int argc, char **argv);

// kind: title | bpm | length | tag. Prints the search's rows, cells joined by "|".
int dbctl_search(const char *kind, const char *text);

// Prints the row a jump from a row whose text starts with CHAR (its first character) and whose
// tempo is TEMPO leads to in song order ORDER (a number or its name: TITLE, BPM_DESC ...),
// on through the list (fwd) or back.
int dbctl_az(const char *character, const char *tempo, const char *order, const char *direction);

// argv: import FILE DRIVE | export FILE DRIVE [ID...]. import prints the global ids of the
// drive's songs the playlist file names, one a line; export writes the songs (global ids) as
// the library exports a playlist of that drive.
int dbctl_m3u(int argc, char **argv);

// Prints the tags of FILE as a drive scan reads and completes them, "name=value" a line; fails
// when they cannot be read.
int dbctl_tags(const char *file);

// Writes the cover picture of FILE (MP3 or MP4) at WIDTH x HEIGHT (1..4096) as a PNG to out.
int dbctl_cover(const char *file, const char *width, const char *height, const char *out);

// Stores NAME from the "Quilo4_Sessions" folder of drive DRIVE as a session song of the drive
// and of the local database; prints its id within the drive.
int dbctl_session_add(const char *drive, const char *name);

// Makes or checks the drive database under DIR and imports the portable player's database found
// there (drive id 1); prints what was stored and what was found unchanged. Fails when the player's
// database cannot be read or is invalid.
int dbctl_player(const char *root);

// Scans folder DRIVE as a drive arriving at the unit (its local row added when missing) and
// merges it into the local database; prints the drive's counts and the result.
int dbctl_scan(const char *drive);

// Verifies the local rows of drive DRIVE against its database (a merge of a known drive).
int dbctl_verify(const char *drive);

// Removes the local rows of drive DRIVE.
int dbctl_remove(const char *drive);

// Runs the library thread with the system core under the script at path (see dbctl_run.cpp),
// printing each broadcast of the library's vocabulary and each pop-up. Fails when a wait of
// the script timed out.
int dbctl_run(const char *script_path);
