#include "db/cnt/cnt_m3u_locate.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Appends the levels of text to rel ("/a/b"), folding "." and "..".
// Returns: false when a ".." of text climbs above the levels held.
bool foldInto(std::string *rel, std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t slash = std::min(text.find('/', at), text.size());
        const std::string_view level = text.substr(at, slash - at);
        at = slash + 1;
        if (level.empty() || level == ".") continue;
        if (level == "..") {
            if (rel->empty()) return false;
            rel->resize(rel->rfind('/'));
            continue;
        }
        *rel += '/';
        *rel += level;
    }
    return true;
}


// Opens folder name below parentFd as the drive walk would enter it.
// Returns: the descriptor, or -1 with *failure set.
int openFolder(int parentFd, const std::string &name, dev_t device, CntDriveEntry *failure) {
    // O_DIRECTORY refuses a pipe or a device before it is opened, and a link too (ENOTDIR).
    orv::UniqueFd fd(openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0) {
        const bool link = (errno == ENOTDIR || errno == ELOOP) &&
                          fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        *failure = link ? CntDriveEntry::Refused : CntDriveEntry::Missing;
        return -1;
    }
    if (fstat(fd.get(), &st) != 0 || st.st_dev != device) {
        *failure = st.st_dev != device ? CntDriveEntry::Refused : CntDriveEntry::Missing;
        return -1;
    }
    return fd.release();
}

} // namespace

bool cnt_m3u_fold(std::string_view base, std::string_view path, std::string *rel) {
    rel->clear();
    if ((path.empty() || path.front() != '/') && !foldInto(rel, base)) return false;
    return foldInto(rel, path) && !rel->empty();
}

CntDriveLook::CntDriveLook(const char *mount) {
    orv::UniqueFd root(mount != nullptr ? open(mount, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    struct stat st {};
    if (root.get() < 0 || fstat(root.get(), &st) != 0) return;
    device_ = st.st_dev;
    folders_.emplace_back();
    folders_[0].fd.reset(root.release());
}

CntDriveEntry CntDriveLook::at(std::string_view rel, u64 *steps_left) {
    if (!ok() || rel.size() < 2 || rel.front() != '/') return CntDriveEntry::Missing;
    // Each folder held is a descriptor: past this many, the folders met are opened for the one
    // look only.
    constexpr std::size_t kHeldFolders = 32;
    constexpr std::size_t kNotHeld = SIZE_MAX;
    std::size_t held = 0; // folders_ index of the folder reached, or kNotHeld
    orv::UniqueFd passing;
    int folder = folders_[0].fd.get();
    std::size_t at = 1;
    for (;;) {
        const std::size_t slash = rel.find('/', at);
        const std::string name(rel.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
        if (*steps_left == 0) return CntDriveEntry::Unlooked;
        --*steps_left;
        if (slash == std::string_view::npos) {
            struct stat st {};
            if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return CntDriveEntry::Missing;
            if (S_ISLNK(st.st_mode) || st.st_dev != device_) return CntDriveEntry::Refused;
            return S_ISREG(st.st_mode) ? CntDriveEntry::File : CntDriveEntry::Other;
        }
        at = slash + 1;
        if (held != kNotHeld) {
            if (const auto known = folders_[held].below.find(name); known != folders_[held].below.end()) {
                held = known->second;
                if (folders_[held].fd.get() < 0) return folders_[held].failure;
                folder = folders_[held].fd.get();
                continue;
            }
        }
        CntDriveEntry failure = CntDriveEntry::Missing;
        const int next = openFolder(folder, name, device_, &failure);
        if (held != kNotHeld && folders_.size() < kHeldFolders) {
            folders_.emplace_back();
            folders_.back().fd.reset(next);
            folders_.back().failure = failure;
            folders_[held].below.emplace(name, folders_.size() - 1);
            held = folders_.size() - 1;
        } else {
            held = kNotHeld;
            passing.reset(next);
        }
        if (next < 0) return failure;
        folder = next;
    }
}
