// Where trackscan leaves a song's analysis files, and the making of their folder.
#include "trackscan_paths.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(TrackscanPaths, PathsUnderTheProductsAnalysisFolder) {
    struct Case {
        int product;
        const char *folder;
    };
    const Case cases[] = {
        {4, "/media/sda1/Quilo4_Database/analysis/01"},
        {8, "/media/sda1/Quilo8_Database/analysis/01"},
    };
    for (const Case &c : cases) {
        songanalysis_filenames_struct names{};
        {
            const trackscan_paths paths("/media/sda1", c.product, "0123456789abcdef0123456789abcdef",
                                        "/music/a.mp3", &names);
            const std::string stem = std::string(c.folder) + "/23456789abcdef0123456789abcdef";
            EXPECT_EQ(std::string(names.sar_path), stem + ".sar");
            EXPECT_EQ(std::string(names.sek_path), stem + ".sek");
            EXPECT_EQ(std::string(names.wfv_path), stem + ".wfv");
            EXPECT_EQ(std::string(names.aud_path), "/music/a.mp3");
            EXPECT_EQ(paths.folder(), c.folder);
        }
        // The paths end with their owner: nothing may point at them afterwards.
        EXPECT_EQ(names.sar_path, nullptr);
        EXPECT_EQ(names.sek_path, nullptr);
        EXPECT_EQ(names.wfv_path, nullptr);
        EXPECT_EQ(names.aud_path, nullptr);
    }
}

TEST(TrackscanPaths, SongIdsAreMd5Hashes) {
    struct Case {
        const char *id;
        bool usable;
    };
    const Case cases[] = {
        {"0123456789abcdef0123456789abcdef", true},
        {"FE66E7B1E7D1C4B8AAA2FD5BB8B71A39", true}, // as another MD5 tool prints it
        {"0123456789abcdef0123456789abcde", false}, // one digit short
        {"0123456789abcdef0123456789abcdef0", false},
        {"0123456789abcdef0123456789abcdeg", false},
        {"-p4", false}, // an option typed before the song id
        {"abc", false},
        {"", false},
        {"01/3456789abcdef0123456789abcdef", false}, // a deeper folder
        {"..23456789abcdef0123456789abcdef", false}, // the analysis folder's parent
    };
    for (const Case &c : cases) EXPECT_EQ(trackscan_songIdUsable(c.id), c.usable) << '"' << c.id << '"';
}

TEST(TrackscanPaths, FolderErrors) {
    orvtest::TempDir dir;
    orvtest::writeFileBytes(dir.file("file"), {'x'});
    EXPECT_EQ(trackscan_folderError(dir.path().c_str()), 0);
    EXPECT_EQ(trackscan_folderError(dir.file("missing").c_str()), ENOENT);
    EXPECT_EQ(trackscan_folderError(dir.file("file").c_str()), ENOTDIR);
    EXPECT_EQ(trackscan_folderError(dir.file("file/sub").c_str()), ENOTDIR);
}

TEST(TrackscanPaths, OnlyTheFoldersARunMadeAndLeftEmptyAreTakenAway) {
    struct Case {
        const char *name;
        std::vector<std::string> before; // folders there before the run, below the root
        const char *fileLeft;            // a file the run left, below the root (null: none)
        std::vector<std::string> after;  // folders there afterwards
    };
    const std::string a = "Quilo4_Database", b = a + "/analysis", c = b + "/01";
    const Case cases[] = {
        {"a new drive", {}, nullptr, {}},
        {"an earlier song's folders", {a, b}, nullptr, {a, b}},
        {"another song's files in the sub-folder", {a, b, c}, "Quilo4_Database/analysis/01/x.sar", {a, b, c}},
        {"a file the run left", {}, "Quilo4_Database/analysis/01/y.sek", {a, b, c}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        orvtest::TempDir dir;
        const std::string root = dir.path().string();
        for (const std::string &f : k.before) std::filesystem::create_directory(root + "/" + f);
        const trackscan_madeFolders made(root, root + "/" + c);
        std::filesystem::create_directories(root + "/" + c);
        if (k.fileLeft != nullptr) orvtest::writeFileBytes(root + "/" + k.fileLeft, {'x'});
        made.removeEmpty();
        std::vector<std::string> after;
        for (const std::string &f : {a, b, c})
            if (std::filesystem::is_directory(root + "/" + f)) after.push_back(f);
        EXPECT_EQ(after, k.after);
        EXPECT_TRUE(std::filesystem::is_directory(root));
    }
}

TEST(TrackscanPaths, MakeFolderMakesEveryMissingLevel) {
    orvtest::TempDir dir;
    const std::string folder = dir.file("drive/Quilo4_Database/analysis/01");
    EXPECT_EQ(trackscan_makeFolder(folder), TRACKSCAN_MKDIR_DONE);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Again, over the existing folder.
    EXPECT_EQ(trackscan_makeFolder(folder), TRACKSCAN_MKDIR_DONE);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(TrackscanPaths, MakeFolderLeavesAFailureToTheAnalysis) {
    orvtest::TempDir dir;
    orvtest::writeFileBytes(dir.file("file"), {'x'});
    const std::string folder = dir.file("file/sub");
    testing::internal::CaptureStderr();
    EXPECT_EQ(trackscan_makeFolder(folder), TRACKSCAN_MKDIR_DONE);
    testing::internal::GetCapturedStderr(); // mkdir's own complaint
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// The check after the analysis: is the drive's path to the folder still the folder the run
// opened and wrote into?
TEST(TrackscanPaths, SameFolderTellsAFolderSwappedForALinkOrAnother) {
    namespace fs = std::filesystem;
    struct Case {
        const char *label;
        void (*swap)(const fs::path &folder, const fs::path &outside);
        bool same;
    };
    const Case cases[] = {
        {"left as it was", [](const fs::path &, const fs::path &) {}, true},
        {"a link to a folder outside",
         [](const fs::path &folder, const fs::path &outside) {
             fs::rename(folder, folder.parent_path() / "moved");
             fs::create_directory_symlink(outside, folder);
         },
         false},
        {"another folder",
         [](const fs::path &folder, const fs::path &) {
             fs::rename(folder, folder.parent_path() / "moved");
             fs::create_directory(folder);
         },
         false},
        {"taken away",
         [](const fs::path &folder, const fs::path &) { fs::rename(folder, folder.parent_path() / "moved"); },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        orvtest::TempDir dir;
        const fs::path root = dir.path() / "drive", folder = root / "Quilo4_Database/analysis/01";
        fs::create_directories(folder);
        fs::create_directory(dir.path() / "outside");
        const int held = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        c.swap(folder, dir.path() / "outside");
        EXPECT_EQ(trackscan_sameFolder(root.c_str(), folder.string(), held), c.same);
        close(held);
    }
}

} // namespace
