// Reading padbridge's text files: whole files with a size limit, lines with the shared skip
// rule, blank-separated words, and strict decimal numbers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t CFG_FILE_MAX = 1 << 20;

// Needs: a path. Returns: false (text empty) when the file cannot be opened or read, or is
// larger than CFG_FILE_MAX.
bool cfg_load_file(const std::string &path, std::string &text);

// Returns: whether line is skipped by every reader: empty, or beginning with "#", a blank or
// a tab.
bool cfg_line_skipped(std::string_view line);

// Returns: the lines of text without their line ends ("\n", "\r\n" or a last line without one).
std::vector<std::string_view> cfg_lines(std::string_view text);

// Returns: the words of line, separated by blanks, tabs or carriage returns.
std::vector<std::string_view> cfg_words(std::string_view line);

// Returns: false unless word is an optional sign and 1 to 10 decimal digits within int's range.
bool cfg_int(std::string_view word, int &value);
