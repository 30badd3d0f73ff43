#include "bak/bak.h"

#include "sys/proc/globals.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The path is built once, from the program's folder however long it is: a path cut short
// would name another program.
TEST(TrackscanPath, BuiltOnceFromTheWholeProgramFolder) {
    std::string folder = "/media/unit";
    while (folder.size() < 300) folder += "/deckhost-folder";
    std::string held = folder;
    WORKING_PATH = held.data();
    const char *path = bak_get_trackscan_path();
    EXPECT_EQ(std::string(path), folder + "/../../trackscan/mx35r/trackscan");

    std::string other = "/elsewhere";
    WORKING_PATH = other.data();
    EXPECT_EQ(bak_get_trackscan_path(), path);
    EXPECT_EQ(std::string(bak_get_trackscan_path()), folder + "/../../trackscan/mx35r/trackscan");
    WORKING_PATH = nullptr;
}

} // namespace
