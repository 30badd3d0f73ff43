// The text side of playlists: line splitting, the WINDOWS-1252 fall-back, entries and names.
#include "db/cnt/cnt_m3u_lines.h"
#include "db/cnt/cnt_m3u_locate.h"
#include "db/cnt/cnt_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// "\r\n" counts as one line end but "\n\r" counts as two, leaving an empty line between them. A
// line end at the very end adds no empty last line. Valid UTF-8 leaves reinterpreted false.
TEST(M3uLines, SplitsAtEveryLineEnd) {
    EXPECT_EQ(cnt_m3u_split_lines("a\r\nb\nc\rd").lines, (Lines{"a", "b", "c", "d"}));
    EXPECT_EQ(cnt_m3u_split_lines("a\n\nb\r\n").lines, (Lines{"a", "", "b"}));
    EXPECT_EQ(cnt_m3u_split_lines("a\n\rb").lines, (Lines{"a", "", "b"}));
    EXPECT_TRUE(cnt_m3u_split_lines("").lines.empty());
    EXPECT_FALSE(cnt_m3u_split_lines("Caf\xc3\xa9\n").reinterpreted);
}

// A line past the bound keeps its place, empty, and is named by its number; an invalid one still
// switches the reading to WINDOWS-1252 from there.
TEST(M3uLines, LinesPastTheBoundAreNamedNotCopied) {
    const CntM3uText text = cnt_m3u_split_lines("abc\nabcd\r\n\nab\xe9\xe9\n\xe9\n", 3);
    EXPECT_EQ(text.lines, (Lines{"abc", "", "", "", "\xc3\xa9"}));
    EXPECT_EQ(text.long_lines, (std::vector<std::size_t>{2, 4}));
    EXPECT_TRUE(text.reinterpreted);
    EXPECT_TRUE(cnt_m3u_split_lines("abcd").long_lines.empty()) << "unbounded by default";
}

TEST(M3uLines, AByteOrderMarkAtTheStartBelongsToNoLine) {
    // The three-byte UTF-8 mark is dropped, and "\r\n" still ends the first line. A text holding
    // only the mark gives no lines at all.
    EXPECT_EQ(cnt_m3u_split_lines("\xEF\xBB\xBF/a.mp3\r\n/b.mp3").lines, (Lines{"/a.mp3", "/b.mp3"}));
    EXPECT_EQ(cnt_m3u_split_lines("\xEF\xBB\xBF").lines, (Lines{}));
    // Only at the start: elsewhere it is text of the line.
    EXPECT_EQ(cnt_m3u_split_lines("a\n\xEF\xBB\xBF b").lines, (Lines{"a", "\xEF\xBB\xBF b"}));
}

// text as UTF-16 in the given byte order, behind its byte-order mark.
std::string utf16(std::u16string_view text, bool little) {
    std::string out = little ? std::string("\xFF\xFE") : std::string("\xFE\xFF");
    for (const char16_t c : text) {
        const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        out += little ? lo : hi;
        out += little ? hi : lo;
    }
    return out;
}

TEST(M3uLines, Utf16WithAByteOrderMarkKeepsEveryLine) {
    struct Case {
        std::string data;
        Lines lines;
    };
    const Case cases[] = {
        {utf16(u"/a.mp3\r\n/b.mp3\r\n", true), {"/a.mp3", "/b.mp3"}},
        {utf16(u"/a.mp3\r\n/b.mp3\r\n", false), {"/a.mp3", "/b.mp3"}},
        {utf16(u"#EXTM3U\n/\u00e9t\u00e9.mp3", true), {"#EXTM3U", "/\xc3\xa9t\xc3\xa9.mp3"}},
        // Half a character at the end is dropped, not the lines before it.
        {utf16(u"/a.mp3\n/b", true) + "x", {"/a.mp3", "/b"}},
        {utf16(u"", true), {}},
    };
    // Each form must give its lines with no error and no reinterpretation, so UTF-16 behind its
    // mark is never treated as text for the WINDOWS-1252 fall-back.
    for (const Case &c : cases) {
        const CntM3uText text = cnt_m3u_split_lines(c.data);
        EXPECT_EQ(text.lines, c.lines);
        EXPECT_TRUE(text.error.empty()) << text.error;
        EXPECT_FALSE(text.reinterpreted);
    }
}

TEST(M3uLines, ReadsWindows1252FromTheFirstInvalidLineOn) {
    // The UTF-8 line before stays as it is; the UTF-8 line after is read as WINDOWS-1252 too.
    const CntM3uText text = cnt_m3u_split_lines("Caf\xc3\xa9\n\xe9t\xe9 \x80\nCaf\xc3\xa9\n");
    EXPECT_TRUE(text.reinterpreted);
    EXPECT_TRUE(text.error.empty());
    EXPECT_EQ(text.lines, (Lines{"Caf\xc3\xa9", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "Caf\xc3\x83\xc2\xa9"}));
}

TEST(M3uLines, ByteUndefinedInWindows1252EndsTheReadingKeepingEarlierLines) {
    const CntM3uText text = cnt_m3u_split_lines("one\n\xe9\nbad\x81\nlater\n");
    EXPECT_FALSE(text.error.empty());
    EXPECT_EQ(text.lines, (Lines{"one", "\xc3\xa9"}));
}

TEST(M3uLines, NulBytesNeverReachALine) {
    // The length 8 keeps the embedded NUL in the input. The split drops the NUL, which joins "a"
    // and "b.mp3" into one line.
    const CntM3uText text = cnt_m3u_split_lines(std::string("a\0b.mp3\n", 8));
    EXPECT_EQ(text.lines, (Lines{"ab.mp3"}));
}

struct EntryCase {
    const char *line;
    CntM3uKind kind;
    const char *path;
    bool drive_letter;
    bool url;
};

TEST(M3uLines, EntriesByLine) {
    // A drive letter followed by a slash gives an absolute path with the letter dropped and
    // backslashes turned into slashes. A drive letter with no slash is Skipped. "1:" is no drive
    // letter. URLs of any letter case keep kind None but set url and keep their text. Whitespace
    // around a line is trimmed, even before '#'.
    const EntryCase cases[] = {
        {"", CntM3uKind::None, "", false, false},
        {" \t ", CntM3uKind::None, "", false, false},
        {"#EXTINF:215,Title", CntM3uKind::None, "", false, false},
        {"  # comment", CntM3uKind::None, "", false, false},
        {"http://host/a.mp3", CntM3uKind::None, "http://host/a.mp3", false, true},
        {"FILE:///Music/a.mp3", CntM3uKind::None, "FILE:///Music/a.mp3", false, true},
        {"ftp://host/a.mp3", CntM3uKind::None, "ftp://host/a.mp3", false, true},
        {"C:\\Music\\A\\a.mp3", CntM3uKind::Absolute, "/Music/A/a.mp3", true, false},
        {"  d:/Music/a.mp3 \t", CntM3uKind::Absolute, "/Music/a.mp3", true, false},
        {"D:rel.mp3", CntM3uKind::Skipped, "rel.mp3", true, false},
        {"E:", CntM3uKind::Skipped, "", true, false},
        {"/Music/c.mp3", CntM3uKind::Absolute, "/Music/c.mp3", false, false},
        {"..\\Other\\c.mp3", CntM3uKind::Relative, "../Other/c.mp3", false, false},
        {"b.mp3", CntM3uKind::Relative, "b.mp3", false, false},
        {"1:x.mp3", CntM3uKind::Relative, "1:x.mp3", false, false},
    };
    for (const EntryCase &c : cases) {
        const CntM3uEntry entry = cnt_m3u_parse_entry(c.line);
        EXPECT_EQ(entry.kind, c.kind) << c.line;
        // The path is checked only where the line names something; for blank and comment lines it
        // is left unchecked.
        if (c.kind != CntM3uKind::None || c.url) {
            EXPECT_EQ(entry.path, c.path) << c.line;
        }
        EXPECT_EQ(entry.drive_letter, c.drive_letter) << c.line;
        EXPECT_EQ(entry.url, c.url) << c.line;
    }
}

// Only the first lines are read, and a text with more says so.
TEST(M3uLines, OnlyTheFirstLinesAreRead) {
    // The third argument keeps at most 3 lines, and cut is set only when a fourth line follows. A
    // line end after the third line, or none, leaves cut false.
    const CntM3uText text = cnt_m3u_split_lines("a\nb\nc\nd\n", SIZE_MAX, 3);
    EXPECT_EQ(text.lines, (Lines{"a", "b", "c"}));
    EXPECT_TRUE(text.cut);
    EXPECT_FALSE(cnt_m3u_split_lines("a\nb\nc\n", SIZE_MAX, 3).cut);
    EXPECT_FALSE(cnt_m3u_split_lines("a\nb\nc", SIZE_MAX, 3).cut);
}

// A line's path as text below the drive's root: "." and ".." folded, never above the root.
TEST(M3uLines, PathsFoldAsTextWithinTheRoot) {
    const struct {
        const char *base, *path;
        std::optional<std::string> rel;
    } cases[] = {
        {"", "/Music/A/a.mp3", "/Music/A/a.mp3"},
        {"/Quilo4_Playlists", "../Music/a.mp3", "/Music/a.mp3"},
        {"/Quilo4_Playlists", "/Music/a.mp3", "/Music/a.mp3"},
        {"/A", "./b//c/./d.mp3", "/A/b/c/d.mp3"},
        {"/A/B", "x/../../y.mp3", "/A/y.mp3"},
        {"/A", "/b/../c.mp3", "/c.mp3"},
        {"/A/../B", "c.mp3", "/B/c.mp3"},
        {"/Quilo4_Playlists", "../../x.mp3", std::nullopt},
        {"", "/../Music/a.mp3", std::nullopt},
        {"/..", "a.mp3", std::nullopt},
        {"/A", "..", std::nullopt},
        {"", "/./", std::nullopt},
        {"", "", std::nullopt},
    };
    // rel is seeded with text and reused across cases, so each fold that succeeds must replace
    // what it holds rather than add to it.
    std::string rel = "left from before";
    for (const auto &c : cases) {
        // An absolute path ignores the base, and the base is folded too ("/A/../B" gives "/B"). A
        // result at or above the root, such as "/A" + "..", is refused.
        const bool folded = cnt_m3u_fold(c.base, c.path, &rel);
        EXPECT_EQ(folded ? std::optional<std::string>(rel) : std::nullopt, c.rel) << c.base << " + " << c.path;
    }
}

TEST(CntNames, FileNameWithoutFoldersAndExtension) {
    // Folders end at '/', '\\' or a drive's colon, and only the last extension is removed:
    // "Old.list.m3u" gives "Old.list". A dot in a folder name is ignored, and "/a/.hidden" gives
    // an empty name. Each result is freed with std::free.
    const std::pair<const char *, const char *> cases[] = {
        {"/mnt/sda1/Quilo4_Playlists/Set.m3u", "Set"},
        {"C:\\Lists\\Old.list.m3u", "Old.list"},
        {"C:Set.m3u", "Set"},
        {"Plain", "Plain"},
        {"/dir.d/noext", "noext"},
        {"/a/.hidden", ""},
        {"", ""},
    };
    for (const auto &[path, name] : cases) {
        char *got = cnt_alloc_file_name(path);
        ASSERT_NE(got, nullptr) << path;
        EXPECT_STREQ(got, name) << path;
        std::free(got);
    }
    EXPECT_EQ(cnt_alloc_file_name(nullptr), nullptr);
}

TEST(CntNames, PathDividers) {
    // Every '/' and '\\' is rewritten to the given divider. Here 14 is returned, the length of the
    // path, while a null path returns 0.
    char path[] = "/Music\\A/a.mp3";
    EXPECT_EQ(cnt_set_path_divide_char(path, '\\'), 14u);
    EXPECT_STREQ(path, "\\Music\\A\\a.mp3");
    EXPECT_EQ(cnt_set_path_divide_char(nullptr, '/'), 0u);
}

} // namespace
