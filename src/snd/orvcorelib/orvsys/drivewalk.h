// Walks and deletions below a drive's root, from folder descriptor to folder descriptor. A drive
// is a stranger's and its contents may change while the unit walks it (a gadget, a player whose
// file system is a program, a second process on the drive): a folder looked at and then opened
// by its path may be a link to anywhere by the time it is opened. So every folder is opened by
// its one name inside the descriptor of the folder that listed it, following no link and
// staying on the drive's own file system; files are deleted by name inside their folder's
// descriptor; nothing is opened again by a path. A rename during the walk can move a folder
// only within the drive, and the walk goes with it. The depth and the entries read are bounded,
// so a folder that never ends its listing still ends the walk.
#pragma once

#include <cstddef>
#include <dirent.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// Opens `name`, an entry of the folder open as `parent`, as a folder: name is one level (no '/',
// not "." or ".."), no symbolic link, and the folder lies on the file system `dev` with no mount
// point crossed (openat2 with RESOLVE_BENEATH, RESOLVE_NO_SYMLINKS and RESOLVE_NO_XDEV where the
// kernel has it, openat with O_NOFOLLOW and a device check where it does not).
// Returns: a descriptor (close-on-exec; the caller closes it), or -errno: -ELOOP for a link,
// -ENOTDIR for no folder, -EXDEV for another file system, -EINVAL for a name that is not one
// level, or the failing call's (-ENOENT...).
int orv_walk_open_folder(int parent, const char *name, dev_t dev);

// Opens `name`, an entry of the folder open as `parent`, with open(2)'s `flags` (O_CREAT with
// `mode`), as a regular file on the file system `dev`. What stands at the name is first opened
// with O_PATH and looked at; only a regular file is then opened for real, through that very
// descriptor: a device node never gets its driver's open, a pipe is never waited on, a link is
// never followed. O_CREAT makes a missing file exclusively (no link or pipe slipped in between
// is opened); O_TRUNC empties the file only after the checks.
// Returns: a descriptor (close-on-exec, blocking), or -errno: -ELOOP for a link, -ENXIO for
// something that is no regular file (a pipe, a device, a socket, a folder), -EXDEV for another
// file system, -EINVAL for a name that is not one level, or the failing call's (-ENOENT,
// -EEXIST with O_EXCL...). With O_PATH in flags, the look's descriptor is returned, opened no
// further (orv_drive_open_file).
int orv_walk_open_file(int parent, const char *name, dev_t dev, int flags, mode_t mode = 0644);

namespace orv {

// The bounds of one walk or deletion.
struct WalkLimits {
    std::size_t max_depth = 32;        // folders entered below the start
    std::size_t max_entries = 1000000; // entries read in all
};

// A depth-first walk below a start folder, in the order the folders list their entries. The
// caller takes the entries one by one and enters the folders it wants: the rest of a folder's
// entries come after everything below the folder entered from it.
class DriveWalk {
  public:
    DriveWalk() = default;
    ~DriveWalk();
    DriveWalk(const DriveWalk &) = delete;
    DriveWalk &operator=(const DriveWalk &) = delete;

    // Starts at `folder`, the drive root `root` itself or a folder below it, each level opened
    // as orv_drive_open_folder opens it; the walk stays on root's file system.
    // Returns: 0, or that open's -errno.
    int start(const char *root, const char *folder, WalkLimits limits);
    // Starts at the folder open as `fd` (taken over, closed by the walk), named `path` in what
    // the walk reports; the walk stays on fd's file system.
    // Returns: 0, or -errno (fd is closed then too).
    int start(int fd, std::string path, WalkLimits limits);

    // Returns: true with the next entry's name in *name (valid until the next call; "." and ".."
    // are never given), or false when the walk is over: every folder listed, the entries spent
    // (spent()), or a listing that failed.
    bool next(std::string_view *name);
    // Looks at the entry last given without following a link, in its folder.
    // Returns: 0, or -errno.
    int look(struct stat *st) const;
    // Enters the entry last given as a folder (orv_walk_open_folder): its entries come next.
    // Returns: 0, its -errno, or -ERANGE when the walk is already max_depth folders deep.
    int enter();

    // The folder of the entry last given: its path (the start's path, then "/name" a level),
    // its descriptor, and its depth below the start (0 for the start).
    const std::string &folder_path() const;
    int folder_fd() const;
    std::size_t depth() const;
    // Returns: true when the walk ended at its entries limit with folders still open.
    bool spent() const { return spent_; }

  private:
    struct Frame {
        DIR *dir;
        std::string path;
    };
    std::vector<Frame> frames_;
    std::string current_; // the name last given
    dev_t dev_ = 0;
    WalkLimits limits_;
    std::size_t entries_ = 0;
    bool spent_ = false;
};

} // namespace orv

// Deletes `name`, an entry of the folder open as `parent`, with everything below it when it is
// a folder: each entry by its name inside its own folder's descriptor (a link, a pipe or a
// device node is deleted as the name it is; what it names stays), each folder below entered as
// orv_walk_open_folder enters it and removed once empty. What lies on another file system (a
// mount point), deeper than limits.max_depth, or past limits.max_entries stays, and so do the
// folders that hold it.
// Returns: 0 when name is gone, -ENOENT when nothing stood there, or the first -errno that
// kept something (-ERANGE for a limit).
int orv_walk_remove(int parent, const char *name, dev_t dev, orv::WalkLimits limits = {});
