/*
 * Turns trackscan's option arguments into the analysis options record. trackscan_initOptions gives
 * the start values, then trackscan_parseOptions runs getopt_long over a copy of the arguments and
 * hands each option to a reader: readInto, appendEntry, readBpm or readProduct. A reader either
 * stores the value or prints a line and counts a usage error, and the parse goes on. Afterwards
 * trackscan_applyMode picks the mode from the returned flags, and trackscan_applyWaveformDefaults
 * fills the waveform fields left at 0. The readers share verbose_flag, which is set and cleared
 * while parsing, so an echo depends on the options before it.
 */
#include "trackscan_options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <vector>

// Set by -v and cleared by --brief in argument order, so the later of the two wins for every
// option after it.
int verbose_flag = 0;

namespace {

// Long options without a short form return these.
enum : int {
    // Starts at 256 so that no long-only value can equal a short option letter returned by the
    // parser.
    kBrief = 256,
    kWfvScale,
    kWfpScale,
    kWfpLength,
};

// getopt_long returns the last field of a matched entry. The long forms of fast and info take a
// value, while kShortOptions declares their letters without one.
const option long_options[] = {
    {"verbose", no_argument, nullptr, 'v'},
    {"brief", no_argument, nullptr, kBrief},
    {"bpm", required_argument, nullptr, 'b'},
    {"bpm-mode", required_argument, nullptr, 'm'},
    {"grid-mode", required_argument, nullptr, 'g'},
    {"anchor", required_argument, nullptr, 'n'},
    {"add-beat", required_argument, nullptr, 'a'},
    {"remove-beat", required_argument, nullptr, 'r'},
    {"wfv-scale", required_argument, nullptr, kWfvScale},
    {"wfv-resolution", required_argument, nullptr, 'w'},
    {"wfp-scale", required_argument, nullptr, kWfpScale},
    {"wfp-length", required_argument, nullptr, kWfpLength},
    {"product", required_argument, nullptr, 'p'},
    {"fast", required_argument, nullptr, 'f'},
    {"info", required_argument, nullptr, 'i'},
    {nullptr, 0, nullptr, 0},
};

// The leading ':' has the parser tell a missing value from an unknown option, and keeps it
// quiet: every refusal is reported here, naming what was typed.
constexpr const char *kShortOptions = ":a:b:n:r:p:ifg:m:w:v";

// Ranges are inclusive: arg2opt_i refuses only v < min or v > max, so a bpm-mode of 0 or 1 is
// accepted and 2 is not.
constexpr trackscan_range kBpmModeRange{0, 1};
constexpr trackscan_range kGridModeRange{0, 2};
constexpr trackscan_range kScaleRange{0, 127};
// A resolution of 0 is refused here, yet a scale or a profile length of 0 passes and later becomes
// its default.
constexpr trackscan_range kResolutionRange{1, 1000};
constexpr trackscan_range kProfileLengthRange{0, 1000};
// Positions in ms: an anchor may sit at the very start, an added or removed beat at 0 would
// end its list.
constexpr trackscan_range kAnchorRange{0, INT_MAX};
constexpr trackscan_range kBeatRange{1, INT_MAX};
// Fast accepts every int value.
constexpr trackscan_range kAnyRange{INT_MIN, INT_MAX};

// Both bounds themselves are accepted, because readBpm refuses only values strictly below or above
// them.
constexpr float kBpmMin = 40.0f;
constexpr float kBpmMax = 300.0f;

enum class Number { ok, notANumber, outOfInt };

// Digits with an optional leading '-'.
Number readDecimal(const char *text, long long *value) {
    // Refused as no number: "", "-" alone, "+5", "1.5" and " 7", since only digits may follow the
    // optional '-'.
    const bool negative = text[0] == '-';
    const char *c = negative ? text + 1 : text;
    if (*c == '\0') return Number::notANumber;
    long long v = 0;
    bool tooLarge = false;
    for (; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return Number::notANumber;
        // Accumulation stops once v passes 2147483648, so no number of digits can overflow long
        // long. For example, "99999999999" gives outOfInt, and "-2147483648" gives ok with
        // INT_MIN.
        if (!tooLarge) v = v * 10 + (*c - '0');
        tooLarge = tooLarge || v > -static_cast<long long>(INT_MIN);
    }
    *value = negative ? -v : v;
    return tooLarge ? Number::outOfInt : Number::ok;
}

// The attribute lets the compiler check each format against its arguments. Every call counts
// exactly one usage error.
[[gnu::format(printf, 2, 3)]] void refuse(trackscan_parsed *parsed, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    ++parsed->usageErrors;
}

// A list entry in the next free slot; a full list refuses it.
void appendEntry(s32 (&list)[TRACKSCAN_LIST_SIZE], std::size_t *count, const char *name, const char *text,
                 const trackscan_range &range, trackscan_parsed *parsed) {
    // The value is checked before the list's room, so a bad value for a full list reports only its
    // own error, and counts one.
    int value = 0;
    if (!arg2opt_i(name, text, range, &value)) {
        ++parsed->usageErrors;
        return;
    }
    // With TRACKSCAN_LIST_SIZE 16, the seventeenth entry is refused and the list stays as it was.
    if (*count == TRACKSCAN_LIST_SIZE) {
        std::fprintf(stderr, "ERROR: option %s = %s: at most %zu entries\n", name, text, TRACKSCAN_LIST_SIZE);
        ++parsed->usageErrors;
        return;
    }
    list[(*count)++] = value;
}

// On failure the field keeps its earlier value, such as one set by the same option given before.
template <typename Field>
void readInto(Field *field, const char *name, const char *text, const trackscan_range &range,
              trackscan_parsed *parsed) {
    int value = 0;
    if (arg2opt_i(name, text, range, &value)) {
        *field = static_cast<Field>(value);
    } else {
        ++parsed->usageErrors;
    }
}

void readBpm(float *bpm, const char *text, trackscan_parsed *parsed) {
    char *end = nullptr;
    errno = 0;
    const float value = std::strtof(text, &end);
    // This catches empty text (end == text), trailing text such as "120x", and "inf" or "nan",
    // which strtof itself would take.
    if (end == text || *end != '\0' || !std::isfinite(value)) {
        refuse(parsed, "ERROR: option bpm = '%s' is not a number\n", text);
        return;
    }
    // The echo comes before the range test, as in arg2opt_i, so a refused bpm is still echoed.
    if (verbose_flag) std::printf("option bpm = %f\n", static_cast<double>(value));
    if (value < kBpmMin || value > kBpmMax) {
        refuse(parsed, "ERROR: option bpm %s is out of range (40, 300)\n", text);
        return;
    }
    *bpm = value;
}

void readProduct(s32 *product, const char *text, trackscan_parsed *parsed) {
    long long value = 0;
    // Accepts only text that reads as exactly 4 or 8: "04" gives 4, while "4.0" and "-4" are
    // refused.
    if (readDecimal(text, &value) != Number::ok || (value != 4 && value != 8)) {
        refuse(parsed, "invalid product %s, use -p4 or -p8\n", text);
        return;
    }
    if (verbose_flag) std::printf("option product = %d\n", static_cast<int>(value));
    *product = static_cast<s32>(value);
}

// The option an error of the parser is about, as typed: a long option (with its value, if one
// was attached) takes a whole argument, a short one is a letter.
void refuseOption(trackscan_parsed *parsed, int c, char **argv, int before) {
    // When the scan moved past an argument starting with "--", that whole argument is named, for
    // example "--bpm" or "--bogus=3". Otherwise the offending letter is named as "-x".
    const bool wholeArgument = optind > before && std::strncmp(argv[optind - 1], "--", 2) == 0;
    char letter[3] = {'-', static_cast<char>(optopt), '\0'};
    // An optopt outside char (0 for an unknown long option) cannot be shown as a letter, so the
    // argument itself is named.
    const char *typed = wholeArgument || optopt <= 0 || optopt > CHAR_MAX ? argv[optind - 1] : letter;
    // The leading ':' in kShortOptions makes a missing value come back as ':'; anything else here
    // is the parser's '?'.
    if (c == ':') {
        refuse(parsed, "option %s needs a value\n", typed);
    } else {
        refuse(parsed, "unknown option %s\n", typed);
    }
}

} // namespace

bool arg2opt_i(const char *name, const char *value, const trackscan_range &range, int *out) {
    long long v = 0;
    const Number n = readDecimal(value, &v);
    if (n == Number::notANumber) {
        std::fprintf(stderr, "ERROR: option %s = '%s' is not a number\n", name, value);
        return false;
    }
    // An outOfInt value is not echoed, since v then holds the capped sum rather than the number
    // typed.
    if (verbose_flag && n == Number::ok) std::printf("option %s = %lld\n", name, v);
    if (n == Number::outOfInt || v > range.max || v < range.min) {
        std::fprintf(stderr, "ERROR: option %s = %s is out of range (%d, %d)\n", name, value, range.min,
                     range.max);
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

songanalysis_options_struct trackscan_initOptions() {
    songanalysis_options_struct o{};
    std::fill(std::begin(o.anchor), std::end(o.anchor), -1);
    std::fill(std::begin(o.beatsToAdd), std::end(o.beatsToAdd), -1);
    std::fill(std::begin(o.beatsToRemove), std::end(o.beatsToRemove), -1);
    o.product = 8;
    o.commandLine = "";
    return o;
}

trackscan_parsed trackscan_parseOptions(std::span<char *const> args, songanalysis_options_struct *o) {
    // The parser moves options ahead of other arguments; it works on a copy so that the caller's
    // order (and with it the option text) stays as given.
    std::vector<char *> argv(args.begin(), args.end());
    // The parser expects argv[argc] to be a null pointer, so argc below leaves this terminator
    // out.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    trackscan_parsed parsed{};
    // Each parse fills every list from slot 0, whatever the record held before.
    std::size_t anchors = 0;
    std::size_t added = 0;
    std::size_t removed = 0;
    // Zero keeps the parser from printing its own messages, so refuseOption alone reports them.
    opterr = 0;
    optind = 0; // a full restart of the parser's scan
    for (;;) {
        // Taken before each call so that refuseOption can tell whether this call consumed a whole
        // argument.
        const int before = optind;
        const int c = getopt_long(argc, argv.data(), kShortOptions, long_options, nullptr);
        if (c == -1) break;
        switch (c) {
        case 'v':
            verbose_flag = 1;
            break;
        case kBrief:
            verbose_flag = 0;
            break;
        case 'b':
            readBpm(&o->bpm, optarg, &parsed);
            // Set even when the value was refused, so a bad analysis option still rules out edit
            // mode.
            parsed.analysisOption = true;
            break;
        case 'm':
            readInto(&o->bpmMode, "bpm-mode", optarg, kBpmModeRange, &parsed);
            parsed.analysisOption = true;
            break;
        case 'g':
            readInto(&o->gridMode, "grid-mode", optarg, kGridModeRange, &parsed);
            parsed.analysisOption = true;
            break;
        case 'n':
            appendEntry(o->anchor, &anchors, "anchor", optarg, kAnchorRange, &parsed);
            parsed.analysisOption = true;
            break;
        case 'a':
            appendEntry(o->beatsToAdd, &added, "add-beat", optarg, kBeatRange, &parsed);
            // Edit requests are kept apart from analysis options so that trackscan_applyMode can
            // weigh the two.
            parsed.editRequested = true;
            break;
        case 'r':
            appendEntry(o->beatsToRemove, &removed, "remove-beat", optarg, kBeatRange, &parsed);
            parsed.editRequested = true;
            break;
        case kWfvScale:
            readInto(&o->wfvScale, "wfv-scale", optarg, kScaleRange, &parsed);
            parsed.analysisOption = true;
            break;
        case 'w':
            readInto(&o->wfvResolutionMs, "wfv-resolution", optarg, kResolutionRange, &parsed);
            parsed.analysisOption = true;
            break;
        case kWfpScale:
            readInto(&o->wfpScale, "wfp-scale", optarg, kScaleRange, &parsed);
            parsed.analysisOption = true;
            break;
        case kWfpLength:
            readInto(&o->wfpSize, "wfp-length", optarg, kProfileLengthRange, &parsed);
            parsed.analysisOption = true;
            break;
        case 'p':
            readProduct(&o->product, optarg, &parsed);
            parsed.analysisOption = true;
            break;
        case 'f':
            // The short form takes no value; it asks for the fast mode as a plain switch.
            if (optarg == nullptr) {
                o->fastMode = 1;
            } else {
                readInto(&o->fastMode, "fast", optarg, kAnyRange, &parsed);
            }
            parsed.analysisOption = true;
            break;
        case 'i':
            // Info sets neither flag, so it alone leaves the mode to the edit options.
            o->printInfo = 1;
            break;
        default:
            // Reached for the parser's ':' and '?' returns, which stand for a missing value and an
            // unknown option.
            refuseOption(&parsed, c, argv.data(), before);
            break;
        }
    }
    // The parser has moved every argument that is no option behind the options.
    for (int i = optind; i < argc; ++i)
        refuse(&parsed, "unexpected argument '%s': only options follow the song id\n",
               argv[static_cast<size_t>(i)]);
    // The flags are returned separately because the caller needs them for trackscan_applyMode.
    return parsed;
}

void trackscan_applyMode(const trackscan_parsed &parsed, songanalysis_options_struct *o) {
    // For example, "-a 5000 -b 120" gives mode 0 and the warning, "-a 5000" alone gives mode 1,
    // and no options give mode 0.
    if (parsed.analysisOption) {
        o->mode = 0;
        if (parsed.editRequested) std::printf("WARNING: edit mode ignored.\n");
    } else {
        o->mode = parsed.editRequested ? 1 : 0;
    }
}

void trackscan_applyWaveformDefaults(songanalysis_options_struct *o) {
    // An explicit 0 is indistinguishable from not given, so "--wfv-scale 0" also ends at 127.
    if (o->wfvScale == 0) o->wfvScale = 127;
    if (o->wfvResolutionMs == 0) o->wfvResolutionMs = 5;
    if (o->wfpSize == 0) o->wfpSize = 420;
    if (o->wfpScale == 0) o->wfpScale = 127;
}

void trackscan_collectCommand(std::span<char *const> options, std::span<char> command) {
    if (command.empty()) return;
    // One byte is kept for the terminating NUL. Each append is clipped to what is left, so used
    // never exceeds capacity.
    const std::size_t capacity = command.size() - 1;
    std::size_t used = 0;
    const auto append = [&](const char *text, std::size_t length) {
        const std::size_t n = std::min(length, capacity - used);
        std::memcpy(command.data() + used, text, n);
        used += n;
    };
    // For example, with an 8-byte buffer the options "-v" and "-b120" give " -v -b1": 7
    // characters, then the NUL.
    for (const char *arg : options) {
        append(" ", 1);
        append(arg, std::strlen(arg));
    }
    command[used] = '\0';
}
