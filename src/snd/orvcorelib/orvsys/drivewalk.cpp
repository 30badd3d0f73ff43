#include "orvsys/drivewalk.h"

#include "orvsys/drivefolder.h"
#include "orvsys/uniquefd.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// openat2's argument and resolve flags (linux/openat2.h), spelt out for the unit's older
// kernel headers; their values are the kernel's interface.
struct OpenHow {
    std::uint64_t flags;
    std::uint64_t mode;
    std::uint64_t resolve;
};
constexpr std::uint64_t kResolveNoXdev = 0x01;
constexpr std::uint64_t kResolveNoMagicLinks = 0x02;
constexpr std::uint64_t kResolveNoSymlinks = 0x04;
constexpr std::uint64_t kResolveBeneath = 0x08;

// Set once the kernel has answered that it has no openat2.
std::atomic<bool> g_noOpenat2{false};

// The tries to make a missing file while something keeps appearing at its name and going again.
constexpr int kCreateTries = 4;

bool oneLevel(const char *name) {
    return name != nullptr && name[0] != '\0' && std::strchr(name, '/') == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// Opens name inside parent with flags, which hold O_NOFOLLOW: no link at any step, nothing
// above parent, no mount crossed where openat2 says so.
// Returns: the descriptor, or -errno (-EXDEV for a mount point from openat2).
int openBeneath(int parent, const char *name, int flags) {
#ifdef SYS_openat2
    if (!g_noOpenat2.load(std::memory_order_relaxed)) {
        OpenHow how{static_cast<std::uint64_t>(static_cast<unsigned>(flags)), 0,
                    kResolveBeneath | kResolveNoSymlinks | kResolveNoXdev | kResolveNoMagicLinks};
        const long fd = syscall(SYS_openat2, parent, name, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno != ENOSYS) return -errno;
        g_noOpenat2.store(true, std::memory_order_relaxed);
    }
#endif
    const int fd = openat(parent, name, flags);
    return fd >= 0 ? fd : -errno;
}

// Returns: why name could not be opened as a folder: a link or something else in its place says
// more than the open's own error (O_DIRECTORY answers ENOTDIR for a link too).
int folderRefusal(int parent, const char *name, int error) {
    if (error == EXDEV) return error;
    struct stat st {};
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return error;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    return error;
}

// Opens for real the file that `looked` (an O_PATH descriptor) holds, once it is known to be a
// regular file on dev. Through /proc/self/fd the very inode is opened: nothing swapped in at
// the name since is reached. O_NONBLOCK keeps a lease holder from holding the open. With O_PATH
// in flags, `looked` itself is given back: it opened nothing, so its close releases none of the
// record locks this process holds on the file, as a real descriptor's close would.
int openLooked(orv::UniqueFd looked, dev_t dev, int flags) {
    struct stat st {};
    if (fstat(looked.get(), &st) != 0) return -errno;
    if (S_ISLNK(st.st_mode)) return -ELOOP;
    if (!S_ISREG(st.st_mode)) return -ENXIO;
    if (st.st_dev != dev) return -EXDEV;
    if ((flags & O_PATH) != 0) return looked.release();
    const int reopen = (flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW | O_DIRECTORY)) | O_NONBLOCK |
                       O_NOCTTY | O_CLOEXEC;
    const std::string self = "/proc/self/fd/" + std::to_string(looked.get());
    orv::UniqueFd fd(open(self.c_str(), reopen));
    if (fd.get() < 0) return -errno;
    if ((flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY && ftruncate(fd.get(), 0) != 0)
        return -errno;
    const int status = fcntl(fd.get(), F_GETFL);
    if (status < 0 || fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return -errno;
    return fd.release();
}

// Makes name in parent, exclusively: whatever stands there already (a link, a pipe) makes it
// fail with EEXIST instead of being opened.
int makeFile(int parent, const char *name, dev_t dev, int flags, mode_t mode) {
    const int made = (flags & (O_ACCMODE | O_APPEND | O_SYNC | O_DSYNC)) | O_CREAT | O_EXCL | O_NOFOLLOW |
                     O_NOCTTY | O_CLOEXEC;
    orv::UniqueFd fd(openat(parent, name, made, mode));
    if (fd.get() < 0) return -errno;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return -errno;
    if (st.st_dev != dev) return -EXDEV;
    return fd.release();
}

} // namespace

int orv_walk_open_folder(int parent, const char *name, dev_t dev) {
    if (!oneLevel(name)) return -EINVAL;
    const int opened = openBeneath(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) return -folderRefusal(parent, name, -opened);
    orv::UniqueFd folder(opened);
    struct stat st {};
    if (fstat(folder.get(), &st) != 0) return -errno;
    if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
    if (st.st_dev != dev) return -EXDEV;
    return folder.release();
}

int orv_walk_open_file(int parent, const char *name, dev_t dev, int flags, mode_t mode) {
    if (!oneLevel(name)) return -EINVAL;
    const bool create = (flags & O_CREAT) != 0;
    const bool exclusive = create && (flags & O_EXCL) != 0;
    int result = -EEXIST;
    for (int attempt = 0; attempt < kCreateTries && result == -EEXIST; ++attempt) {
        if (!exclusive) {
            // O_PATH opens no driver and waits on no pipe; with O_NOFOLLOW a link is held as itself.
            const int looked = openBeneath(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (looked >= 0) return openLooked(orv::UniqueFd(looked), dev, flags);
            if (looked != -ENOENT || !create) return looked;
        }
        result = makeFile(parent, name, dev, flags, mode);
        if (exclusive) return result;
    }
    return result;
}

namespace orv {

DriveWalk::~DriveWalk() {
    for (Frame &frame : frames_) closedir(frame.dir);
}

int DriveWalk::start(const char *root, const char *folder, WalkLimits limits) {
    const int fd = orv_drive_open_folder(root, folder, ORV_DRIVE_FOLDER_EXISTING);
    if (fd < 0) return fd;
    return start(fd, folder, limits);
}

int DriveWalk::start(int fd, std::string path, WalkLimits limits) {
    for (Frame &frame : frames_) closedir(frame.dir);
    frames_.clear();
    current_.clear();
    limits_ = limits;
    entries_ = 0;
    spent_ = false;
    UniqueFd folder(fd);
    struct stat st {};
    if (fstat(folder.get(), &st) != 0) return -errno;
    if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
    DIR *dir = fdopendir(folder.get());
    if (dir == nullptr) return -errno;
    folder.release();
    dev_ = st.st_dev;
    frames_.push_back({dir, std::move(path)});
    return 0;
}

bool DriveWalk::next(std::string_view *name) {
    current_.clear();
    while (!frames_.empty()) {
        if (entries_ >= limits_.max_entries) {
            spent_ = true;
            return false;
        }
        // A listing that fails ends its folder as its end would.
        const dirent *entry = readdir(frames_.back().dir);
        if (entry == nullptr) {
            closedir(frames_.back().dir);
            frames_.pop_back();
            continue;
        }
        ++entries_;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        current_ = entry->d_name;
        *name = current_;
        return true;
    }
    return false;
}

int DriveWalk::look(struct stat *st) const {
    if (frames_.empty() || current_.empty() || st == nullptr) return -EINVAL;
    return fstatat(dirfd(frames_.back().dir), current_.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

int DriveWalk::enter() {
    if (frames_.empty() || current_.empty()) return -EINVAL;
    if (frames_.size() > limits_.max_depth) return -ERANGE;
    UniqueFd folder(orv_walk_open_folder(dirfd(frames_.back().dir), current_.c_str(), dev_));
    if (folder.get() < 0) return folder.get();
    DIR *dir = fdopendir(folder.get());
    if (dir == nullptr) return -errno;
    folder.release();
    std::string path = frames_.back().path + "/" + current_;
    frames_.push_back({dir, std::move(path)});
    current_.clear();
    return 0;
}

const std::string &DriveWalk::folder_path() const {
    static const std::string none;
    return frames_.empty() ? none : frames_.back().path;
}

int DriveWalk::folder_fd() const {
    return frames_.empty() ? -1 : dirfd(frames_.back().dir);
}

std::size_t DriveWalk::depth() const {
    return frames_.empty() ? 0 : frames_.size() - 1;
}

} // namespace orv

int orv_walk_remove(int parent, const char *name, dev_t dev, orv::WalkLimits limits) {
    if (!oneLevel(name)) return -EINVAL;
    struct stat st {};
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
    if (!S_ISDIR(st.st_mode)) return unlinkat(parent, name, 0) == 0 ? 0 : -errno;

    int first = 0;
    const auto keep = [&first](int error) {
        if (first == 0) first = error;
    };
    // The folders open from the one to delete down to the one being emptied, each with its name
    // in the folder above.
    struct Level {
        DIR *dir;
        std::string name;
    };
    std::vector<Level> levels;
    const auto enter = [&](int at, const char *entry) {
        orv::UniqueFd folder(orv_walk_open_folder(at, entry, dev));
        if (folder.get() < 0) return folder.get();
        DIR *dir = fdopendir(folder.get());
        if (dir == nullptr) return -errno;
        folder.release();
        levels.push_back({dir, entry});
        return 0;
    };
    if (const int rc = enter(parent, name); rc < 0) return rc;
    std::size_t entries = 0;
    while (!levels.empty()) {
        const dirent *entry = nullptr;
        if (entries < limits.max_entries) {
            errno = 0;
            entry = readdir(levels.back().dir);
            if (entry == nullptr && errno != 0) keep(-errno);
        } else {
            keep(-ERANGE);
        }
        if (entry == nullptr) {
            // Emptied (or as far as it goes): the folder goes from the one above.
            const std::string done = std::move(levels.back().name);
            closedir(levels.back().dir);
            levels.pop_back();
            const int above = levels.empty() ? parent : dirfd(levels.back().dir);
            if (unlinkat(above, done.c_str(), AT_REMOVEDIR) != 0) keep(-errno);
            continue;
        }
        ++entries;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        const int at = dirfd(levels.back().dir);
        const std::string entryName = entry->d_name;
        struct stat est {};
        if (fstatat(at, entryName.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) keep(-errno);
            continue;
        }
        if (S_ISDIR(est.st_mode)) {
            if (levels.size() > limits.max_depth) {
                keep(-ERANGE);
                continue;
            }
            const int rc = enter(at, entryName.c_str());
            // A folder swapped for a link (or a file) since it was looked at goes as that name.
            if (rc == -ELOOP || rc == -ENOTDIR) {
                if (unlinkat(at, entryName.c_str(), 0) != 0 && errno != ENOENT) keep(-errno);
            } else if (rc < 0 && rc != -ENOENT) {
                keep(rc);
            }
            continue;
        }
        if (unlinkat(at, entryName.c_str(), 0) != 0 && errno != ENOENT) keep(-errno);
    }
    return first;
}
