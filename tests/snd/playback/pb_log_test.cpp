// The log call's formatter: printf semantics over the values a line carries.
#include "playback/pb_log.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// Formats into a zero-filled 256-byte buffer and returns the text up to its terminator. The span
// views the initializer list's own storage, so the arguments live only for the call.
std::string fmt(const char *f, std::initializer_list<pb_log_arg> args) {
    std::array<char, 256> out{};
    pb_log_format(out, f, std::span<const pb_log_arg>(args.begin(), args.size()));
    return out.data();
}

} // namespace

TEST(PbLogFormat, Conversions) {
    EXPECT_EQ(fmt("pb-xrun!\n", {}), "pb-xrun!\n");
    EXPECT_EQ(fmt("PB time %03ld.%06ld: %s\n", {s64{7}, s64{42}, "pb-recover"}), "PB time 007.000042: pb-recover\n");
    // 0x1'0000'0003 prints as 3 under %d, and -1 prints as 4294967295 under %u, so these
    // conversions use only the low 32 bits of the 64-bit value.
    EXPECT_EQ(fmt("%i %d %u", {s64{-5}, s64{0x1'0000'0003}, s64{-1}}), "-5 3 4294967295");
    EXPECT_EQ(fmt("%2i|%x|%%|%f", {s64{3}, s64{255}, 1.5}), " 3|ff|%|1.500000");
    // %s given an integer prints the number in decimal instead of reading it as text.
    EXPECT_EQ(fmt("%s %s", {s64{12}, "x"}), "12 x");
    // Missing values print nothing; extra ones are ignored.
    EXPECT_EQ(fmt("a %d b %d", {s64{1}}), "a 1 b ");
    EXPECT_EQ(fmt("a", {s64{1}}), "a");
}

TEST(PbLogFormat, CutsToTheBuffer) {
    std::array<char, 8> out{};
    const pb_log_arg arg("0123456789");
    // The return is the full length the text needs, 10 digits plus "!" = 11, while the 8-byte
    // buffer keeps 7 characters and a terminator.
    EXPECT_EQ(pb_log_format(out, "%s!", std::span<const pb_log_arg>(&arg, 1)), 11u);
    EXPECT_STREQ(out.data(), "0123456");
    // An empty buffer receives nothing and still gets the length, 3.
    EXPECT_EQ(pb_log_format(std::span<char>(), "abc", {}), 3u);
}
