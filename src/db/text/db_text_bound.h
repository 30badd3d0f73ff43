// The bound on every text the library takes from a tag or a drive database: a title or a name
// the 480x272 screen can show needs a few hundred bytes at most. A longer text (a 20 MB title a
// stranger's file carries) is cut where it is read, before it is copied, stored, sorted or drawn.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t DB_TEXT_MAX_BYTES = 255;

// Returns: the length of the longest prefix of text that has at most max_bytes bytes and does not
// end inside a UTF-8 sequence.
std::size_t db_text_cut_length(std::string_view text, std::size_t max_bytes = DB_TEXT_MAX_BYTES);

// Returns: text cut as db_text_cut_length says.
std::string db_cut_text(std::string_view text, std::size_t max_bytes = DB_TEXT_MAX_BYTES);

// Cuts the NUL-terminated heap text *text in place (nothing for null). Returns: true when it was cut.
bool db_cut_heap_text(char *text, std::size_t max_bytes = DB_TEXT_MAX_BYTES);
