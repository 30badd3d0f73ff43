/*
 * Builds where one song's analysis files go and makes their folder. trackscan_paths composes the
 * result, seek and waveform paths and points the caller's filenames record at its own strings
 * while it lives. trackscan_madeFolders::make walks from the drive root one name at a time,
 * keeping every level open and noting which levels it created, so that removeEmpty can later
 * delete those by name inside their held parents. trackscan_sameFolder reopens a folder and
 * compares device and inode against a descriptor held earlier.
 */
#include "trackscan_paths.h"

#include "orvsys/drivefolder.h"
#include "orvsys/drivewalk.h"
#include "orvsys/uniquefd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The first two characters of the song id become a sub-folder. For example, id "0123…" gives
// "<root>/<analysis folder>/01/23….sar".
std::string analysisPath(const char *rootFolder, int product, const char *songId, const char *extension) {
    std::string path = rootFolder;
    path += '/';
    path += trackscan_analysisFolder(product);
    path += '/';
    path.append(songId, 2);
    path += '/';
    path += songId + 2;
    path += extension;
    path.shrink_to_fit();
    return path;
}

} // namespace

const char *trackscan_analysisFolder(int product) {
    return product == 4 ? "Quilo4_Database/analysis" : "Quilo8_Database/analysis";
}

bool trackscan_songIdUsable(const char *songId) {
    constexpr std::size_t kHashDigits = 32;
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    return std::strlen(songId) == kHashDigits && std::all_of(songId, songId + kHashDigits, hex);
}

int trackscan_folderError(const char *path) {
    struct stat st {};
    if (stat(path, &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

bool trackscan_sameFolder(const char *root, const std::string &folder, int held) {
    const orv::UniqueFd now(orv_drive_open_folder(root, folder.c_str(), ORV_DRIVE_FOLDER_EXISTING));
    struct stat a {}, b {};
    return now.get() >= 0 && fstat(now.get(), &a) == 0 && fstat(held, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

int trackscan_madeFolders::make(const std::string &root, const std::string &folder, std::string *bad) {
    levels_.clear();
    whole_ = false;
    bad->clear();
    // Refuses a folder outside root. For example, root "/mnt/a" with folder "/mnt/ab/x" fails
    // because the character after the prefix is not '/'.
    if (folder.compare(0, root.size(), root) != 0 || (folder.size() > root.size() && folder[root.size()] != '/' &&
                                                      !root.ends_with('/'))) {
        *bad = folder;
        return -EINVAL;
    }
    std::string reached = root;
    const int rootFd = orv_drive_open_folder(root.c_str(), root.c_str(), ORV_DRIVE_FOLDER_EXISTING);
    struct stat rootStat {};
    levels_.push_back({orv::UniqueFd(rootFd), {}, false});
    // The root's device number is what later keeps every level of the walk on the same file
    // system.
    const int rootError = rootFd < 0 ? rootFd : fstat(rootFd, &rootStat) != 0 ? -errno : 0;
    if (rootError != 0) {
        *bad = reached;
        return rootError;
    }
    std::size_t at = root.size();
    while (at < folder.size()) {
        const std::size_t end = std::min(folder.find('/', at), folder.size());
        const std::string name = folder.substr(at, end - at);
        at = end + 1;
        // Empty names from "//" or a trailing '/' are skipped.
        if (name.empty()) continue;
        reached += (reached.ends_with('/') ? "" : "/") + name;
        const int parent = levels_.back().fd.get();
        bool made = false;
        int fd = orv_walk_open_folder(parent, name.c_str(), rootStat.st_dev);
        if (fd == -ENOENT) {
            // EEXIST means the level appeared between the open and mkdirat, so it is opened again
            // rather than refused.
            if (mkdirat(parent, name.c_str(), 0777) == 0) {
                made = true;
            } else if (errno != EEXIST) {
                *bad = reached;
                return -errno;
            }
            fd = orv_walk_open_folder(parent, name.c_str(), rootStat.st_dev);
        }
        // The level is noted before the fd test so that a level made but not opened is still known
        // to removeEmpty.
        levels_.push_back({orv::UniqueFd(fd), name, made});
        if (fd < 0) {
            *bad = reached;
            return fd;
        }
    }
    whole_ = true;
    return 0;
}

int trackscan_madeFolders::fd() const {
    return whole_ ? levels_.back().fd.get() : -1;
}

void trackscan_madeFolders::removeEmpty() const {
    // Runs from the innermost level down to index 1, so the root is never removed. The first level
    // that cannot be removed stops the loop, keeping every level above it.
    for (std::size_t i = levels_.size(); i-- > 1;) {
        if (!levels_[i].made) continue;
        if (unlinkat(levels_[i - 1].fd.get(), levels_[i].name.c_str(), AT_REMOVEDIR) != 0) return;
    }
}

trackscan_paths::trackscan_paths(const char *rootFolder, int product, const char *songId,
                                 const char *audioFile, songanalysis_filenames_struct *filenames)
    : sar_(analysisPath(rootFolder, product, songId, ".sar")),
      sek_(analysisPath(rootFolder, product, songId, ".sek")),
      wfv_(analysisPath(rootFolder, product, songId, ".wfv")), filenames_(filenames) {
    // These pointers stay valid only while this object lives; copying is deleted so that no copy
    // can leave them pointing at destroyed strings.
    filenames_->sar_path = sar_.c_str();
    filenames_->sek_path = sek_.c_str();
    filenames_->wfv_path = wfv_.c_str();
    filenames_->aud_path = audioFile;
}

trackscan_paths::~trackscan_paths() {
    *filenames_ = songanalysis_filenames_struct{};
}

std::string trackscan_paths::folder() const {
    // Cuts the result path at its last '/', leaving "<root>/<analysis folder>/01".
    return sar_.substr(0, sar_.rfind('/'));
}
