// Full-text searches over the local SongSearch table, the lists of bad songs, drives and
// videos, and their copy into the browse page. Everything runs on the caller's thread with its
// own connection; lists are the caller's to free (db_free_list).
#pragma once

#include "db/browse/db_list.h"
#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

#include <cstddef>
#include <string>
#include <vector>

// No list holds more rows than the browse page shows.
inline constexpr u32 DB_SEARCH_MAX_ROWS = 50000;

// The words of user text as the "unaccent" tokenizer splits them (blanks, control bytes and
// "*"), with '"' dropped and A to Z lowered.
std::vector<std::string> db_search_tokens(const char *text);

// Returns: a MATCH expression for tokens: each quoted, the last one a prefix ("daft" "pun*");
// empty for no tokens. Quoting keeps "OR", "NEAR", brackets and colons plain text.
std::string db_search_match_any(const std::vector<std::string> &tokens);

// Returns: "column:token ..." with the last one a prefix; empty when there are no tokens or a
// token holds anything but letters, digits and non-ASCII bytes (the caller then searches
// unscoped and keeps the rows whose matches lie in the column).
std::string db_search_match_column(const char *column, const std::vector<std::string> &tokens);

// Reads the next group of four numbers of an offsets() text at *cursor and moves it on.
// Returns: false at the end, at a partial group or at anything that is not a number.
bool db_next_offset_group(const char **cursor, unsigned long group[4]);

// Appends to kept the matched columns of one offsets() text (groups of four numbers: column,
// term, byte offset, size) that are shown (title, artist, album, genre, bpm_tapped, playtime,
// comments), leaving out a column equal to the one kept just before it. A trailing partial
// group and anything that is not a number end the parse. Returns: the number appended.
u32 db_offset_parser(const char *offsets, std::vector<u8> *kept);

// The searches by title, tempo and play time: one row per shown match, 7 columns ("song_id",
// "title", "result", "tag", "bpm", "bpmType", "length"), at most DB_SEARCH_MAX_ROWS rows.
// Returns: the list, or null when nothing matches (or the text has no words).
DbList *db_get_search_title_sort(const char *text);
DbList *db_get_search_bpm_sort(const char *text);
DbList *db_get_search_duration_sort(const char *text);
// The rows of the title, tempo or play-time search (sort_type DB_SEARCH_TITLE, DB_SEARCH_BPM or
// DB_SEARCH_DURATION) of text straight into page (size bytes), as db_fill_browse_page copies
// that search's list: the same rows, cut at the first that does not fit whole.
// Returns: true with *rows the rows written; false with *rows 0 when nothing matches.
bool db_fill_search_page(u32 sort_type, const char *text, char *page, std::size_t size, u32 *rows);
// The search in each column in turn (album, artist, tempo, comments, genre, play time, title):
// a row per song whose column holds every word. Same columns and limit.
DbList *db_get_search_tag_sort(const char *text);

// The bad songs of a drive (id as decimal text; null, 0 or not a number gives null).
DbList *db_get_bad_list_result(const char *drive_id);
// The drives set up or in use, not demos, with their free space refreshed.
DbList *db_get_device_list_result();
// The videos by path.
DbList *db_get_video_list_result(bool ascending);

// Fills the browse page with list or search sort_type (25..32; search text where it needs one).
// *size (when given) receives the rows copied: a list longer than the page holds is cut at a
// whole row. Returns: 0 when a list was copied; 1 when there was none (*size 0).
dbRtnCode db_get_search_bucket(u32 sort_type, u32 *size, const char *search_string);
