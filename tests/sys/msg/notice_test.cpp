// The library's notices: composed where they arise, shown in English for the log, translated
// sentence by sentence through the lookup given, and a damaged one shown as plain text.
#include "sys/msg/notice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// A stand-in catalogue: every text it knows comes back marked, so what was looked up shows.
const char *marked(const char *msgid) {
    static const struct {
        const char *msgid, *text;
    } kEntries[] = {
        {"The library was rebuilt for this version.", "[rebuilt]"},
        {"Kept: %s.", "[kept %s]"},
        {"settings", "[settings]"},
        {"the play queue", "[queue]"},
        {"Only the first 50000 files of %s were added.", "[first of %s]"},
        {"%s: Its database was made anew for this unit; nothing of the old one could be kept.", "[anew %s]"},
        // A translation that lost its placeholder, or took a directive, must not be used.
        {"Folders of %s nested deeper than 32 levels were not scanned.", "[deep %d]"},
        {"Nothing of the old one could be kept.", "[nothing %s]"},
        {"USB_Drive", "[a drive name is not looked up]"},
        {"Cancel", "[cancel]"},
    };
    for (const auto &e : kEntries)
        if (std::strcmp(msgid, e.msgid) == 0) return e.text;
    return msgid;
}

std::string english(const std::string &param) {
    return sys_notice_text(param.c_str(), nullptr);
}

std::string shown(const std::string &param) {
    return sys_notice_text(param.c_str(), marked);
}

TEST(Notice, EnglishReadsAsTheLibraryWroteIt) {
    const struct {
        std::string param;
        const char *text;
    } cases[] = {
        {sys_notice(sys_notice_id::cannot_save),
         "The library cannot save anything: its card is write-protected or full."},
        {sys_notice(sys_notice_id::rebuilt) + sys_notice_list(sys_notice_id::kept, {"settings", "playlists", "the play queue"}),
         "The library was rebuilt for this version. Kept: settings, playlists, the play queue."},
        {sys_notice(sys_notice_id::cannot_save) + sys_notice(sys_notice_id::rebuilt) +
             sys_notice(sys_notice_id::nothing_kept),
         "The library cannot save anything: its card is write-protected or full. The library was rebuilt for this "
         "version. Nothing of the old one could be kept."},
        {sys_notice(sys_notice_id::drive_songs_kept, {"USB Stick"}),
         "USB Stick: Its database was made anew for this unit; its songs' cue points, loops and analysis were kept."},
        {sys_notice(sys_notice_id::drive_nothing_kept, {"USB Stick"}),
         "USB Stick: Its database was made anew for this unit; nothing of the old one could be kept."},
        {sys_notice(sys_notice_id::first_files, {"Drive 2"}) + sys_notice(sys_notice_id::too_deep, {"Drive 2"}),
         "Only the first 50000 files of Drive 2 were added. Folders of Drive 2 nested deeper than 32 levels were not "
         "scanned."},
        // A drive name keeps its "%s" and its accents; its control characters cannot pose as separators.
        {sys_notice(sys_notice_id::first_files, {"100% %s Clé"}), "Only the first 50000 files of 100% %s Clé were added."},
        {sys_notice(sys_notice_id::first_files, {"A\x1e" "B\x1f" "C\x1d" "D\n"}),
         "Only the first 50000 files of A B C D  were added."},
        {sys_notice(sys_notice_id::first_files, {"\x1dsettings"}), "Only the first 50000 files of  settings were added."},
        // Any other parameter is as it was.
        {"USB_Drive", "USB_Drive"},
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(english(c.param), c.text) << c.param;
    // The wrong count of arguments composes nothing.
    EXPECT_EQ(sys_notice(sys_notice_id::kept), "");
    EXPECT_EQ(sys_notice(sys_notice_id::rebuilt, {"x"}), "");
    EXPECT_EQ(sys_notice_list(sys_notice_id::rebuilt, {"settings"}), "");
    // A list keeps its room: the words beyond it are left out.
    EXPECT_EQ(english(sys_notice_list(sys_notice_id::kept, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"})),
              "Kept: a, b, c, d, e, f, g, h.");
    EXPECT_EQ(sys_notice_text(nullptr, marked), "");
}

TEST(Notice, EachSentenceAndListedWordIsLookedUpAndNamesStayAsTheyAre) {
    const struct {
        std::string param;
        const char *text;
    } cases[] = {
        {sys_notice(sys_notice_id::rebuilt) +
             sys_notice_list(sys_notice_id::kept, {"settings", "playlists", "the play queue"}),
         "[rebuilt] [kept [settings], playlists, [queue]]"},
        {sys_notice(sys_notice_id::first_files, {"USB_Drive"}), "[first of USB_Drive]"},
        {sys_notice(sys_notice_id::drive_nothing_kept, {"Kept: %s."}), "[anew Kept: %s.]"},
        // A translation of another shape falls back on the English sentence.
        {sys_notice(sys_notice_id::too_deep, {"USB_Drive"}),
         "Folders of USB_Drive nested deeper than 32 levels were not scanned."},
        {sys_notice(sys_notice_id::nothing_kept), "Nothing of the old one could be kept."},
        // Not composed: looked up whole, as every other pop-up's text.
        {"Cancel", "[cancel]"},
        {"USB_Drive", "[a drive name is not looked up]"},
    };
    for (const auto &c : cases) EXPECT_EQ(shown(c.param), c.text) << c.param;
}

TEST(Notice, DamagedOrOversizedShowsAsPlainText) {
    const std::string rebuilt = sys_notice(sys_notice_id::rebuilt);
    std::string nine;
    for (int i = 0; i < SYS_NOTICE_MAX_SENTENCES + 1; ++i) nine += rebuilt;
    std::string eight;
    for (int i = 0; i < SYS_NOTICE_MAX_SENTENCES; ++i) eight += rebuilt;
    const std::string longName(SYS_NOTICE_MAX_ARG_BYTES + 40, 'n');
    const std::string huge = "\x1e" "Kept: %s.\x1f" + std::string(SYS_NOTICE_MAX_BYTES, 'x');
    const struct {
        std::string param;
        std::string text;
    } cases[] = {
        {"\x1eHello %s\x1fthere", "Hello %s there"},                                 // unknown sentence
        {"\x1e" "Only the first 50000 files of %s were added.\x1f" "A\x1f" "B",         // too many arguments
         "Only the first 50000 files of %s were added. A B"},
        {"\x1e" "Only the first 50000 files of %s were added.", "Only the first 50000 files of %s were added."},
        {"\x1e" "Only the first 50000 files of %s were added.\x1f" "A\x1d" "B",         // a stray separator
         "Only the first 50000 files of %s were added. A B"},
        {"\x1e" "Kept: %s.\x1f\x1d\x1dsettings", "Kept: %s.   settings"},             // an empty word
        {"\x1e" "The library was rebuilt for this version.\x1e", "The library was rebuilt for this version. "},
        {"\x1e", ""},
        {"\x1e\x1e\x1e", "  "},
        {"\x1e" "Kept: %s.\x1f\x1d" "a\x1d" "b\x1d" "c\x1d" "d\x1d" "e\x1d" "f\x1d" "g\x1d" "h\x1d" "i", // nine words
         "Kept: %s.  a b c d e f g h i"},
        {nine, nine.substr(1)},
        {huge, std::string("Kept: %s. ") + std::string(SYS_NOTICE_MAX_BYTES - 10, 'x')},
    };
    for (auto c : cases) {
        for (char &ch : c.text)
            if (ch == '\x1e') ch = ' ';
        const std::string text = shown(c.param);
        EXPECT_EQ(text, c.text) << c.param;
        EXPECT_LE(text.size(), SYS_NOTICE_MAX_BYTES);
    }
    // At the bounds it is still a notice; a name longer than its room is cut.
    const std::string eightShown = shown(eight);
    EXPECT_EQ(std::count(eightShown.begin(), eightShown.end(), '['), SYS_NOTICE_MAX_SENTENCES);
    EXPECT_EQ(english(sys_notice(sys_notice_id::first_files, {longName})),
              "Only the first 50000 files of " + std::string(SYS_NOTICE_MAX_ARG_BYTES, 'n') + " were added.");
    // A name cut inside a character loses the whole character.
    const std::string accents = std::string(SYS_NOTICE_MAX_ARG_BYTES - 1, 'n') + "é";
    EXPECT_EQ(english(sys_notice(sys_notice_id::first_files, {accents})),
              "Only the first 50000 files of " + std::string(SYS_NOTICE_MAX_ARG_BYTES - 1, 'n') + " were added.");
}

} // namespace
