// What the update watcher reads from its pipe, and the offers it keeps by number.
#include "sys/update/update_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UpdateParse, Announcements) {
    struct Case {
        std::string line; // without its line end
        bool ok;
        std::string path;
    };
    const Case cases[] = {
        {"update:/mnt/usb/fw.bin", true, "/mnt/usb/fw.bin"},
        {"update:/a/b c.bin\r", true, "/a/b c.bin\r"},
        {"noise update:/x.bin", true, "/x.bin"},
        // The first "update:" of the line starts the path.
        {"update:/a update:/b", true, "/a update:/b"},
        {"something else", false, ""},
        {"update:", false, ""},
        {"Update:/x", false, ""},
        {"", false, ""},
        // The text ends at a NUL byte.
        {std::string("update:/x\0yz", 12), true, "/x"},
        {std::string("\0update:/x", 10), false, ""},
        {std::string("update:\0/x", 10), false, ""},
        // Paths longer than one read of the pipe.
        {"update:/" + std::string(1000, 'p'), true, "/" + std::string(1000, 'p')},
    };
    for (const Case &c : cases) {
        std::string path = "unchanged";
        EXPECT_EQ(sys_update_parse_line(c.line, &path), c.ok) << c.line;
        EXPECT_EQ(path, c.ok ? c.path : "unchanged") << c.line;
    }
}

TEST(UpdateOffers, NumbersComeBackOnceAndNeverZero) {
    sys_update_offers offers;
    const u32 a = offers.add("/a.bin");
    const u32 b = offers.add("/b.bin");
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    std::string path;
    EXPECT_FALSE(offers.take(0, &path));
    EXPECT_FALSE(offers.take(b + 1, &path));
    ASSERT_TRUE(offers.take(b, &path));
    EXPECT_EQ(path, "/b.bin");
    EXPECT_FALSE(offers.take(b, &path));
    ASSERT_TRUE(offers.take(a, &path));
    EXPECT_EQ(path, "/a.bin");
}

TEST(UpdateOffers, TheOldestIsForgottenWhenFull) {
    sys_update_offers offers;
    std::vector<u32> numbers;
    for (std::size_t i = 0; i < sys_update_offers::kSlots + 2; ++i)
        numbers.push_back(offers.add("/" + std::to_string(i)));
    std::string path;
    EXPECT_FALSE(offers.take(numbers[0], &path));
    EXPECT_FALSE(offers.take(numbers[1], &path));
    for (std::size_t i = 2; i < numbers.size(); ++i) {
        ASSERT_TRUE(offers.take(numbers[i], &path)) << i;
        EXPECT_EQ(path, "/" + std::to_string(i));
    }
}

TEST(UpdateOffers, AnsweredSlotsAreReusedBeforeOldOffersGo) {
    sys_update_offers offers;
    const u32 kept = offers.add("/kept");
    for (int round = 0; round < 100; ++round) {
        std::string path;
        ASSERT_TRUE(offers.take(offers.add("/short-lived"), &path));
    }
    std::string path;
    ASSERT_TRUE(offers.take(kept, &path));
    EXPECT_EQ(path, "/kept");
}

} // namespace

namespace {

// An updater that announces the same file again before the user answered asks nothing new.
TEST(UpdateOffers, AFileIsPendingUntilItsAnswer) {
    sys_update_offers offers;
    EXPECT_FALSE(offers.pending("/mnt/usb/fw.bin"));
    const u32 number = offers.add("/mnt/usb/fw.bin");
    EXPECT_TRUE(offers.pending("/mnt/usb/fw.bin"));
    EXPECT_FALSE(offers.pending("/mnt/usb/other.bin"));
    std::string path;
    ASSERT_TRUE(offers.take(number, &path));
    EXPECT_FALSE(offers.pending("/mnt/usb/fw.bin"));
}

} // namespace
