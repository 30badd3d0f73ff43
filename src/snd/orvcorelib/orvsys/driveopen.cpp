#include "orvsys/driveopen.h"

#include "orvsys/debugmsg.h"
#include "orvsys/drivefolder.h"
#include "orvsys/drivewalk.h"
#include "orvsys/openstream.h"
#include "orvsys/uniquefd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string_view withoutTrailingSlashes(std::string_view root) {
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    return root;
}

struct RootRegistry {
    std::mutex lock;
    std::vector<std::string> roots; // one entry per add, so that removes pair with adds
};

RootRegistry &registry() {
    static RootRegistry r;
    return r;
}

bool lies_below(std::string_view path, std::string_view root) {
    if (!path.starts_with(root)) return false;
    return root == "/" || path.size() == root.size() || path[root.size()] == '/';
}

// Of a refused file's path, this many bytes are printed.
constexpr std::size_t kShownBytes = 200;

int reportRefusal(const char *path, int error) {
    if (path != nullptr && orv_drive_refused(error))
        debugmsg("Drive: %s is refused: %s\n", orv_drive_shown(path).c_str(), orv_drive_refusal(error));
    return error;
}

int openConfined(const char *root, const char *path, int flags, mode_t mode) {
    if (root == nullptr || path == nullptr || root[0] == '\0') return -EINVAL;
    const std::string_view p(path);
    const std::size_t slash = p.rfind('/');
    if (slash == std::string_view::npos || slash + 1 >= p.size()) return -EINVAL;
    const std::string name(p.substr(slash + 1));
    if (name == "." || name == "..") return -EINVAL;
    const std::string folderPath(slash == 0 ? std::string_view("/") : p.substr(0, slash));
    const orv::UniqueFd folder(orv_drive_open_folder(root, folderPath.c_str(), ORV_DRIVE_FOLDER_EXISTING));
    if (folder.get() < 0) return folder.get();
    struct stat folderStat {};
    if (fstat(folder.get(), &folderStat) != 0) return -errno;
    return orv_walk_open_file(folder.get(), name.c_str(), folderStat.st_dev, flags, mode);
}

} // namespace

int orv_drive_open_file(const char *root, const char *path, int flags, mode_t mode) {
    return reportRefusal(path, openConfined(root, path, flags, mode));
}

int orv_drive_open_path(const char *path, int flags, mode_t mode) {
    if (path == nullptr) return -EINVAL;
    const std::string root = orv_drive_root_of(path);
    if (!root.empty()) return orv_drive_open_file(root.c_str(), path, flags, mode);
    const bool writes = (flags & O_ACCMODE) != O_RDONLY;
    return orv::detail::openRegular(AT_FDCWD, path, flags, writes || (flags & O_NOFOLLOW) != 0, mode);
}

int orv_drive_open_path_folder(const char *folder) {
    if (folder == nullptr) return -EINVAL;
    const std::string root = orv_drive_root_of(folder);
    if (!root.empty())
        return reportRefusal(folder, orv_drive_open_folder(root.c_str(), folder, ORV_DRIVE_FOLDER_EXISTING));
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

std::string orv_path_of_fd(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

FILE *orv_drive_fopen(const char *root, const char *path, const char *mode) {
    if (mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const int flags = orv::detail::flagsOf(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = orv_drive_open_file(root, path, flags, 0666);
    if (fd < 0) {
        errno = -fd;
        return nullptr;
    }
    return orv::detail::streamOf(fd, mode);
}

std::string orv_drive_shown(std::string_view path) {
    std::string shown;
    for (const char c : path.substr(0, kShownBytes))
        shown += static_cast<unsigned char>(c) >= 0x20 && c != 0x7F ? c : '?';
    if (path.size() > kShownBytes) shown += "...";
    return shown;
}

const char *orv_drive_refusal(int error) {
    switch (error < 0 ? -error : error) {
    case ELOOP:
        return "it is a symbolic link";
    case ENXIO:
        return "it is no regular file";
    case EXDEV:
        return "it lies on another file system";
    case ENOTDIR:
        return "a folder on its way is no folder";
    case EINVAL:
        return "its path does not stay on the drive";
    default:
        return std::strerror(error < 0 ? -error : error);
    }
}

bool orv_drive_refused(int error) {
    // An open's result: a descriptor (which may well be 6, 18, 20...) is no refusal.
    if (error >= 0) return false;
    switch (-error) {
    case ELOOP:
    case ENXIO:
    case EXDEV:
    case ENOTDIR:
    case EINVAL:
        return true;
    default:
        return false;
    }
}

void orv_drive_roots_add(const char *root) {
    if (root == nullptr || root[0] == '\0') return;
    RootRegistry &r = registry();
    const std::lock_guard guard(r.lock);
    r.roots.emplace_back(withoutTrailingSlashes(root));
}

void orv_drive_roots_remove(const char *root) {
    if (root == nullptr || root[0] == '\0') return;
    const std::string_view wanted = withoutTrailingSlashes(root);
    RootRegistry &r = registry();
    const std::lock_guard guard(r.lock);
    const auto it = std::find(r.roots.begin(), r.roots.end(), wanted);
    if (it != r.roots.end()) r.roots.erase(it);
}

std::string orv_drive_root_of(const char *path) {
    if (path == nullptr) return {};
    const std::string_view p(path);
    RootRegistry &r = registry();
    const std::lock_guard guard(r.lock);
    const std::string *best = nullptr;
    for (const std::string &root : r.roots)
        if (lies_below(p, root) && (best == nullptr || root.size() > best->size())) best = &root;
    return best != nullptr ? *best : std::string();
}
