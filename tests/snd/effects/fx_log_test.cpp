// The chain's log call: binding, dropping, and formatting as printf would.
#include "effects/fx_log.h"

#include "support/fxlogcapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Builds the line by hand from the format, the argument count and each argument packed by
// fx_log_detail::pack, then renders it through fx_log_format into a 256-byte buffer.
template <typename... Args>
std::string formatted(const char *format, Args... args) {
    fx_log_line line{format, static_cast<u32>(sizeof...(Args)), {fx_log_detail::pack(args)...}};
    char text[256];
    fx_log_format(line, text, sizeof text);
    return text;
}

// The reference: the C library's snprintf with the same format and arguments.
template <typename... Args>
std::string printfText(const char *format, Args... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// A float argument prints under %f as the double would, and bool true prints as 1 under %d. The
// ll, l and h length modifiers are taken, and %% gives one percent sign.
TEST(FxLogFormat, MatchesPrintf) {
    EXPECT_EQ(formatted("XFade peak found %d, prev: %d new: %d min: %d max: %d\n", 400, 0, 100, 0, 400),
              "XFade peak found 400, prev: 0 new: 100 min: 0 max: 400\n");
    EXPECT_EQ(formatted("FX delay delay = %f (%f of %f bpm)\n", 0.5f, 1.0f, 120.0),
              printfText("FX delay delay = %f (%f of %f bpm)\n", 0.5, 1.0, 120.0));
    EXPECT_EQ(formatted("FX flange speed = %.5f Hz (%4.1f of %.2f bpm) bars: %.3f.  ", 2.0, 1.0, 120.0, 0.25),
              "FX flange speed = 2.00000 Hz ( 1.0 of 120.00 bpm) bars: 0.250.  ");
    EXPECT_EQ(formatted("FX singlefilter fc=%7.1f cut=%d\n", 4242.0f, true), "FX singlefilter fc= 4242.0 cut=1\n");
    EXPECT_EQ(formatted("%u %x %X %o", 4000000000u, 255u, 255u, 8u), printfText("%u %x %X %o", 4000000000u, 255u, 255u, 8u));
    EXPECT_EQ(formatted("%5d|%-5d|%05i|%+d", -3, 7, 42, 1), printfText("%5d|%-5d|%05i|%+d", -3, 7, 42, 1));
    EXPECT_EQ(formatted("%lld %ld %hd %lu", s64{-5000000000}, 3L, 7, 9UL), "-5000000000 3 7 9");
    EXPECT_EQ(formatted("%s: snap %s\n", "snd_get_fx_state", "not implemented"),
              "snd_get_fx_state: snap not implemented\n");
    EXPECT_EQ(formatted("100%% %c", 'x'), "100% x");
    EXPECT_EQ(formatted("%e %g", 12345.678, 0.0001), printfText("%e %g", 12345.678, 0.0001));
}

// A conversion with no argument left, or with a number where %s expects text, stays in the text as
// written, and so does a lone trailing %. A number of the other kind is converted: int 3 under %f
// gives 3.000000, and 2.9 under %d gives 2. A null %s prints (null).
TEST(FxLogFormat, OddLinesPrintAsWritten) {
    EXPECT_EQ(formatted("missing %d and %s"), "missing %d and %s");
    EXPECT_EQ(formatted("text for a number %s", 5), "text for a number %s");
    EXPECT_EQ(formatted("trailing %"), "trailing %");
    EXPECT_EQ(formatted("number for float %f int %d", 3, 2.9), "number for float 3.000000 int 2");
    const char *none = nullptr;
    EXPECT_EQ(formatted("%s", none), "(null)");
}

// The return value is the full length as snprintf gives it: "abcdef 123456" is 13 characters even
// when only 5 and the terminator fit into 6 bytes. "[%300d]" comes to 302 characters.
TEST(FxLogFormat, TruncatesLikeSnprintf) {
    fx_log_line line{"abcdef %d", 1, {fx_log_detail::pack(123456)}};
    char small[6];
    EXPECT_EQ(fx_log_format(line, small, sizeof small), 13u);
    EXPECT_STREQ(small, "abcde");
    char wide[400];
    fx_log_line w{"[%300d]", 1, {fx_log_detail::pack(1)}};
    EXPECT_EQ(fx_log_format(w, wide, sizeof wide), 302u);
    EXPECT_EQ(std::string(wide).size(), 302u);
    EXPECT_EQ(fx_log_format(w, small, sizeof small), 302u);
    EXPECT_STREQ(small, "[    ");
}

// The capture binds itself while it lives. Once nothing is bound, a log call does nothing and
// fx_log_bound reports null.
TEST(FxLog, ReachesTheBoundSinkOnly) {
    {
        orvtest::FxLogCapture capture;
        fx_log("one %d\n", 1);
        fx_log("two\n");
        EXPECT_EQ(capture.take(), (std::vector<std::string>{"one 1\n", "two\n"}));
    }
    fx_log_bind(nullptr);
    fx_log("dropped %d\n", 3); // nothing bound: nothing happens
    EXPECT_EQ(fx_log_bound(), nullptr);
}

// Each setting reads back at once.
TEST(FxLog, VerboseSwitch) {
    EXPECT_FALSE(fx_log_verbose()); // off until someone turns it on
    fx_log_set_verbose(true);
    EXPECT_TRUE(fx_log_verbose());
    fx_log_set_verbose(false);
    EXPECT_FALSE(fx_log_verbose());
}

} // namespace
