// A save given its folder open: the folder's path is swapped for a link to a folder outside
// the drive after the folder was checked and opened, as a drive's owner could do while a song
// is analysed. Every file of the save must still land in the folder that was opened.
#include "saved_song.h"

#include "orvsys/driveopen.h"
#include "orvsys/uniquefd.h"

#include <fcntl.h>

#include <filesystem>
#include <string>

namespace rftest {
namespace {

using ResultFolder = SavedSong;

namespace fs = std::filesystem;

struct SwapCase {
    const char *label;
    bool full; // the save after an analysis; else the edit of the result file in place
};

TEST_F(ResultFolder, AFolderSwappedForALinkAfterItWasOpenedNeverLeadsTheSaveElsewhere) {
    ASSERT_EQ(saved_, SONGANALYSIS_ERROR_NOERROR);
    for (const SwapCase c : {SwapCase{"full save", true}, SwapCase{"edit in place", false}}) {
        SCOPED_TRACE(c.label);
        orvtest::TempDir dir;
        const fs::path checked = dir.path() / "hash", moved = dir.path() / "moved",
                       outside = dir.path() / "outside";
        fs::create_directory(checked);
        fs::create_directory(outside);
        const SongFiles from = original();
        for (const std::string &file : {from.sar, from.sek, from.wfv, from.aud})
            copyFile(file, (checked / fs::path(file).filename()).string());
        const orv::UniqueFd folder(open(checked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(folder.get(), 0);

        fs::rename(checked, moved);
        fs::create_directory_symlink(outside, checked);

        satest::Record holder = resultHolder();
        ASSERT_EQ(songanalysis_openAndLoadResults(holder.get(), (moved / "song.sar").c_str(), nullptr),
                  SONGANALYSIS_ERROR_NOERROR);
        songanalysis_setFixedBPM(holder.get(), 121.0f);
        songanalysis_addBeat(holder.get(), 30000); // a new layout: the file is rewritten whole
        const std::string sar = (checked / "song.sar").string(), sek = (checked / "song.sek").string(),
                          wfv = (checked / "song.wfv").string(), aud = (moved / "song.mp3").string();
        songanalysis_filenames_struct names{c.full ? sek.c_str() : nullptr, sar.c_str(),
                                            c.full ? wfv.c_str() : nullptr, c.full ? aud.c_str() : nullptr};
        names.folder_fd = folder.get();
        EXPECT_EQ(songanalysis_saveResults(holder.get(), &names, 5, 127, 127, 420, nullptr, 0),
                  SONGANALYSIS_ERROR_NOERROR);

        EXPECT_TRUE(fs::is_empty(outside));
        const std::vector<Section> sections = parse(orvtest::readFileBytes((moved / "song.sar").string()));
        ASSERT_NE(find(sections, "fixbpm"), nullptr);
        EXPECT_FLOAT_EQ(find(sections, "fixbpm")->floatAt(), 121.0f);
        const std::string movedSek = (moved / "song.sek").string(), movedWfv = (moved / "song.wfv").string();
        EXPECT_EQ(songanalysis_validate((moved / "song.sar").c_str(), movedSek.c_str(), movedWfv.c_str(),
                                        c.full ? aud.c_str() : nullptr),
                  SONGANALYSIS_ERROR_NOERROR);
        // No temporary file (hidden while it is written) is left behind in the folder written.
        for (const fs::directory_entry &entry : fs::directory_iterator(moved))
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
}

// A save handed no opened folder, on a registered drive: a folder on the way to its files that
// is a link off the drive refuses the save, and nothing is made off the drive.
TEST_F(ResultFolder, ASaveOnADriveMakesNothingThroughALinkedFolder) {
    ASSERT_EQ(saved_, SONGANALYSIS_ERROR_NOERROR);
    orvtest::TempDir dir;
    const fs::path root = dir.path() / "drive", outside = dir.path() / "outside";
    fs::create_directories(root);
    fs::create_directory(outside);
    const SongFiles from = original();
    satest::Record holder = resultHolder();
    ASSERT_EQ(songanalysis_openAndLoadResults(holder.get(), from.sar.c_str(), from.wfv.c_str()),
              SONGANALYSIS_ERROR_NOERROR);
    fs::create_directory_symlink(outside, root / "hash");
    const std::string sar = (root / "hash" / "song.sar").string(), sek = (root / "hash" / "song.sek").string(),
                      wfv = (root / "hash" / "song.wfv").string();
    songanalysis_filenames_struct names{sek.c_str(), sar.c_str(), wfv.c_str(), from.aud.c_str()};
    orv_drive_roots_add(root.c_str());
    EXPECT_NE(songanalysis_saveResults(holder.get(), &names, 5, 127, 127, 420, nullptr, 0),
              SONGANALYSIS_ERROR_NOERROR);
    orv_drive_roots_remove(root.c_str());
    EXPECT_TRUE(fs::is_empty(outside));
}

} // namespace
} // namespace rftest
