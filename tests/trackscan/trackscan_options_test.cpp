// The option part of trackscan's command line: integer values, ranges, lists, the edit-mode
// rule and the option text that goes into the result file's comment.
#include "trackscan_options.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// verbose_flag is global and is read while options are parsed; resetting it around each test keeps
// one test's echo lines out of another test's output.
class OptionsTest : public testing::Test {
  protected:
    void SetUp() override { verbose_flag = 0; }
    void TearDown() override { verbose_flag = 0; }

    struct Printed {
        std::string out, err;
    };

    // Parses "songid <options>" and returns what was printed.
    Printed parse(const std::vector<std::string> &options, songanalysis_options_struct *o,
                  trackscan_parsed *parsed = nullptr) {
        // A 32-character song id goes first, so the options follow it as they would on a real
        // command line.
        std::vector<std::string> texts = {"0123456789abcdef0123456789abcdef"};
        texts.insert(texts.end(), options.begin(), options.end());
        std::vector<char *> args;
        for (std::string &t : texts) args.push_back(t.data());
        // A copy of the pointer list, so that any reordering of the caller's arguments shows up as
        // a difference.
        const std::vector<char *> before = args;
        *o = trackscan_initOptions();
        // Both streams are captured around parsing and trackscan_applyMode, because the edit-mode
        // warning goes to standard output.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const trackscan_parsed p = trackscan_parseOptions(args, o);
        trackscan_applyMode(p, o);
        // Flush so that output still buffered in stdout lands in the capture before it is read.
        std::fflush(stdout);
        Printed printed;
        printed.err = testing::internal::GetCapturedStderr();
        printed.out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(args, before) << "the caller's arguments were reordered";
        if (parsed != nullptr) *parsed = p;
        return printed;
    }
};

// refusal is the exact standard error text, empty when the value is accepted.
struct IntCase {
    const char *text;
    trackscan_range range;
    bool ok;
    int expected;
    const char *refusal;
};

// The resolution and scale ranges match those that the refusal messages later report for
// wfv-resolution and the scales.
constexpr trackscan_range kAny{INT_MIN, INT_MAX};
constexpr trackscan_range kResolution{1, 1000};
constexpr trackscan_range kScale{0, 127};

// Only an optional '-' followed by digits is accepted: no '+', no spaces, nothing after. A number
// beyond int is reported as out of range with the digits as typed, not as "not a number".
// 4294967297 is 2^32 + 1, which would wrap to 1 inside 0..127, so this case shows the full value
// reaches the range test. On refusal the value keeps its -777.
TEST_F(OptionsTest, IntegerValuesAreWholeNumbersInTheirRange) {
    const IntCase cases[] = {
        {"123", kAny, true, 123, ""},
        {"0", kAny, true, 0, ""},
        {"007", kAny, true, 7, ""},
        {"-5", kAny, true, -5, ""},
        {"2147483647", kAny, true, INT_MAX, ""},
        {"-2147483648", kAny, true, INT_MIN, ""},
        {"", kAny, false, 0, "ERROR: option x = '' is not a number\n"},
        {"-", kAny, false, 0, "ERROR: option x = '-' is not a number\n"},
        {"+5", kAny, false, 0, "ERROR: option x = '+5' is not a number\n"},
        {"12a", kAny, false, 0, "ERROR: option x = '12a' is not a number\n"},
        {" 12", kAny, false, 0, "ERROR: option x = ' 12' is not a number\n"},
        {"2147483648", kAny, false, 0,
         "ERROR: option x = 2147483648 is out of range (-2147483648, 2147483647)\n"},
        {"99999999999999999999999", kAny, false, 0,
         "ERROR: option x = 99999999999999999999999 is out of range (-2147483648, 2147483647)\n"},
        {"0", kResolution, false, 0, "ERROR: option x = 0 is out of range (1, 1000)\n"},
        {"1", kResolution, true, 1, ""},
        {"1000", kResolution, true, 1000, ""},
        {"1001", kResolution, false, 0, "ERROR: option x = 1001 is out of range (1, 1000)\n"},
        {"-1", kScale, false, 0, "ERROR: option x = -1 is out of range (0, 127)\n"},
        {"abc", kScale, false, 0, "ERROR: option x = 'abc' is not a number\n"},
        {"4294967297", kScale, false, 0, "ERROR: option x = 4294967297 is out of range (0, 127)\n"},
    };
    // Capturing once per case compares each refusal text on its own.
    for (const IntCase &c : cases) {
        testing::internal::CaptureStderr();
        int value = -777;
        const bool ok = arg2opt_i("x", c.text, c.range, &value);
        EXPECT_EQ(ok, c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.ok ? c.expected : -777) << '"' << c.text << '"';
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.refusal) << '"' << c.text << '"';
    }
}

// With verbose set, the value is echoed on standard output before the range check, so a refused
// value is still echoed.
TEST_F(OptionsTest, VerboseEchoesTheValueReadBeforeTheRangeTest) {
    verbose_flag = 1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int value = 0;
    EXPECT_FALSE(arg2opt_i("wfv-resolution", "0", kResolution, &value));
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: option wfv-resolution = 0 is out of range (1, 1000)\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "option wfv-resolution = 0\n");
}

// Each of the 16 list entries starts at -1, which marks it unused, and product starts at 8. The
// waveform fields start at 0, which trackscan_applyWaveformDefaults reads as "not given".
TEST_F(OptionsTest, StartValues) {
    const songanalysis_options_struct o = trackscan_initOptions();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(o.anchor[i], -1);
        EXPECT_EQ(o.beatsToAdd[i], -1);
        EXPECT_EQ(o.beatsToRemove[i], -1);
    }
    EXPECT_EQ(o.mode, 0u);
    EXPECT_EQ(o.product, 8);
    EXPECT_EQ(o.bpm, 0.0f);
    EXPECT_EQ(o.bpmMode, 0);
    EXPECT_EQ(o.gridMode, 0);
    EXPECT_EQ(o.fastMode, 0);
    EXPECT_EQ(o.wfvResolutionMs, 0u);
    EXPECT_EQ(o.wfvScale, 0u);
    EXPECT_EQ(o.wfpScale, 0u);
    EXPECT_EQ(o.wfpSize, 0u);
    EXPECT_EQ(o.printInfo, 0);
}

// One command line, the fields it must set and the lines it must print.
struct ParseCase {
    std::vector<std::string> args;
    // A captureless lambda converts to this plain function pointer, so the table can hold the
    // checks.
    void (*check)(const songanalysis_options_struct &o);
    std::string printed;
};

// A short option takes its value attached or as the next argument, and a long option takes =value
// or the next argument. A long name may be shortened (--grid) when the prefix is unique. -f and -i
// need no value, and --info ignores the value it is given. --verbose echoes the options read after
// it, until --brief turns the echo off again.
TEST_F(OptionsTest, OptionsFillTheRecord) {
    const ParseCase cases[] = {
        {{"--wfv-resolution=20"}, [](const auto &o) { EXPECT_EQ(o.wfvResolutionMs, 20u); }, ""},
        {{"-w", "1000"}, [](const auto &o) { EXPECT_EQ(o.wfvResolutionMs, 1000u); }, ""},
        {{"--wfv-scale=0"}, [](const auto &o) { EXPECT_EQ(o.wfvScale, 0u); }, ""},
        {{"--wfv-scale", "64"}, [](const auto &o) { EXPECT_EQ(o.wfvScale, 64u); }, ""},
        {{"--wfp-length=1000"}, [](const auto &o) { EXPECT_EQ(o.wfpSize, 1000u); }, ""},
        {{"-m", "1"}, [](const auto &o) { EXPECT_EQ(o.bpmMode, 1); }, ""},
        {{"-g2"}, [](const auto &o) { EXPECT_EQ(o.gridMode, 2); }, ""},
        {{"--grid=1"}, [](const auto &o) { EXPECT_EQ(o.gridMode, 1); }, ""}, // abbreviated
        {{"--bpm=127.5"}, [](const auto &o) { EXPECT_EQ(o.bpm, 127.5f); }, ""},
        {{"-b", "40"}, [](const auto &o) { EXPECT_EQ(o.bpm, 40.0f); }, ""},
        {{"-n", "250", "--anchor=750", "-n0"},
         [](const auto &o) {
             // Anchors fill the list in the order given, short and long forms mixed; the entries
             // after them stay -1.
             EXPECT_EQ(o.anchor[0], 250);
             EXPECT_EQ(o.anchor[1], 750);
             EXPECT_EQ(o.anchor[2], 0);
             EXPECT_EQ(o.anchor[3], -1);
         },
         ""},
        {{"--product=4"}, [](const auto &o) { EXPECT_EQ(o.product, 4); }, ""},
        {{"-p8"}, [](const auto &o) { EXPECT_EQ(o.product, 8); }, ""},
        {{"-f"}, [](const auto &o) { EXPECT_EQ(o.fastMode, 1); }, ""},
        {{"--fast=3"}, [](const auto &o) { EXPECT_EQ(o.fastMode, 3); }, ""},
        {{"-i"}, [](const auto &o) { EXPECT_EQ(o.printInfo, 1); }, ""},
        {{"--info=whatever"}, [](const auto &o) { EXPECT_EQ(o.printInfo, 1); }, ""},
        {{"--verbose", "-g1"}, [](const auto &o) { EXPECT_EQ(o.gridMode, 1); }, "option grid-mode = 1\n"},
        {{"-v", "--brief", "-g1"}, [](const auto &o) { EXPECT_EQ(o.gridMode, 1); }, ""},
        {{"-v", "-b", "120"}, [](const auto &o) { EXPECT_EQ(o.bpm, 120.0f); }, "option bpm = 120.000000\n"},
        {{"-v", "-p4"}, [](const auto &o) { EXPECT_EQ(o.product, 4); }, "option product = 4\n"},
    };
    for (const ParseCase &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        // Reset for each case, because earlier cases turn verbose on.
        verbose_flag = 0;
        songanalysis_options_struct o;
        trackscan_parsed parsed{};
        const Printed printed = parse(c.args, &o, &parsed);
        c.check(o);
        EXPECT_EQ(printed.out, c.printed);
        EXPECT_EQ(printed.err, "");
        EXPECT_EQ(parsed.usageErrors, 0u);
    }
}

// A command line that is a usage error: what standard error says (naming what was typed), the
// number of refusals, and the fields left as they started.
struct RefusalCase {
    std::vector<std::string> args;
    std::string err;
    unsigned errors;
};

// Each refusal counts once and parsing goes on, so one line can report several errors (the last
// case has 3). The product refusal has its own wording and repeats the text as typed. An unknown
// long option is named together with its =value, an option that takes no value refuses one, and an
// ambiguous prefix is reported as unknown. Each stray argument after the song id is refused on its
// own.
TEST_F(OptionsTest, UsageErrorsNameWhatWasTyped) {
    const RefusalCase cases[] = {
        {{"-p6"}, "invalid product 6, use -p4 or -p8\n", 1},
        {{"-p", "abc"}, "invalid product abc, use -p4 or -p8\n", 1},
        {{"-p", "99999999999"}, "invalid product 99999999999, use -p4 or -p8\n", 1},
        {{"-g", "99999999999"}, "ERROR: option grid-mode = 99999999999 is out of range (0, 2)\n", 1},
        {{"-g3"}, "ERROR: option grid-mode = 3 is out of range (0, 2)\n", 1},
        {{"-m2"}, "ERROR: option bpm-mode = 2 is out of range (0, 1)\n", 1},
        {{"-w", "0"}, "ERROR: option wfv-resolution = 0 is out of range (1, 1000)\n", 1},
        {{"--wfp-scale=128"}, "ERROR: option wfp-scale = 128 is out of range (0, 127)\n", 1},
        {{"--wfp-length=1001"}, "ERROR: option wfp-length = 1001 is out of range (0, 1000)\n", 1},
        {{"-b20"}, "ERROR: option bpm 20 is out of range (40, 300)\n", 1},
        {{"-b", "300.5"}, "ERROR: option bpm 300.5 is out of range (40, 300)\n", 1},
        {{"-b", "nan"}, "ERROR: option bpm = 'nan' is not a number\n", 1},
        {{"-b", "12x"}, "ERROR: option bpm = '12x' is not a number\n", 1},
        {{"-n1x"}, "ERROR: option anchor = '1x' is not a number\n", 1},
        {{"-n", "-5"}, "ERROR: option anchor = -5 is out of range (0, 2147483647)\n", 1},
        {{"-a", "0"}, "ERROR: option add-beat = 0 is out of range (1, 2147483647)\n", 1},
        {{"--fast=x"}, "ERROR: option fast = 'x' is not a number\n", 1},
        {{"--frobnicate"}, "unknown option --frobnicate\n", 1},
        {{"--frobnicate=3"}, "unknown option --frobnicate=3\n", 1},
        {{"--verbose=1"}, "unknown option --verbose=1\n", 1},
        {{"-x", "-g1"}, "unknown option -x\n", 1},
        {{"--brief", "-xg1"}, "unknown option -x\n", 1}, // within a cluster, after a long option
        {{"--wf=1"}, "unknown option --wf=1\n", 1},      // ambiguous
        {{"-g"}, "option -g needs a value\n", 1},
        {{"--fast"}, "option --fast needs a value\n", 1},
        {{"-g1", "stray", "-i", "extra"},
         "unexpected argument 'stray': only options follow the song id\n"
         "unexpected argument 'extra': only options follow the song id\n",
         2},
        {{"-p6", "-g9", "--nope"},
         "invalid product 6, use -p4 or -p8\n"
         "ERROR: option grid-mode = 9 is out of range (0, 2)\n"
         "unknown option --nope\n",
         3},
    };
    for (const RefusalCase &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        songanalysis_options_struct o;
        trackscan_parsed parsed{};
        const Printed printed = parse(c.args, &o, &parsed);
        EXPECT_EQ(printed.err, c.err);
        EXPECT_EQ(parsed.usageErrors, c.errors);
        // The fields stay at their start values after a refusal, so no refused value is stored in
        // part.
        EXPECT_EQ(o.product, 8);
        EXPECT_EQ(o.bpm, 0.0f);
        EXPECT_EQ(o.bpmMode, 0);
        EXPECT_EQ(o.wfvResolutionMs, 0u);
        EXPECT_EQ(o.anchor[0], -1);
    }
}

TEST_F(OptionsTest, ListsTakeSixteenEntriesAndRefuseMore) {
    struct ListCase {
        const char *option;
        // A pointer to an array member lets one loop run the same test on all three lists.
        s32 (songanalysis_options_struct::*list)[16];
    };
    const ListCase cases[] = {
        {"-n", &songanalysis_options_struct::anchor},
        {"-a", &songanalysis_options_struct::beatsToAdd},
        {"-r", &songanalysis_options_struct::beatsToRemove},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.option);
        std::vector<std::string> args;
        // Twenty entries, 100 to 2000: the four past the sixteenth (1700 to 2000) are each
        // refused, which gives 4 usage errors.
        for (int i = 1; i <= 20; ++i) {
            args.push_back(c.option);
            args.push_back(std::to_string(i * 100));
        }
        args.push_back("-g1"); // the parse goes on after a full list
        songanalysis_options_struct o;
        trackscan_parsed parsed{};
        const Printed printed = parse(args, &o, &parsed);
        EXPECT_EQ(parsed.usageErrors, 4u);
        // The first refused entry is the seventeenth, whose value is 1700.
        EXPECT_NE(printed.err.find(" = 1700: at most 16 entries\n"), std::string::npos) << printed.err;
        for (int i = 0; i < 16; ++i) EXPECT_EQ((o.*c.list)[i], (i + 1) * 100) << "entry " << i;
        // Nothing spills into the lists and fields after a full one.
        for (const ListCase &other : cases) {
            if (other.list == c.list) continue;
            for (int i = 0; i < 16; ++i) EXPECT_EQ((o.*other.list)[i], -1) << other.option << " entry " << i;
        }
        EXPECT_EQ(o.product, 8);
        EXPECT_EQ(o.gridMode, 1);
    }
}

// Edit mode (mode 1) is chosen when add-beat or remove-beat is given and no analysis option such
// as grid, product, anchor or wfp-length is; -i and -v do not count. When both kinds are given,
// the mode stays 0 and a warning is printed. Analysis options alone give no warning.
TEST_F(OptionsTest, EditModeOnlyWithoutAnalysisOptions) {
    struct ModeCase {
        std::vector<std::string> args;
        u32 mode;
        bool warned;
    };
    const ModeCase cases[] = {
        {{}, 0, false},
        {{"-a", "500"}, 1, false},
        {{"-r", "500"}, 1, false},
        {{"--add-beat=500", "-i", "-v"}, 1, false},
        {{"-a", "500", "-g0"}, 0, true},
        {{"-r", "500", "-p4"}, 0, true},
        {{"-n", "10", "-a", "500"}, 0, true},
        {{"--wfp-length=10", "-r", "5"}, 0, true},
        {{"-g0", "-p4"}, 0, false},
    };
    for (const ModeCase &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        songanalysis_options_struct o;
        const Printed printed = parse(c.args, &o);
        EXPECT_EQ(o.mode, c.mode);
        EXPECT_EQ(printed.out.find("WARNING: edit mode ignored.\n") != std::string::npos, c.warned)
            << printed.out;
    }
}

// Only a field still at zero receives its default; any nonzero value, however small, is kept.
TEST_F(OptionsTest, WaveformDefaultsReplaceOnlyZeros) {
    songanalysis_options_struct o = trackscan_initOptions();
    trackscan_applyWaveformDefaults(&o);
    EXPECT_EQ(o.wfvScale, 127u);
    EXPECT_EQ(o.wfvResolutionMs, 5u);
    EXPECT_EQ(o.wfpSize, 420u);
    EXPECT_EQ(o.wfpScale, 127u);
    o.wfvScale = 3;
    o.wfvResolutionMs = 7;
    o.wfpSize = 11;
    o.wfpScale = 13;
    trackscan_applyWaveformDefaults(&o);
    EXPECT_EQ(o.wfvScale, 3u);
    EXPECT_EQ(o.wfvResolutionMs, 7u);
    EXPECT_EQ(o.wfpSize, 11u);
    EXPECT_EQ(o.wfpScale, 13u);
}

// Eight '#' guard bytes follow the capacity handed to trackscan_collectCommand. The result is read
// as a C string, which relies on the terminating NUL being written inside capacity.
std::string collect(const std::vector<std::string> &options, std::size_t capacity) {
    std::vector<std::string> texts = options;
    std::vector<char *> args;
    for (std::string &t : texts) args.push_back(t.data());
    // Guard bytes after the buffer show a write past its end.
    std::vector<char> buffer(capacity + 8, '#');
    trackscan_collectCommand(args, std::span<char>(buffer.data(), capacity));
    for (std::size_t i = capacity; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], '#') << "written past the end";
    return buffer.data();
}

// Each argument is preceded by a space, and the text is cut to capacity - 1 characters plus the
// NUL, even in the middle of an argument: capacity 6 gives " -g0 " and capacity 1 gives "".
TEST_F(OptionsTest, OptionTextIsCutAtTheBufferCapacity) {
    EXPECT_EQ(collect({"-g0", "-p4"}, TRACKSCAN_COMMAND_SIZE), " -g0 -p4");
    EXPECT_EQ(collect({}, TRACKSCAN_COMMAND_SIZE), "");
    EXPECT_EQ(collect({"-g0", "-p4"}, 6), " -g0 ");
    EXPECT_EQ(collect({"-g0", "-p4"}, 1), "");

    std::vector<std::string> many;
    std::string full;
    for (int i = 0; i < 100; ++i) {
        many.push_back("--anchor=" + std::to_string(1000 + i));
        full += " " + many.back();
    }
    // The 100 anchors exceed the capacity, so the cut really happens.
    ASSERT_GT(full.size(), TRACKSCAN_COMMAND_SIZE);
    const std::string cut = collect(many, TRACKSCAN_COMMAND_SIZE);
    EXPECT_EQ(cut, full.substr(0, TRACKSCAN_COMMAND_SIZE - 1));
    // Exactly filling the capacity keeps every character.
    const std::string exact(TRACKSCAN_COMMAND_SIZE - 2, 'x');
    EXPECT_EQ(collect({exact}, TRACKSCAN_COMMAND_SIZE), " " + exact);
}

} // namespace
