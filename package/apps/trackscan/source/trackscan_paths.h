// Where trackscan leaves a song's analysis files: the result, seek-table and waveform paths
// under the drive's analysis folder, and the making of their folder.
#pragma once

#include "orvsys/uniquefd.h"
#include "songanalysis/songanalysis.h"

#include <string>
#include <vector>

// The analysis folder under the drive's root for a product (4 or 8).
const char *trackscan_analysisFolder(int product);

// True for a song id as deckhost gives it, the song's MD5 hash: exactly 32 hexadecimal digits
// (either case). So it names a sub-folder and a file inside the analysis folder and nothing
// else, and an option typed in its place is refused.
bool trackscan_songIdUsable(const char *songId);

// Returns: 0 when path is a folder that exists, else the errno that tells why not (ENOTDIR
// for something else).
int trackscan_folderError(const char *path);

// True when `folder`, opened level by level from `root` as the run checked it at the start,
// is still the folder open as `held`.
bool trackscan_sameFolder(const char *root, const std::string &folder, int held);

// The three analysis paths of one song. The strings are owned here; filenames points at them
// for as long as this object lives and is cleared when it ends.
class trackscan_paths {
  public:
    // Needs: a usable song id (trackscan_songIdUsable).
    trackscan_paths(const char *rootFolder, int product, const char *songId, const char *audioFile,
                    songanalysis_filenames_struct *filenames);
    ~trackscan_paths();
    trackscan_paths(const trackscan_paths &) = delete;
    trackscan_paths &operator=(const trackscan_paths &) = delete;

    // The folder part of the result path (up to its last '/').
    std::string folder() const;

  private:
    std::string sar_;
    std::string sek_;
    std::string wfv_;
    songanalysis_filenames_struct *filenames_;
};

// The analysis folder of a run, made as it is reached: from the drive's root each level is
// entered by its one name inside the level above (orv_walk_open_folder: never a link, never
// another file system), a missing one made there first (mkdirat). A level swapped for a link
// while the run makes the folder leads nothing off the drive, and the levels the run made are
// taken away again by name inside their parents held open, whatever their paths name by then.
class trackscan_madeFolders {
  public:
    trackscan_madeFolders() = default;
    trackscan_madeFolders(const trackscan_madeFolders &) = delete;
    trackscan_madeFolders &operator=(const trackscan_madeFolders &) = delete;

    // Makes `folder`, below the existing drive root `root`, with its missing levels (mode 0777
    // less the umask, as mkdir makes them).
    // Returns: 0 with the folder held (fd()), or -errno after which *bad names the level that
    // failed: the walk's refusal (orv_drive_refused: a link, another file system, no folder) or
    // the making's failure (-EROFS, -EACCES, -ENOSPC...). The levels made before stay noted.
    int make(const std::string &root, const std::string &folder, std::string *bad);
    // The folder made or found, open; -1 before make succeeded.
    int fd() const;
    // Removes the levels make made, innermost first, as long as they are empty; a level that
    // holds anything (an earlier run's files, another song's) stays with those above it.
    void removeEmpty() const;

  private:
    struct Level {
        orv::UniqueFd fd;
        std::string name; // its name in the level above (empty for the root)
        bool made = false;
    };
    std::vector<Level> levels_; // the root first
    bool whole_ = false;
};
