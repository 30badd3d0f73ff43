#include "orvsys/drivefolder.h"
#include "orvsys/drivewalk.h"
#include "orvsys/uniquefd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Fd = orv::UniqueFd;

} // namespace

std::string orv_folder_of(const char *path) {
    const std::string_view p(path != nullptr ? path : "");
    const std::size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return ".";
    return slash == 0 ? std::string("/") : std::string(p.substr(0, slash));
}

std::string orv_name_of(const char *path) {
    const std::string_view p(path != nullptr ? path : "");
    const std::size_t slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string orv_path_in_folder(int folderFd, const std::string &name) {
    return "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
}

int orv_drive_open_folder(const char *root, const char *folder, orv_drive_folder_mode mode,
                          std::string *bad) {
    if (bad != nullptr) bad->clear();
    if (root == nullptr || folder == nullptr || root[0] == '\0') return -EINVAL;
    std::string_view r(root);
    while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
    const std::string_view f(folder);
    if (!f.starts_with(r) || (f.size() > r.size() && f[r.size()] != '/' && r != "/")) return -EINVAL;
    Fd level(open(std::string(r).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (level.get() < 0) return -errno;
    struct stat rootStat {};
    if (fstat(level.get(), &rootStat) != 0) return -errno;
    std::string path(r);
    std::size_t at = r.size();
    while (at < f.size()) {
        while (at < f.size() && f[at] == '/') ++at;
        if (at >= f.size()) break;
        const std::size_t end = std::min(f.find('/', at), f.size());
        const std::string name(f.substr(at, end - at));
        at = end;
        if (path.back() != '/') path += '/';
        path += name;
        const auto fail = [&](int error) {
            if (bad != nullptr) *bad = path;
            return -error;
        };
        if (name == "." || name == "..") return fail(EINVAL);
        int next = orv_walk_open_folder(level.get(), name.c_str(), rootStat.st_dev);
        if (next == -ENOENT && mode == ORV_DRIVE_FOLDER_MAKE) {
            if (mkdirat(level.get(), name.c_str(), 0775) != 0 && errno != EEXIST) return fail(errno);
            next = orv_walk_open_folder(level.get(), name.c_str(), rootStat.st_dev);
        }
        if (next < 0) return fail(-next);
        level.reset(next);
    }
    return level.release();
}

int orv_drive_check_folder(const char *root, const char *folder, orv_drive_folder_mode mode,
                           std::string *bad) {
    const int fd = orv_drive_open_folder(root, folder, mode, bad);
    if (fd >= 0) {
        close(fd);
        return 0;
    }
    if (fd == -ENOENT && mode == ORV_DRIVE_FOLDER_PRESENT) {
        if (bad != nullptr) bad->clear();
        return 0;
    }
    return fd;
}
