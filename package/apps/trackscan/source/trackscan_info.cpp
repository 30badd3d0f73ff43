/*
 * Answers trackscan's informational switches, prints its usage texts and turns analysis results
 * into exit statuses and failure texts. One error table feeds both the "--error-code" listing and
 * the lookup of a failure's words, and both go through trackscan_exitStatus, so the listed codes
 * and the report's text match the status a run ends with. The "--buildtime" answer is made by
 * parsing the compiler's date and time texts into packed decimal numbers, where text of any other
 * form gives 0.
 */
#include "trackscan_info.h"

#include "songanalysis/songanalysis.h"

#include <algorithm>
#include <cstring>
#include <iterator>

// Printed by trackscan_printShortUsage after a usage error, and when the arguments fit no form at
// all.
const char TRACKSCAN_USAGE_SHORT[] = "usage: trackscan audioFileName rootFolder songId\n"
                                     "             or\n"
                                     "       trackscan --help\n";

const char TRACKSCAN_USAGE_LONG[] =
    "usage: trackscan audioFileName rootFolder songId\n"
    "             or\n"
    "       trackscan --version\n"
    "             or\n"
    "       trackscan --error-code\n"
    "             or\n"
    "       trackscan --help\n"
    "\n\n"
    "example: trackscan \"e:\\audio.mp3\" \"e:\" \"FE66E7B1E7D1C4B8AAA2FD5BB8B71A39\"\n"
    "\n\n";

namespace {

// The order of the names gives the month number: the index that is found, plus 1.
constexpr const char *months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// One row of the error table: the analysis error, its enumerator's name for the listing, and the
// text for a failure report.
struct ErrorName {
    songanalysis_error error;
    const char *name;
    const char *text; // what a user reads when a run ends with it
};

// The errors an analysis run can end with, as "--error-code" lists them.
constexpr ErrorName kErrorNames[] = {
    {SONGANALYSIS_ERROR_OUTOFRANGE, "SONGANALYSIS_ERROR_OUTOFRANGE", "a value is out of range"},
    {SONGANALYSIS_ERROR_NOTSUPPORTED_NUMCHANS, "SONGANALYSIS_ERROR_NOTSUPPORTED_NUMCHANS",
     "the audio file's channel count is not supported"},
    {SONGANALYSIS_ERROR_NOTSUPPORTED_BITRATE, "SONGANALYSIS_ERROR_NOTSUPPORTED_BITRATE",
     "the audio file's bit rate is not supported"},
    {SONGANALYSIS_ERROR_NOTSUPPORTED_SAMPLERATE, "SONGANALYSIS_ERROR_NOTSUPPORTED_SAMPLERATE",
     "the audio file's sample rate is not supported"},
    {SONGANALYSIS_ERROR_NOTSUPPORTED_FILEFORMAT, "SONGANALYSIS_ERROR_NOTSUPPORTED_FILEFORMAT",
     "the audio file's type is not supported"},
    {SONGANALYSIS_ERROR_NOTSUPPORTED_CODECS, "SONGANALYSIS_ERROR_NOTSUPPORTED_CODECS",
     "the audio file's coding is not supported"},
    {SONGANALYSIS_ERROR_FILECORRUPTED, "SONGANALYSIS_ERROR_FILECORRUPTED", "the audio file is damaged"},
    {SONGANALYSIS_ERROR_FILEFORMAT, "SONGANALYSIS_ERROR_FILEFORMAT",
     "the audio file's format cannot be read"},
    {SONGANALYSIS_ERROR_INCOMPATIBLEVERSION, "SONGANALYSIS_ERROR_INCOMPATIBLEVERSION",
     "an analysis file is of another version"},
    {SONGANALYSIS_ERROR_FILEERROR, "SONGANALYSIS_ERROR_FILEERROR", "a file could not be read or written"},
    {SONGANALYSIS_ERROR_MODE, "SONGANALYSIS_ERROR_MODE", "the analysis was asked in a wrong mode"},
    {SONGANALYSIS_ERROR_NOTSUPPORTED, "SONGANALYSIS_ERROR_NOTSUPPORTED",
     "the analysis does not support this"},
    {SONGANALYSIS_ERROR_OUTOFMEMORY, "SONGANALYSIS_ERROR_OUTOFMEMORY", "out of memory"},
    {SONGANALYSIS_ERROR_ALREADYOPENED, "SONGANALYSIS_ERROR_ALREADYOPENED", "the analysis was open already"},
    {SONGANALYSIS_ERROR_NOTOPENED, "SONGANALYSIS_ERROR_NOTOPENED", "the analysis was not open"},
};

// The largest exit status an analysis error maps to (that of SONGANALYSIS_ERROR_ERROR cut).
constexpr int kMaxErrorStatus = 113;

// Returns the digit's value, or -1 for any other character, which number() takes as a failure.
int digit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

// The number of `count` digits at text, or -1 when one of them is no digit (a blank counts
// as 0, as in the compiler's padded day of the month).
int number(const char *text, int count, bool blankIsZero) {
    // Digits are read most significant first, so "1234" builds 1, 12, 123, 1234; with blankIsZero
    // a leading blank, as in " 7", adds 0 and the result is 7.
    int value = 0;
    for (int i = 0; i < count; ++i) {
        int d = digit(text[i]);
        if (d < 0 && blankIsZero && text[i] == ' ') d = 0;
        if (d < 0) return -1;
        value = value * 10 + d;
    }
    return value;
}

void printErrorCodes(std::FILE *out) {
    std::fputs("\nError Code\n", out);
    // Each error is listed by the status a run ends with, as trackscan_exitStatus gives it, so the
    // list matches the real exit codes.
    for (const ErrorName &e : kErrorNames)
        std::fprintf(out, " %3d - %s\n", trackscan_exitStatus(e.error), e.name);
}

} // namespace

int trackscan_exitStatus(int analysisResult) {
    // Errors are negative: e = -3 gives 64 + 3 = 67, and every e of -49 or below gives 113, so no
    // status ever goes above 113.
    if (analysisResult >= 0) return analysisResult;
    return std::min(64 - analysisResult, kMaxErrorStatus);
}

const char *trackscan_statusText(int status) {
    // A linear search of the table, where the first row whose status matches gives the text; a
    // status that no row has gets the general text, and 0 gets "no error".
    for (const ErrorName &e : kErrorNames)
        if (trackscan_exitStatus(e.error) == status) return e.text;
    return status == 0 ? "no error" : "the analysis failed";
}

int trackscan_buildDate(const char *date) {
    // The compiler's form is exactly 11 characters, with blanks after the month and after the day;
    // anything else gives 0 rather than a wrong number.
    if (std::strlen(date) != 11 || date[3] != ' ' || date[6] != ' ') return 0;
    // The month is matched on its first three characters only, case-sensitive.
    const auto month = std::find_if(std::begin(months), std::end(months),
                                    [&](const char *m) { return std::strncmp(m, date, 3) == 0; });
    const int day = number(date + 4, 2, true);
    const int year = number(date + 7, 4, false);
    if (month == std::end(months) || day < 0 || year < 0) return 0;
    // The third month name with day 9 and year Y gives Y * 10000 + 300 + 9.
    return year * 10000 + static_cast<int>(month - std::begin(months) + 1) * 100 + day;
}

int trackscan_buildTime(const char *time) {
    // Any other length or separator gives 0; "09:05:30" gives 90000 + 500 + 30 = 90530.
    if (std::strlen(time) != 8 || time[2] != ':' || time[5] != ':') return 0;
    const int hour = number(time, 2, false);
    const int minute = number(time + 3, 2, false);
    const int second = number(time + 6, 2, false);
    if (hour < 0 || minute < 0 || second < 0) return 0;
    return hour * 10000 + minute * 100 + second;
}

bool trackscan_answerSwitch(const char *arg, std::FILE *out) {
    if (std::strcmp(arg, "--version") == 0) {
        // The version and the build time are written without a newline, while every other answer
        // ends with one.
        std::fprintf(out, "%.8x", static_cast<unsigned>(SONGANALYSIS_VERSION));
    } else if (std::strcmp(arg, "--buildtime") == 0) {
        // Built from the compiler's own date and time texts, so it tells when this file was
        // compiled.
        std::fprintf(out, "%d-%d", trackscan_buildDate(__DATE__), trackscan_buildTime(__TIME__));
    } else if (std::strcmp(arg, "--supports-hash") == 0) {
        std::fputs("2\n", out);
    } else if (std::strcmp(arg, "--error-code") == 0) {
        printErrorCodes(out);
    } else if (std::strcmp(arg, "--sizeof") == 0) {
        std::fprintf(out, "size of wfv = %d, size of sa = %d\n",
                     static_cast<int>(sizeof(songanalysis_wfv_struct)),
                     static_cast<int>(sizeof(songanalysis_struct)));
    } else if (std::strcmp(arg, "--help") == 0) {
        std::fputs(TRACKSCAN_USAGE_LONG, out);
    } else {
        return false;
    }
    return true;
}

void trackscan_printShortUsage(std::FILE *err) {
    std::fputs(TRACKSCAN_USAGE_SHORT, err);
}
