#include "trackscan_paths.h"

#include "orvsys/drivefolder.h"
#include "orvsys/uniquefd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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

trackscan_madeFolders::trackscan_madeFolders(const std::string &root, const std::string &folder) {
    if (folder.size() <= root.size()) return;
    for (std::size_t at = root.size() + 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        std::string level = folder.substr(0, at);
        struct stat st {};
        if (lstat(level.c_str(), &st) != 0) missing_.push_back(std::move(level));
    }
}

void trackscan_madeFolders::removeEmpty() const {
    for (auto level = missing_.rbegin(); level != missing_.rend(); ++level)
        if (rmdir(level->c_str()) != 0) return;
}

trackscan_paths::trackscan_paths(const char *rootFolder, int product, const char *songId,
                                 const char *audioFile, songanalysis_filenames_struct *filenames)
    : sar_(analysisPath(rootFolder, product, songId, ".sar")),
      sek_(analysisPath(rootFolder, product, songId, ".sek")),
      wfv_(analysisPath(rootFolder, product, songId, ".wfv")), filenames_(filenames) {
    filenames_->sar_path = sar_.c_str();
    filenames_->sek_path = sek_.c_str();
    filenames_->wfv_path = wfv_.c_str();
    filenames_->aud_path = audioFile;
}

trackscan_paths::~trackscan_paths() {
    *filenames_ = songanalysis_filenames_struct{};
}

std::string trackscan_paths::folder() const {
    return sar_.substr(0, sar_.rfind('/'));
}

trackscan_mkdir_result trackscan_makeFolder(const std::string &folder) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) return TRACKSCAN_MKDIR_NO_CHILD;
    if (pid == 0) {
        char mkdirName[] = "mkdir";
        char parents[] = "-p";
        char *const argv[] = {mkdirName, parents, const_cast<char *>(folder.c_str()), nullptr};
        execv("/bin/mkdir", argv);
        static const char kMessage[] = "Couldn't run /bin/mkdir ??\n";
        [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
        _exit(1);
    }
    int status = 0;
    pid_t ended;
    do {
        ended = waitpid(pid, &status, 0);
    } while (ended < 0 && errno == EINTR);
    if (ended < 0) {
        std::fputs("Couldn't execute child\n", stderr);
        return TRACKSCAN_MKDIR_WAIT_FAILED;
    }
    return TRACKSCAN_MKDIR_DONE;
}
