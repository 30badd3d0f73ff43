// The files of one save put in place together: all of them, or none with the files they would
// have replaced as they were. A step that fails is made real on the drive: a folder where a
// file is to go takes no file by rename.
#include "songanalysis/resultfile/songanalysis_resultfile.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What a folder holds: each file's bytes, "<folder>" for a folder.
using Tree = std::map<std::string, std::string>;

Tree treeOf(const fs::path &folder) {
    Tree tree;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory()) {
            tree[name] = "<folder>";
        } else {
            const std::vector<unsigned char> bytes = orvtest::readFileBytes(entry.path().string());
            tree[name] = std::string(bytes.begin(), bytes.end());
        }
    }
    return tree;
}

void put(const fs::path &file, const std::string &text) {
    orvtest::writeFileBytes(file.string(), std::vector<unsigned char>(text.begin(), text.end()));
}

// A set of the seek-table, waveform and result files of "song" in folder, the result file
// last, each holding "new <name>".
bool saveSong(const fs::path &folder, int folderFd) {
    songanalysis_fileSet set;
    for (const char *name : {"song.sek", "song.wfv", "song.sar"}) {
        const std::string path = (folder / name).string();
        FILE *f = set.add(path.c_str(), folderFd, std::string(name) == "song.sar")->get();
        if (f == nullptr) return false;
        std::fprintf(f, "new %s", name);
    }
    return set.commit();
}

class FileSet : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder_, 0);
    }
    void TearDown() override { close(folder_); }
    orvtest::TempDir dir_;
    int folder_ = -1;
};

TEST_F(FileSet, PutsEveryFileInPlaceOverTheOldOnesAndKeepsNothingAside) {
    put(dir_.path() / "song.sek", "old song.sek");
    put(dir_.path() / "song.sar", "old song.sar");
    ASSERT_TRUE(saveSong(dir_.path(), folder_));
    EXPECT_EQ(
        treeOf(dir_.path()),
        (Tree{{"song.sek", "new song.sek"}, {"song.wfv", "new song.wfv"}, {"song.sar", "new song.sar"}}));
}

TEST_F(FileSet, ASetNotCommittedLeavesTheFolderAsItWas) {
    put(dir_.path() / "song.sar", "old song.sar");
    {
        songanalysis_fileSet set;
        const std::string sar = dir_.file("song.sar"), sek = dir_.file("song.sek");
        std::fputs("new", set.add(sek.c_str(), folder_)->get());
        std::fputs("new", set.add(sar.c_str(), folder_, true)->get());
    }
    EXPECT_EQ(treeOf(dir_.path()), (Tree{{"song.sar", "old song.sar"}}));
}

// Any file that cannot go in its place, first, in the middle or last, takes back those put in
// place before it: the old ones come back, new ones go.
TEST_F(FileSet, AFileThatCannotGoInItsPlaceLeavesTheFolderAsItWas) {
    struct Case {
        const char *blocked; // the file whose place a folder takes
        bool oldFiles;       // an earlier save's files lie there
    };
    for (const Case c :
         {Case{"song.sek", true}, Case{"song.wfv", true}, Case{"song.sar", true}, Case{"song.sar", false}}) {
        SCOPED_TRACE(std::string(c.blocked) + (c.oldFiles ? ", over old files" : ", in an empty folder"));
        for (const fs::directory_entry &entry : fs::directory_iterator(dir_.path()))
            fs::remove_all(entry.path());
        if (c.oldFiles)
            for (const char *name : {"song.sek", "song.wfv", "song.sar"})
                if (std::string(name) != c.blocked) put(dir_.path() / name, std::string("old ") + name);
        fs::create_directory(dir_.path() / c.blocked);
        fs::create_directory(dir_.path() / c.blocked / "inside");
        const Tree before = treeOf(dir_.path());

        errno = 0;
        EXPECT_FALSE(saveSong(dir_.path(), folder_));
        EXPECT_NE(errno, 0);
        EXPECT_EQ(treeOf(dir_.path()), before);
        EXPECT_TRUE(fs::is_directory(dir_.path() / c.blocked / "inside"));
    }
}

// A file is written aside under a name of its own that keeps its ending and fits the folder, so
// a name as long as the folder takes is still written; a longer one is refused before any byte.
TEST_F(FileSet, ANameAsLongAsTheFolderTakesIsWrittenAndALongerOneRefusedAtOnce) {
    const long nameMax = fpathconf(folder_, _PC_NAME_MAX);
    ASSERT_GT(nameMax, 20);
    // Three-byte characters, so the front of the name is cut on a character's boundary.
    std::string name;
    while (name.size() + 3 + 4 <= static_cast<size_t>(nameMax)) name += "\xE6\xAD\x8C";
    name += std::string(static_cast<size_t>(nameMax) - name.size() - 4, 'x') + ".wav";
    ASSERT_EQ(name.size(), static_cast<size_t>(nameMax));
    {
        songanalysis_fileSet set;
        const std::string path = dir_.file(name);
        songanalysis_atomicFile *file = set.add(path.c_str(), folder_);
        ASSERT_NE(file->get(), nullptr);
        EXPECT_EQ(file->tempPath().substr(file->tempPath().size() - 4), ".wav");
        std::fputs("marks", file->get());
        EXPECT_TRUE(set.commit());
    }
    EXPECT_EQ(treeOf(dir_.path()), (Tree{{name, "marks"}}));

    const std::string tooLong = dir_.file("y" + name);
    songanalysis_fileSet set;
    errno = 0;
    EXPECT_EQ(set.add(tooLong.c_str(), folder_)->get(), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_FALSE(set.commit());
    EXPECT_EQ(treeOf(dir_.path()), (Tree{{name, "marks"}}));
}

} // namespace
