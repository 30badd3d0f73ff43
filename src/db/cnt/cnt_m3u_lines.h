// The text side of an M3U playlist: its bytes split into lines as UTF-8 (or, from the first
// line that is not UTF-8 on, as WINDOWS-1252), and each line taken apart as an entry. Nothing
// here touches the file system, so a playlist from a drive can be checked byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Playlists larger than this are not read: a drive's playlist holds a few thousand lines.
inline constexpr std::size_t CNT_M3U_MAX_BYTES = 16u << 20;
// The lines of a playlist that are read. A walk lists at most 50,000 files, and an extended M3U
// of every one of them takes two lines a song ("#EXTINF" and the path): twice that leaves room
// for blank lines and other comments. Each line held costs its text and a string, so 16 MB of
// line ends alone would otherwise take half a gigabyte.
inline constexpr std::size_t CNT_M3U_MAX_LINES = 200'000;

struct CntM3uText {
    std::vector<std::string> lines; // UTF-8, without line ends; what was read before an error
    std::vector<std::size_t> long_lines; // numbers (from 1) of the lines past the bound, empty in lines
    bool reinterpreted = false;     // read as WINDOWS-1252 from some line on
    std::string error;              // why reading ended early; empty when the whole text was read
    bool cut = false;               // more lines followed the max_lines read
};

// Splits data at "\n", "\r\n" and "\r", after a UTF-8 byte-order mark at its start. Lines are read as UTF-8
// until the first one that is not valid UTF-8; from that line on every line is converted from WINDOWS-1252. A
// line that cannot be converted either ends the reading with error set. A NUL byte never ends up in a line.
// Data that starts with a UTF-16 byte-order mark (either order) is converted to UTF-8 as a whole
// first; data that is not UTF-16 after its mark gives no lines and error set. A line of more than
// max_line_bytes bytes (as it stands in data, after any UTF-16 conversion) is not copied or
// converted: it stays empty in lines and its number goes to long_lines. Only the first max_lines
// lines are read: when more follow, cut is set.
CntM3uText cnt_m3u_split_lines(std::string_view data, std::size_t max_line_bytes = SIZE_MAX,
                               std::size_t max_lines = SIZE_MAX);

enum class CntM3uKind {
    None,      // empty, a comment or "#EXT…" line, or a URL: not a path
    Skipped,   // a relative path behind a drive letter: no folder it could be relative to
    Absolute,  // below the drive's mount point
    Relative   // below the playlist's folder
};

struct CntM3uEntry {
    CntM3uKind kind = CntM3uKind::None;
    std::string path;          // trimmed, every "\" turned into "/", drive letter dropped
    bool drive_letter = false; // "X:" stood in front
    bool url = false;
};

// Takes one line apart (see CntM3uKind).
CntM3uEntry cnt_m3u_parse_entry(std::string_view line);
