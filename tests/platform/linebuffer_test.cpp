// Lines out of a stream that arrives in pieces: complete lines only, part lines kept for the
// rest, over-long lines dropped whole, and a cleared buffer starting afresh.
#include "platform/linebuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::size_t kMax = platform_line_buffer::kMaxLine;

std::vector<std::string> take(platform_line_buffer &buffer) {
    std::vector<std::string> lines;
    std::string line;
    while (buffer.next(&line)) lines.push_back(line);
    return lines;
}

// Feeds the pieces one after another, taking the lines after each.
std::vector<std::string> feed(const std::vector<std::string> &pieces) {
    platform_line_buffer buffer;
    std::vector<std::string> lines;
    for (const std::string &piece : pieces) {
        buffer.append(piece);
        for (std::string &line : take(buffer)) lines.push_back(std::move(line));
    }
    return lines;
}

TEST(LineBuffer, LinesCountOnlyWithTheirLineEnd) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    };
    const std::string longest(kMax, 'z');
    const Case cases[] = {
        {{"a\n"}, {"a"}},
        {{"a"}, {}},
        {{"upd", "ate:/x", ".bin\n"}, {"update:/x.bin"}},
        {{"a\nb", "\n\nc"}, {"a", "b", ""}},
        {{"", "\n"}, {""}},
        {{"x\r\n"}, {"x\r"}},
        {{std::string("a\0b\n", 4)}, {std::string("a\0b", 3)}},
        // The longest line kept, in one piece and in two.
        {{longest + "\n"}, {longest}},
        {{longest, "\n"}, {longest}},
        // One byte more: dropped whole, whether its end comes with it or later.
        {{longest + "zz\nafter\n"}, {"after"}},
        {{longest, "z", "zzzz", "\nafter\n"}, {"after"}},
        {{std::string(3 * kMax, 'x'), std::string(kMax, 'x'), "x\nlast\n"}, {"last"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(feed(c.pieces), c.lines) << ::testing::PrintToString(c.pieces);
    }
}

TEST(LineBuffer, ClearForgetsThePartLine) {
    platform_line_buffer buffer;
    buffer.append("done\nupdate:/mnt/usb/pa");
    buffer.clear();
    buffer.append("rt.bin\n");
    EXPECT_EQ(take(buffer), std::vector<std::string>{"rt.bin"});
    // An over-long line being dropped ends with it too.
    buffer.append(std::string(kMax + 1, 'x'));
    buffer.clear();
    buffer.append("fresh\n");
    EXPECT_EQ(take(buffer), std::vector<std::string>{"fresh"});
}

} // namespace
