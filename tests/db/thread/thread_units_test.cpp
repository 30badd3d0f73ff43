// The library thread's pure helpers: playlist names allowed for export, and the deletion of a
// drive's folder.
#include "db/drives/db_drive_fs.h"
#include "db/thread/db_thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

// Each case pairs a name with whether db_is_safe_plist_name accepts it. The table refuses a slash,
// a ".." anywhere in the name, a leading dot, newline, tab, 0x7F, the empty string and null.
// Spaces, parentheses and a non-ASCII letter pass.
TEST(PlaylistName, RefusesPathsHiddenAndControlCharacters) {
    struct Case {
        const char *name;
        bool safe;
    };
    const Case cases[] = {
        {"Friday", true}, {"Set 2 (live)", true}, {"Café", true},     {"a/b", false},
        {"..", false},    {"x..y", false},        {".hidden", false}, {"line\nbreak", false},
        {"tab\t", false}, {"del\x7f", false},     {"", false},        {nullptr, false}};
    // A null name is streamed as "(null)", so a failing case never writes a null pointer into the
    // message.
    for (const Case &c : cases)
        EXPECT_EQ(db_is_safe_plist_name(c.name), c.safe) << (c.name ? c.name : "(null)");
}

TEST(RemoveFolder, FollowsNoLink) {
    // The process id in the folder name keeps parallel runs apart, and remove_all clears what an
    // earlier failed run left behind.
    const fs::path base = fs::temp_directory_path() / ("db_thread_rm_" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "tree/sub");
    fs::create_directories(base / "outside");
    std::ofstream(base / "outside/keep") << "keep";
    std::ofstream(base / "tree/sub/file") << "x";
    // A directory link inside the tree points at a sibling folder. The test passes only if removal
    // deletes the link itself and never descends into outside, so outside/keep must survive.
    fs::create_directory_symlink(base / "outside", base / "tree/link");
    EXPECT_EQ(db_remove_folder_recursive(base.c_str(), (base / "tree").string()), 0);
    EXPECT_FALSE(fs::exists(base / "tree"));
    EXPECT_TRUE(fs::exists(base / "outside/keep"));
    fs::remove_all(base);
}
