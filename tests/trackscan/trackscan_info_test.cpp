// trackscan's informational switches, usage texts and exit statuses.
#include "trackscan_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

// What trackscan_answerSwitch writes for arg, and whether it answered.
std::pair<bool, std::string> answer(const char *arg) {
    // A temporary file gives a real FILE* that can be read back, so the exact bytes are compared,
    // including whether a line end is present.
    std::FILE *f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    const bool answered = trackscan_answerSwitch(arg, f);
    std::string text;
    // Writing left the position at the end; rewind before reading back.
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    return {answered, text};
}

// The exact text that --error-code prints: a leading blank line, a heading, then one status and
// name per line.
const char kErrorCodes[] = "\nError Code\n"
                           "  84 - SONGANALYSIS_ERROR_OUTOFRANGE\n"
                           "  82 - SONGANALYSIS_ERROR_NOTSUPPORTED_NUMCHANS\n"
                           "  81 - SONGANALYSIS_ERROR_NOTSUPPORTED_BITRATE\n"
                           "  80 - SONGANALYSIS_ERROR_NOTSUPPORTED_SAMPLERATE\n"
                           "  79 - SONGANALYSIS_ERROR_NOTSUPPORTED_FILEFORMAT\n"
                           "  78 - SONGANALYSIS_ERROR_NOTSUPPORTED_CODECS\n"
                           "  77 - SONGANALYSIS_ERROR_FILECORRUPTED\n"
                           "  76 - SONGANALYSIS_ERROR_FILEFORMAT\n"
                           "  75 - SONGANALYSIS_ERROR_INCOMPATIBLEVERSION\n"
                           "  74 - SONGANALYSIS_ERROR_FILEERROR\n"
                           "  69 - SONGANALYSIS_ERROR_MODE\n"
                           "  68 - SONGANALYSIS_ERROR_NOTSUPPORTED\n"
                           "  67 - SONGANALYSIS_ERROR_OUTOFMEMORY\n"
                           "  66 - SONGANALYSIS_ERROR_ALREADYOPENED\n"
                           "  65 - SONGANALYSIS_ERROR_NOTOPENED\n";

TEST(TrackscanInfo, SwitchesAnswerExactly) {
    struct Case {
        const char *arg;
        bool answered;
        std::string text;
    };
    // Only exact spellings answer. A wrong case, a prefix, a trailing space or a single dash is
    // not answered and writes nothing. Note that the version text has no line end, while the other
    // answers end with one.
    const Case cases[] = {
        {"--version", true, "03010500"},
        {"--supports-hash", true, "2\n"},
        {"--sizeof", true, "size of wfv = 8, size of sa = 112\n"},
        {"--error-code", true, kErrorCodes},
        {"--help", true, TRACKSCAN_USAGE_LONG},
        {"--Version", false, ""},
        {"--versio", false, ""},
        {"--version ", false, ""},
        {"-version", false, ""},
        {"", false, ""},
    };
    for (const Case &c : cases) {
        const auto [answered, text] = answer(c.arg);
        EXPECT_EQ(answered, c.answered) << c.arg;
        EXPECT_EQ(text, c.text) << c.arg;
    }
}

// The lengths pin the byte count, so stray whitespace anywhere fails even where the find() below
// would still match.
TEST(TrackscanInfo, UsageTexts) {
    EXPECT_EQ(std::strlen(TRACKSCAN_USAGE_SHORT), 89u);
    EXPECT_EQ(std::strlen(TRACKSCAN_USAGE_LONG), 256u);
    EXPECT_EQ(std::string(TRACKSCAN_USAGE_SHORT),
              "usage: trackscan audioFileName rootFolder songId\n             or\n       trackscan --help\n");
    const std::string help = TRACKSCAN_USAGE_LONG;
    EXPECT_NE(
        help.find("example: trackscan \"e:\\audio.mp3\" \"e:\" \"FE66E7B1E7D1C4B8AAA2FD5BB8B71A39\"\n\n\n"),
        std::string::npos);
}

// The build time differs from build to build, so only its shape is checked: eight date digits, a
// dash, then a time of one to six digits.
TEST(TrackscanInfo, BuildTimeIsTwoPlainNumbers) {
    const auto [answered, text] = answer("--buildtime");
    EXPECT_TRUE(answered);
    // yyyymmdd-hhmmss as plain numbers: no leading zero in the time, no line end.
    const std::size_t dash = text.find('-');
    ASSERT_EQ(dash, 8u) << text;
    const std::string date = text.substr(0, dash);
    const std::string time = text.substr(dash + 1);
    ASSERT_EQ(date.find_first_not_of("0123456789"), std::string::npos) << text;
    ASSERT_FALSE(time.empty());
    ASSERT_LE(time.size(), 6u);
    ASSERT_EQ(time.find_first_not_of("0123456789"), std::string::npos) << text;
    // A time has no leading zeros, so 00:00:07 prints as 7 and midnight as 0.
    EXPECT_TRUE(time == "0" || time[0] != '0') << text;
    const int month = std::stoi(date.substr(4, 2));
    const int day = std::stoi(date.substr(6, 2));
    EXPECT_TRUE(month >= 1 && month <= 12) << text;
    EXPECT_TRUE(day >= 1 && day <= 31) << text;
    EXPECT_LT(std::stoi(time), 240000) << text;
}

// The inputs have the shapes of the standard __DATE__ ("Mmm dd yyyy", day padded with a space) and
// __TIME__ ("hh:mm:ss"). Any other shape, such as an unpadded day or hour or an unknown month,
// gives 0.
TEST(TrackscanInfo, BuildDateAndTimeTexts) {
    struct DateCase {
        const char *text;
        int value;
    };
    const DateCase dates[] = {
        {"Jan  5 2024", 20240105}, {"Dec 31 1999", 19991231}, {"Sep 10 2030", 20300910},
        {"Foo  1 2000", 0},        {"Jan 5 2024", 0},         {"", 0},
    };
    for (const DateCase &c : dates) EXPECT_EQ(trackscan_buildDate(c.text), c.value) << c.text;
    const DateCase times[] = {
        {"09:05:03", 90503}, {"23:59:59", 235959}, {"00:00:07", 7}, {"9:05:03", 0}, {"ab:cd:ef", 0},
    };
    for (const DateCase &c : times) EXPECT_EQ(trackscan_buildTime(c.text), c.value) << c.text;
}

// Zero and positive results pass through unchanged. The negative cases fit status = 64 - result
// down to -49 (-1 gives 65, -20 gives 84, -49 gives 113), and -99 also gives 113 rather than 163.
TEST(TrackscanInfo, ExitStatusOfAnAnalysisResult) {
    struct Case {
        int result;
        int status;
    };
    const Case cases[] = {
        {0, 0},    {3, 3},    {-1, 65},  {-10, 74},  {-12, 76},
        {-14, 78}, {-18, 82}, {-20, 84}, {-49, 113}, {-99, 113},
    };
    for (const Case &c : cases) EXPECT_EQ(trackscan_exitStatus(c.result), c.status) << c.result;
}

} // namespace

namespace {

TEST(TrackscanInfo, EveryFailureStatusHasItsWords) {
    struct Case {
        int status;
        const char *text;
    };
    const Case cases[] = {
        {77, "the audio file is damaged"},
        {74, "a file could not be read or written"},
        {79, "the audio file's type is not supported"},
        {113, "the analysis failed"},
        {0, "no error"},
    };
    for (const Case &c : cases) EXPECT_STREQ(trackscan_statusText(c.status), c.text) << c.status;
    // Each status that --error-code lists reads as words of its own.
    std::set<std::string> seen;
    // The range 65..84 also holds statuses that --error-code does not list (70-73, 83). Skipping
    // the generic text and requiring 15 distinct texts, one for each line of kErrorCodes, means
    // exactly the listed statuses have words of their own.
    for (int status = 65; status <= 84; ++status) {
        const std::string text = trackscan_statusText(status);
        if (text == "the analysis failed") continue;
        EXPECT_TRUE(seen.insert(text).second) << status << ": " << text;
    }
    EXPECT_EQ(seen.size(), 15u);
}

} // namespace
