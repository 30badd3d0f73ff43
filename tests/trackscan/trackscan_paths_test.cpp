// Where trackscan leaves a song's analysis files, and the making of their folder.
#include "trackscan_paths.h"

#include "support/swapper.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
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
        trackscan_madeFolders made;
        std::string bad;
        ASSERT_EQ(made.make(root, root + "/" + c, &bad), 0) << bad;
        // The folder held is the one the drive's path leads to.
        struct stat held {}, named {};
        ASSERT_EQ(fstat(made.fd(), &held), 0);
        ASSERT_EQ(stat((root + "/" + c).c_str(), &named), 0);
        EXPECT_EQ(held.st_ino, named.st_ino);
        if (k.fileLeft != nullptr) orvtest::writeFileBytes(root + "/" + k.fileLeft, {'x'});
        made.removeEmpty();
        std::vector<std::string> after;
        for (const std::string &f : {a, b, c})
            if (std::filesystem::is_directory(root + "/" + f)) after.push_back(f);
        EXPECT_EQ(after, k.after);
        EXPECT_TRUE(std::filesystem::is_directory(root));
    }
}

// A level of the analysis folder that is a link, or that is swapped for one while the folder is
// made, leads no folder to be made, or taken away, where the link points.
TEST(TrackscanPaths, ALevelThatIsALinkGetsNothingMadeOffTheDrive) {
    namespace fs = std::filesystem;
    struct Case {
        const char *link;   // the level that is a link to the outside folder
        const char *inside; // what the outside folder already holds
    };
    const Case cases[] = {
        {"Quilo4_Database", "analysis"},
        {"Quilo4_Database/analysis", "other"},
        {"Quilo4_Database/analysis/01", "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        orvtest::TempDir dir;
        const fs::path root = dir.path() / "drive", outside = dir.path() / "outside";
        fs::create_directories(outside / c.inside);
        fs::create_directories((root / c.link).parent_path());
        fs::create_directory_symlink(outside, root / c.link);
        trackscan_madeFolders made;
        std::string bad;
        EXPECT_EQ(made.make(root.string(), (root / "Quilo4_Database/analysis/01").string(), &bad), -ELOOP);
        EXPECT_EQ(bad, (root / c.link).string());
        EXPECT_EQ(made.fd(), -1);
        made.removeEmpty();
        std::vector<std::string> there;
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(outside))
            there.push_back(fs::relative(e.path(), outside).string());
        EXPECT_EQ(there, std::vector<std::string>{c.inside});
        EXPECT_TRUE(fs::is_symlink(root / c.link));
    }
}

// The levels a run made are taken away in the folders it made them in: a level swapped for a
// link to a folder of the same shape in the meantime keeps that folder's empty folders.
TEST(TrackscanPaths, TheFoldersMadeAreTakenAwayWhereTheyWereMade) {
    namespace fs = std::filesystem;
    orvtest::TempDir dir;
    const fs::path root = dir.path() / "drive", outside = dir.path() / "outside";
    fs::create_directories(root);
    fs::create_directories(outside / "analysis/01");
    trackscan_madeFolders made;
    std::string bad;
    ASSERT_EQ(made.make(root.string(), (root / "Quilo4_Database/analysis/01").string(), &bad), 0) << bad;
    fs::rename(root / "Quilo4_Database", root / "moved");
    fs::create_directory_symlink(outside, root / "Quilo4_Database");
    made.removeEmpty();
    EXPECT_TRUE(fs::is_directory(outside / "analysis/01"));
    EXPECT_FALSE(fs::exists(root / "moved/analysis"));
}

// A drive whose analysis folder is exchanged with a link off it again and again while folders
// are made and taken away: the outside folder never gets one.
TEST(TrackscanPaths, AFolderSwappedForALinkWhileFoldersAreMadeLeadsNoneOffTheDrive) {
    namespace fs = std::filesystem;
    orvtest::TempDir dir;
    const fs::path root = dir.path() / "drive", outside = dir.path() / "outside";
    fs::create_directories(root / "Quilo4_Database/analysis");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root / "Quilo4_Database/.swap");
    {
        orvtest::Swapper swapper({{(root / "Quilo4_Database/analysis").string(), (root / "Quilo4_Database/.swap").string()}});
        for (int i = 0; i < 300; ++i) {
            char sub[8];
            std::snprintf(sub, sizeof sub, "%02x", i % 256);
            trackscan_madeFolders made;
            std::string bad;
            const std::string folder = (root / "Quilo4_Database/analysis" / sub).string();
            if (made.make(root.string(), folder, &bad) == 0) made.removeEmpty();
        }
    }
    EXPECT_TRUE(fs::is_empty(outside));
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
