// Where a playlist line points on the drive. A line is a stranger's text and the unit runs as
// root: a link on the drive (a folder "loop -> ." named a thousand times, a folder linked off the
// drive) must neither lead the look-up off the drive nor make it walk in circles. So the line is
// taken as text: "." and ".." are folded into the folders before them, never above the drive's
// root, and the folders that are left are opened one by one from the drive's root without
// following a link, as the drive walk reaches the files it lists. What is found is the path a
// song row holds.
#pragma once

#include "orvsys/orvint.h"
#include "orvsys/uniquefd.h"

#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <deque>

// Sets *rel to base (a folder below the drive's root: "" or "/A/B") joined with path (relative
// to base, or to the root when it begins with "/") as a path below the root: "/" followed by the
// levels separated by single "/", with empty and "." levels dropped and each ".." taking away
// the level before it. *rel keeps its room: a line is folded once for every folder dropped from
// its front.
// Returns: false when a ".." would climb above the root or nothing is left.
bool cnt_m3u_fold(std::string_view base, std::string_view path, std::string *rel);

enum class CntDriveEntry {
    File,    // a regular file on the drive's own file system
    Other,   // something that is no regular file (a folder, a pipe, a device, a socket)
    Missing, // nothing there, or a level on the way is no folder
    Refused, // a link in its place or on the way, or another file system
    Unlooked // the steps ran out before its last level
};

// Looks at paths below one drive's root, which is held open for as long as it lives.
class CntDriveLook {
  public:
    // Opens mount, the drive's root (trusted as it stands, as the drive's mount point).
    explicit CntDriveLook(const char *mount);

    // Returns: true when the root could be opened.
    bool ok() const { return !folders_.empty(); }

    // Needs: rel as cnt_m3u_fold gives it.
    // Looks at rel level by level from the root: each folder opened without following a link
    // and kept only on the root's file system; the last level is looked at in place (never
    // opened, so a pipe there is not waited on). Each level takes one of *steps_left.
    // Returns: what stands at rel.
    CntDriveEntry at(std::string_view rel, u64 *steps_left);

  private:
    // A folder as it was first looked at: open, or why not; and the folders below it looked at
    // since. The lines of a playlist name the same folders again and again (an album's, or a
    // link that loops on every line), each opened once.
    struct Folder {
        orv::UniqueFd fd;
        CntDriveEntry failure = CntDriveEntry::Missing; // when fd holds none
        std::unordered_map<std::string, std::size_t> below; // by name, into folders_
    };
    std::deque<Folder> folders_; // [0] the root
    dev_t device_ = 0;
};
