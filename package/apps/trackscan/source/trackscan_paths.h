// Where trackscan leaves a song's analysis files: the result, seek-table and waveform paths
// under the drive's analysis folder, and the making of their folder.
#pragma once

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

enum trackscan_mkdir_result {
    TRACKSCAN_MKDIR_DONE = 0,    // the child ran and ended (its own result is not examined)
    TRACKSCAN_MKDIR_NO_CHILD,    // no child could be made: the run goes on without the folder
    TRACKSCAN_MKDIR_WAIT_FAILED, // "Couldn't execute child" was printed
};

// The levels of a folder that a run makes, so that a run that leaves nothing in them can take
// them away again.
class trackscan_madeFolders {
  public:
    // Notes which levels of `folder` below the existing `root` do not exist yet.
    trackscan_madeFolders(const std::string &root, const std::string &folder);
    // Removes the noted levels, innermost first, as long as they are empty; a level that holds
    // anything (an earlier run's files, another song's) stays with those above it.
    void removeEmpty() const;

  private:
    std::vector<std::string> missing_; // outermost first
};

// Runs "/bin/mkdir -p folder" in a child (never through a shell) and waits for it. Standard
// output and error are flushed first so that nothing buffered is written twice. A child that
// cannot run the command writes "Couldn't run /bin/mkdir ??" and ends with status 1.
trackscan_mkdir_result trackscan_makeFolder(const std::string &folder);
