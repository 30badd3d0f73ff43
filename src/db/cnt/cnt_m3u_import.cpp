// Reading an M3U playlist into the record's song list.
#include "db/cnt/cnt_m3u.h"
#include "db/cnt/cnt_m3u_lines.h"
#include "db/cnt/cnt_m3u_locate.h"

#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_lookup.h"
#include "db/drives/db_paths.h"
#include "db/text/db_text_bound.h"
#include "orvsys/driveopen.h"
#include "sys/proc/verbose.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

enum class ReadResult { Read, NotOpened, Failed };

// Returns: Failed with the reason in error when the file was opened but cannot be read whole.
ReadResult readPlaylist(const char *path, std::string *data, std::string *error) {
    // A pipe in the list's place must not hold the scan; on a drive no link leads the read off it.
    const int fd = orv_drive_open_path(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return ReadResult::NotOpened;
    // One allocation: grown by appends, a playlist of megabytes is copied and faulted in again
    // and again.
    struct stat info {};
    if (fstat(fd, &info) == 0 && info.st_size > 0)
        data->reserve(std::min(static_cast<std::size_t>(info.st_size), CNT_M3U_MAX_BYTES));
    char chunk[16384];
    bool ok = true;
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = std::strerror(errno);
            ok = false;
            break;
        }
        if (got == 0) break;
        if (data->size() + static_cast<std::size_t>(got) > CNT_M3U_MAX_BYTES) {
            *error = "file too large";
            ok = false;
            break;
        }
        data->append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    return ok ? ReadResult::Read : ReadResult::Failed;
}

// A mount point as the drive's rows are made relative to it: without a closing "/".
std::string_view withoutClosingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// Returns: the folder of the playlist file below mount ("" for the mount point itself, "/A/B"),
// or nullopt when the file does not lie below mount.
std::optional<std::string> folderBelow(std::string_view file, std::string_view mount) {
    const std::string_view prefix = mount == "/" ? std::string_view() : mount;
    if (!file.starts_with(prefix) || file.size() <= prefix.size() || file[prefix.size()] != '/') return std::nullopt;
    const std::string_view below = file.substr(prefix.size());
    return std::string(below.substr(0, below.rfind('/')));
}

// A candidate path as a verbose line shows it: a playlist line may be megabytes long.
std::string shown(std::string_view path) {
    constexpr std::size_t kShownBytes = 160;
    return path.size() <= kShownBytes ? std::string(path) : db_cut_text(path, kShownBytes) + "...";
}

// Returns: where the suffix of path holding its last `levels` levels (non-empty parts between
// "/") begins: 0 when path has no more, else just after the "/" that ends the level before them.
std::size_t lastLevels(std::string_view path, std::size_t levels) {
    std::size_t total = 0;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) ++total;
        at = slash + 1;
    }
    std::size_t begin = 0;
    for (std::size_t drop = total > levels ? total - levels : 0; drop > 0;) {
        const std::size_t slash = path.find('/', begin);
        if (slash == std::string_view::npos) break;
        if (slash > begin) --drop;
        begin = slash + 1;
    }
    return begin;
}

// Returns: path without its first level (and the "/" before and after it); empty when no level
// would be left.
std::string_view withoutFirstLevel(std::string_view path) {
    const std::size_t first = path.find_first_not_of('/');
    if (first == std::string_view::npos) return {};
    const std::size_t slash = path.find('/', first);
    if (slash == std::string_view::npos) return {};
    path.remove_prefix(slash + 1);
    return path.find_first_not_of('/') == std::string_view::npos ? std::string_view() : path;
}

// One playlist's import: the drive it looks at, its folder there and the work it may do.
struct Import {
    sqlite3 *ddb_con;
    std::string_view mount;
    std::optional<std::string> folder; // below the mount point; none when the file lies elsewhere
    CntDriveLook &drive;
    CntM3uWork &work;
    DbPlaylistRec *playlist;
    bool printing = true; // the entry's lines are printed
    std::string rel;   // the path tried, its room kept from line to line
};

// Tries base/path, then with path's leading folders dropped one by one, until one is on the
// drive. A song the walk keeps lies at most DB_DRIVE_PATH_MAX_LEVELS levels below the mount
// point, so only the suffixes of at most that many levels are tried: the tries per line are
// bounded, and none builds a path longer than the line and its base.
// Returns: what stands at the first path that names something on the drive (the path in im.rel);
// Missing when none does, Unlooked when the steps ran out first.
CntDriveEntry locate(Import &im, std::string_view base, std::string_view path) {
    path.remove_prefix(lastLevels(path, DB_DRIVE_PATH_MAX_LEVELS));
    while (!path.empty()) {
        std::string &rel = im.rel;
        const bool folded = cnt_m3u_fold(base, path, &rel);
        if (im.printing && verbose) {
            const std::string tried = std::string(base) + (path.front() == '/' ? "" : "/") + std::string(path);
            printf("CNT_M3U: \tTesting path %s%s...", std::string(im.mount).c_str(), shown(tried).c_str());
        }
        const CntDriveEntry entry = folded ? im.drive.at(rel, &im.work.steps_left) : CntDriveEntry::Missing;
        if (entry == CntDriveEntry::File || entry == CntDriveEntry::Other) return entry;
        if (entry == CntDriveEntry::Unlooked) {
            if (im.printing && verbose) printf("not looked at\n");
            return entry;
        }
        if (im.printing && verbose)
            printf(entry == CntDriveEntry::Refused ? "not on the drive (a link or another file system on its way)\n"
                   : folded                        ? "not found\n"
                                                   : "above the drive's root\n");
        path = withoutFirstLevel(path);
    }
    return CntDriveEntry::Missing;
}

// Returns: false when the steps ran out before the entry was found or not.
bool addEntry(Import &im, const CntM3uEntry &entry) {
    if (im.printing && verbose) printf("CNT_M3U: Examining path: %s\n", shown(entry.path).c_str());
    if (im.printing && entry.drive_letter) printf("\tSkipping Windows drive letter: %s\n", shown(entry.path).c_str());
    if (entry.kind == CntM3uKind::Skipped) return true;
    if (entry.kind == CntM3uKind::Absolute) {
        if (im.printing && verbose) printf("CNT_M3U: \tIs an absolute path\n");
    } else {
        // A playlist off the drive has no folder on it for a relative line to start from.
        if (!im.folder) return true;
        if (im.printing && verbose)
            printf("CNT_M3U: \tIs a relative path located at %s%s\n", std::string(im.mount).c_str(),
                   shown(*im.folder).c_str());
    }
    const CntDriveEntry found = locate(im, entry.kind == CntM3uKind::Absolute ? std::string_view() : *im.folder, entry.path);
    if (found == CntDriveEntry::Unlooked) return false;
    if (found == CntDriveEntry::Missing) return true;
    const std::string full = std::string(im.mount) + im.rel;
    if (found != CntDriveEntry::File) {
        if (im.printing && verbose) printf("non-file object at %s\n", shown(full).c_str());
        return true;
    }
    if (im.printing && verbose) printf("found file at %s\n", shown(full).c_str());
    const u32 song = db_get_song_id_on_con(im.ddb_con, "", im.rel.c_str());
    if (song == 0) {
        if (im.printing && verbose)
            printf("CNT_M3U: playlist contains valid path to a song (or file) that is not in the database: %s\n",
                   shown(full).c_str());
        return true;
    }
    db_append_to_songlist(&im.playlist->songlist, &im.playlist->devicelist, &im.playlist->list_length,
                          db_make_unique_id(song, im.playlist->deviceID));
    return true;
}

bool stopSet(const std::atomic<bool> *flag) {
    return flag != nullptr && flag->load(std::memory_order_relaxed);
}

CntM3uEnd outOfSteps(const char *file, std::size_t line) {
    fprintf(stderr, "Stopped reading playlist %s at line %zu: the drive's playlists took all the work they may\n", file,
            line);
    return CntM3uEnd::OutOfSteps;
}

} // namespace

CntM3uEnd cnt_import_m3u_playlist(sqlite3 *ddb_con, const char *mount_point, DbPlaylistRec *playlist,
                                  CntM3uWork *work) {
    if (playlist == nullptr) return CntM3uEnd::Read;
    db_free_songlist(&playlist->songlist);
    std::free(playlist->devicelist);
    playlist->devicelist = nullptr;
    playlist->list_length = 0;
    if (playlist->filepath == nullptr || mount_point == nullptr) return CntM3uEnd::Read;
    CntM3uWork own;
    CntM3uWork &shared = work != nullptr ? *work : own;
    if (shared.steps_left == 0) return outOfSteps(playlist->filepath, 1);
    CntDriveLook drive(mount_point);
    if (!drive.ok()) return CntM3uEnd::Read;
    const std::string_view mount = withoutClosingSlashes(mount_point);
    std::string data, error;
    const ReadResult read = readPlaylist(playlist->filepath, &data, &error);
    if (read == ReadResult::NotOpened) return CntM3uEnd::Read;
    shared.steps_left -= std::min<u64>(shared.steps_left, (data.size() + 63) / 64);
    if (read == ReadResult::Failed) {
        // Keep the whole lines read before the failure; the last one may be cut short.
        const std::size_t end = data.find_last_of("\r\n");
        data.resize(end == std::string::npos ? 0 : end + 1);
    }
    // No file the unit keeps has a path longer than a drive path: a longer line is a damaged or a
    // hostile one, and is not even copied.
    const CntM3uText text = cnt_m3u_split_lines(data, DB_DRIVE_PATH_MAX_BYTES, CNT_M3U_MAX_LINES);
    data = std::string();
    if (text.reinterpreted)
        fprintf(stderr, "Reinterpreting playlist %s as WINDOWS-1252 encoding.\n", playlist->filepath);
    if (text.cut)
        fprintf(stderr, "Reading only the first %zu lines of playlist %s\n", CNT_M3U_MAX_LINES, playlist->filepath);
    Import im{ddb_con, mount, folderBelow(playlist->filepath, mount), drive, shared, playlist, true, {}};
    // Each entry prints a few lines, with -v a few per path tried: the first entries show how the
    // playlist is read, and the lines of a hundred thousand more would only fill the log.
    constexpr std::size_t kShownEntries = 100;
    std::size_t entries = 0;
    auto longLine = text.long_lines.begin();
    for (std::size_t n = 0; n < text.lines.size(); ++n) {
        if (stopSet(shared.shutdown) || stopSet(shared.unload)) return CntM3uEnd::Stopped;
        if (shared.steps_left == 0) return outOfSteps(playlist->filepath, n + 1);
        --shared.steps_left;
        if (longLine != text.long_lines.end() && *longLine == n + 1) {
            fprintf(stderr, "Skipping line %zu of playlist %s: longer than a path on a drive (%zu bytes)\n", n + 1,
                    playlist->filepath, DB_DRIVE_PATH_MAX_BYTES);
            ++longLine;
            continue;
        }
        const CntM3uEntry entry = cnt_m3u_parse_entry(text.lines[n]);
        if (entry.kind == CntM3uKind::None) continue;
        if (++entries == kShownEntries + 1) {
            im.printing = false;
            if (verbose) printf("CNT_M3U: the entries of %s after %zu are not shown\n", playlist->filepath, kShownEntries);
        }
        if (!addEntry(im, entry)) return outOfSteps(playlist->filepath, n + 1);
    }
    if (read == ReadResult::Failed) {
        fprintf(stderr, "Error reading playlist %s: %s\n", playlist->filepath, error.c_str());
    } else if (!text.error.empty()) {
        fprintf(stderr, "Error reading playlist %s: %s\n", playlist->filepath, text.error.c_str());
    }
    return CntM3uEnd::Read;
}
