// The generator's walk: each folder listed whole (its playlist written) before the folders in it,
// in the order the folders list their entries, from folder descriptor to folder descriptor.
#include "lcd/playlistgen/playlist_gen.h"

#include "orvsys/driveopen.h"
#include "orvsys/drivewalk.h"
#include "orvsys/uniquefd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder listed: its songs (sorted byte by byte) and the folders to walk next (in listing order).
struct Listing {
    std::vector<std::string> songs;
    std::vector<std::string> folders;
};

struct Folder {
    orv::UniqueFd fd;
    std::string below; // its path below the root, "" for the root
    std::vector<std::string> folders;
    std::size_t next = 0;
};

class Run {
  public:
    Run(int playlists, dev_t dev, std::string_view rootName, const playlist_gen_limits &limits)
        : playlists_(playlists), dev_(dev), rootName_(rootName), limits_(limits) {}

    // Walks from the folder open as fd (taken over). Returns: the playlists not written.
    int walk(orv::UniqueFd fd) {
        visit(std::move(fd), "");
        while (!stack_.empty() && !spent_) {
            Folder &top = stack_.back();
            if (top.next >= top.folders.size()) {
                stack_.pop_back();
                continue;
            }
            const std::string name = top.folders[top.next++];
            std::string below = top.below.empty() ? name : top.below + "/" + name;
            if (stack_.size() > limits_.max_depth) {
                std::printf("playlist_gen: left out %s, folders nested deeper than %zu\n",
                            orv_drive_shown(below).c_str(), limits_.max_depth);
                continue;
            }
            // Swapped for a link, or another file system mounted there, since it was listed.
            orv::UniqueFd sub(orv_walk_open_folder(top.fd.get(), name.c_str(), dev_));
            if (sub.get() < 0) {
                std::printf("playlist_gen: %s is refused: %s\n", orv_drive_shown(below).c_str(),
                            orv_drive_refusal(sub.get()));
                continue;
            }
            visit(std::move(sub), std::move(below));
        }
        if (spent_) std::printf("playlist_gen: stopped after %zu entries, more are left\n", limits_.max_entries);
        return failed_;
    }

  private:
    void visit(orv::UniqueFd fd, std::string below) {
        Listing listing = list(fd.get(), below);
        if (!listing.songs.empty()) store(below, listing.songs);
        stack_.push_back({std::move(fd), std::move(below), std::move(listing.folders)});
    }

    Listing list(int fd, const std::string &below) {
        Listing listing;
        // The stream gets a descriptor of its own: fd stays open to reach the folders in it.
        DIR *dir = fdopendir(fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (dir == nullptr) return listing;
        while (const dirent *entry = readdir(dir)) {
            if (++entries_ > limits_.max_entries) {
                spent_ = true;
                break;
            }
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const bool folder = S_ISDIR(st.st_mode) && !playlist_gen_skips_folder(name);
            const bool song = S_ISREG(st.st_mode) && playlist_gen_is_song(name);
            if (!folder && !song) continue;
            // A line break in a name would split a playlist's line (or name) in two.
            if (!playlist_gen_plain(name)) {
                std::printf("playlist_gen: left out a name with control characters in %s/\n",
                            orv_drive_shown(below).c_str());
                continue;
            }
            if (folder) {
                listing.folders.emplace_back(name);
            } else {
                if (listing.songs.size() < limits_.max_songs) listing.songs.emplace_back(name);
                else if (listing.songs.size() == limits_.max_songs)
                    std::printf("playlist_gen: %s/ holds more than %zu songs, the first are listed\n",
                                orv_drive_shown(below).c_str(), limits_.max_songs);
            }
        }
        closedir(dir);
        std::sort(listing.songs.begin(), listing.songs.end());
        return listing;
    }

    void store(const std::string &below, const std::vector<std::string> &songs) {
        const std::string name = playlist_gen_name(below, rootName_);
        const int rc = playlist_gen_store(playlists_, dev_, name, playlist_gen_text(below, songs));
        if (rc == 0) {
            std::printf("playlist_gen: wrote %s.m3u (songs: %zu)\n", orv_drive_shown(name).c_str(), songs.size());
            return;
        }
        ++failed_;
        std::printf("playlist_gen: %s.m3u not written: %s\n", orv_drive_shown(name).c_str(),
                    orv_drive_refused(rc) ? orv_drive_refusal(rc) : std::strerror(-rc));
    }

    int playlists_;
    dev_t dev_;
    std::string rootName_;
    playlist_gen_limits limits_;
    std::vector<Folder> stack_;
    std::size_t entries_ = 0;
    bool spent_ = false;
    int failed_ = 0;
};

} // namespace

int playlist_gen_run(int root_fd, std::string_view root_name, const playlist_gen_limits &limits) {
    struct stat root {};
    orv::UniqueFd start(fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
    if (start.get() < 0 || fstat(start.get(), &root) != 0 || !S_ISDIR(root.st_mode)) {
        std::printf("playlist_gen: the drive's root is no open folder\n");
        return 2;
    }
    // Made when missing; a link, a file or another file system at its name is refused.
    if (mkdirat(start.get(), PLAYLIST_GEN_FOLDER, 0775) != 0 && errno != EEXIST) {
        std::printf("playlist_gen: %s cannot be made: %s\n", PLAYLIST_GEN_FOLDER, std::strerror(errno));
        return 2;
    }
    const orv::UniqueFd playlists(orv_walk_open_folder(start.get(), PLAYLIST_GEN_FOLDER, root.st_dev));
    if (playlists.get() < 0) {
        std::printf("playlist_gen: %s is refused: %s\n", PLAYLIST_GEN_FOLDER, orv_drive_refusal(playlists.get()));
        return 2;
    }
    Run run(playlists.get(), root.st_dev, root_name, limits);
    const int failed = run.walk(std::move(start));
    // The renames are on the medium before the unit says the playlists are done.
    if (fsync(playlists.get()) != 0) {
        std::printf("playlist_gen: %s cannot be synced: %s\n", PLAYLIST_GEN_FOLDER, std::strerror(errno));
        return 1;
    }
    return failed == 0 ? 0 : 1;
}
