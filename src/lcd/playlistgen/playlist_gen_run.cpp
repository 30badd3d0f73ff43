// The generator's walk: each folder listed whole (its playlist written) before the folders in it,
// in the order the folders list their entries, from folder descriptor to folder descriptor. A
// folder is read twice, once for its songs and once more, an entry at a time, for the folders to
// walk next: a listing of a million folders costs no more memory than one of ten.
#include "lcd/playlistgen/playlist_gen.h"

#include "orvsys/driveopen.h"
#include "orvsys/drivewalk.h"
#include "orvsys/uniquefd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {

// Returns: the key under which a playlist's name is taken in a run. Names that differ only in
// ASCII case are one file on FAT and exFAT, the drives' usual file systems. A 64-bit hash (FNV-1a)
// keeps a run's memory at 8 bytes a playlist, whatever its names' lengths.
std::uint64_t nameKey(std::string_view name) {
    std::uint64_t key = 0xcbf29ce484222325ULL;
    for (const char c : name) {
        key ^= static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
        key *= 0x100000001b3ULL;
    }
    return key;
}

// Returns: a listing of the folder open as fd (taken over), or null with fd closed.
DIR *openListing(orv::UniqueFd fd) {
    DIR *dir = fdopendir(fd.get());
    if (dir != nullptr) fd.release();
    return dir;
}

// A folder being walked: its listing, read an entry at a time for the folders in it.
struct Folder {
    DIR *dir;
    std::string below; // its path below the root, "" for the root
};

class Run {
  public:
    Run(int playlists, dev_t dev, std::string_view rootName, const playlist_gen_limits &limits)
        : playlists_(playlists), dev_(dev), rootName_(rootName), limits_(limits),
          deadline_(std::chrono::steady_clock::now() + limits.max_time) {}
    ~Run() {
        for (Folder &folder : stack_) closedir(folder.dir);
    }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    // Walks from the folder open as fd (taken over). Returns: the playlists not written.
    int walk(orv::UniqueFd fd) {
        visit(std::move(fd), "");
        while (!stack_.empty() && going()) {
            const dirent *entry = readdir(stack_.back().dir);
            if (entry == nullptr) {
                closedir(stack_.back().dir);
                stack_.pop_back();
                continue;
            }
            if (!counted()) break;
            const std::string_view name(entry->d_name);
            if (name == "." || name == ".." || playlist_gen_skips_folder(name) || !playlist_gen_plain(name))
                continue;
            const int parent = dirfd(stack_.back().dir);
            struct stat st {};
            if (fstatat(parent, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
            const std::string &above = stack_.back().below;
            std::string below = above.empty() ? std::string(name) : above + "/" + std::string(name);
            if (stack_.size() > limits_.max_depth) {
                std::printf("playlist_gen: left out %s, folders nested deeper than %zu\n",
                            orv_drive_shown(below).c_str(), limits_.max_depth);
                continue;
            }
            // Swapped for a link, or another file system mounted there, since it was listed.
            orv::UniqueFd sub(orv_walk_open_folder(parent, entry->d_name, dev_));
            if (sub.get() < 0) {
                std::printf("playlist_gen: %s is refused: %s\n", orv_drive_shown(below).c_str(),
                            orv_drive_refusal(sub.get()));
                continue;
            }
            visit(std::move(sub), std::move(below));
        }
        if (ended_ == End::Entries)
            std::printf("playlist_gen: stopped after %zu entries, more are left\n", limits_.max_entries);
        else if (ended_ == End::Time)
            std::printf("playlist_gen: stopped after %lld s, more are left\n",
                        static_cast<long long>(limits_.max_time.count()));
        else if (ended_ == End::Asked)
            std::printf("playlist_gen: stopped as asked, more are left\n");
        return failed_ + (ended_ == End::Time || ended_ == End::Asked ? 1 : 0);
    }

  private:
    enum class End { No, Entries, Time, Asked };

    // Returns: true while the run may go on; once its time is up or it was asked to stop, false.
    bool going() {
        if (ended_ == End::No && limits_.stop != nullptr && limits_.stop->load(std::memory_order_relaxed))
            ended_ = End::Asked;
        if (ended_ == End::No && std::chrono::steady_clock::now() >= deadline_) ended_ = End::Time;
        return ended_ == End::No;
    }

    // Counts an entry read. Returns: false once the entries are spent.
    bool counted() {
        if (++entries_ <= limits_.max_entries) return true;
        if (ended_ == End::No) ended_ = End::Entries;
        return false;
    }

    // Lists the folder open as fd (taken over) for its songs, writes its playlist, and makes it
    // the folder whose entries are walked next.
    void visit(orv::UniqueFd fd, std::string below) {
        DIR *dir = openListing(std::move(fd));
        if (dir == nullptr) {
            std::printf("playlist_gen: %s/ cannot be listed: %s\n", orv_drive_shown(below).c_str(),
                        std::strerror(errno));
            return;
        }
        std::vector<std::string> songs = listSongs(dir, below);
        // A run asked to stop, or out of time, writes nothing more.
        if (!songs.empty() && going()) store(below, songs);
        rewinddir(dir);
        stack_.push_back({dir, std::move(below)});
    }

    // Returns: the songs of the folder listed by dir (sorted byte by byte, the first max_songs).
    std::vector<std::string> listSongs(DIR *dir, const std::string &below) {
        std::vector<std::string> songs;
        bool told = false;
        while (going()) {
            const dirent *entry = readdir(dir);
            if (entry == nullptr || !counted()) break;
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const bool folder = S_ISDIR(st.st_mode) && !playlist_gen_skips_folder(name);
            const bool song = S_ISREG(st.st_mode) && playlist_gen_is_song(name);
            if (!folder && !song) continue;
            // A line break in a name would split a playlist's line (or name) in two.
            if (!playlist_gen_plain(name)) {
                std::printf("playlist_gen: left out a name with control characters in %s/\n",
                            orv_drive_shown(below).c_str());
                continue;
            }
            if (!song) continue;
            if (songs.size() < limits_.max_songs) songs.emplace_back(name);
            else if (!told) {
                told = true;
                std::printf("playlist_gen: %s/ holds more than %zu songs, the first are listed\n",
                            orv_drive_shown(below).c_str(), limits_.max_songs);
            }
        }
        std::sort(songs.begin(), songs.end());
        return songs;
    }

    void store(const std::string &below, const std::vector<std::string> &songs) {
        const std::string name = playlist_gen_name(below, rootName_);
        // Another folder of this run took the name ("Music/House" and "Music_House" are both
        // "Music_House"): its playlist stays.
        if (!taken_.insert(nameKey(name)).second) {
            std::printf("playlist_gen: left out %s/, another folder's playlist is %s.m3u\n",
                        orv_drive_shown(below).c_str(), orv_drive_shown(name).c_str());
            return;
        }
        const int rc = playlist_gen_store(playlists_, dev_, name, below, songs);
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
    std::chrono::steady_clock::time_point deadline_;
    std::vector<Folder> stack_;
    std::unordered_set<std::uint64_t> taken_;
    std::size_t entries_ = 0;
    End ended_ = End::No;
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
    // The walk lists the root through a description of its own: the position of the descriptor
    // handed in (shared by its copies) stays the caller's.
    orv::UniqueFd own(openat(start.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (own.get() < 0) {
        std::printf("playlist_gen: the drive's root cannot be listed: %s\n", std::strerror(errno));
        return 2;
    }
    Run run(playlists.get(), root.st_dev, root_name, limits);
    const int failed = run.walk(std::move(own));
    // The renames are on the medium before the unit says the playlists are done.
    if (fsync(playlists.get()) != 0) {
        std::printf("playlist_gen: %s cannot be synced: %s\n", PLAYLIST_GEN_FOLDER, std::strerror(errno));
        return 1;
    }
    return failed == 0 ? 0 : 1;
}
