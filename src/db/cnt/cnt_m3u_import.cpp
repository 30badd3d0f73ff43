// Reading an M3U playlist into the record's song list.
#include "db/cnt/cnt_m3u.h"
#include "db/cnt/cnt_m3u_lines.h"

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
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::string canonical(const std::string &path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string folderOf(const char *path) {
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr) return ".";
    if (slash == path) return "/";
    return std::string(path, static_cast<std::size_t>(slash - path));
}

// Returns: the part of resolved below mount ("/…"), or empty when resolved is not below it.
std::string belowMount(const std::string &resolved, const std::string &mount) {
    if (mount == "/") return resolved;
    if (resolved.size() <= mount.size() || resolved.compare(0, mount.size(), mount) != 0 ||
        resolved[mount.size()] != '/')
        return {};
    return resolved.substr(mount.size());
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

// Tries base/path, then with path's leading folders dropped one by one, until one exists. A
// song the walk keeps lies at most DB_DRIVE_PATH_MAX_LEVELS levels below the mount point, so
// only the suffixes of at most that many levels are tried: the tries per line are bounded, and
// none builds or resolves a path longer than the line.
// Returns: the canonical path found, or empty.
std::string locate(const std::string &base, std::string_view path) {
    path.remove_prefix(lastLevels(path, DB_DRIVE_PATH_MAX_LEVELS));
    for (;;) {
        const std::string candidate = base + (path.front() == '/' ? "" : "/") + std::string(path);
        if (verbose) printf("CNT_M3U: \tTesting path %s...", shown(candidate).c_str());
        std::string found = canonical(candidate);
        if (!found.empty()) return found;
        if (verbose) printf("not found\n");
        const std::size_t slash = path.find('/');
        if (slash == std::string_view::npos || slash + 1 >= path.size()) return {};
        path.remove_prefix(slash + 1);
    }
}

void addEntry(sqlite3 *ddb_con, const std::string &mount, const std::string &folder, const CntM3uEntry &entry,
              DbPlaylistRec *playlist) {
    if (verbose) printf("CNT_M3U: Examining path: %s\n", shown(entry.path).c_str());
    if (entry.drive_letter) printf("\tSkipping Windows drive letter: %s\n", shown(entry.path).c_str());
    if (entry.kind == CntM3uKind::Skipped) return;
    if (entry.kind == CntM3uKind::Absolute) {
        if (verbose) printf("CNT_M3U: \tIs an absolute path\n");
    } else if (verbose) {
        printf("CNT_M3U: \tIs a relative path located at %s\n", folder.c_str());
    }
    const std::string found = locate(entry.kind == CntM3uKind::Absolute ? mount : folder, entry.path);
    if (found.empty()) return;
    // A link or ".." on the drive must not lead the look-up to files of another drive or the host.
    const std::string relative = belowMount(found, mount);
    if (relative.empty()) {
        if (verbose) printf("outside the drive at %s\n", found.c_str());
        return;
    }
    struct stat info {};
    if (stat(found.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        if (verbose) printf("non-file object at %s\n", found.c_str());
        return;
    }
    if (verbose) printf("found file at %s\n", found.c_str());
    const u32 song = db_get_song_id_on_con(ddb_con, "", relative.c_str());
    if (song == 0) {
        if (verbose)
            printf("CNT_M3U: playlist contains valid path to a song (or file) that is not in the database: %s\n",
                   found.c_str());
        return;
    }
    db_append_to_songlist(&playlist->songlist, &playlist->devicelist, &playlist->list_length,
                          db_make_unique_id(song, playlist->deviceID));
}

} // namespace

void cnt_import_m3u_playlist(sqlite3 *ddb_con, const char *mount_point, DbPlaylistRec *playlist) {
    if (playlist == nullptr) return;
    db_free_songlist(&playlist->songlist);
    std::free(playlist->devicelist);
    playlist->devicelist = nullptr;
    playlist->list_length = 0;
    if (playlist->filepath == nullptr || mount_point == nullptr) return;
    const std::string mount = canonical(mount_point);
    if (mount.empty()) return;
    const std::string folder = folderOf(playlist->filepath);
    std::string data, error;
    const ReadResult read = readPlaylist(playlist->filepath, &data, &error);
    if (read == ReadResult::NotOpened) return;
    if (read == ReadResult::Failed) {
        // Keep the whole lines read before the failure; the last one may be cut short.
        const std::size_t end = data.find_last_of("\r\n");
        data.resize(end == std::string::npos ? 0 : end + 1);
    }
    // No file the unit keeps has a path longer than a drive path: a longer line is a damaged or a
    // hostile one, and is not even copied.
    const CntM3uText text = cnt_m3u_split_lines(data, DB_DRIVE_PATH_MAX_BYTES);
    if (text.reinterpreted)
        fprintf(stderr, "Reinterpreting playlist %s as WINDOWS-1252 encoding.\n", playlist->filepath);
    auto longLine = text.long_lines.begin();
    for (std::size_t n = 0; n < text.lines.size(); ++n) {
        if (longLine != text.long_lines.end() && *longLine == n + 1) {
            fprintf(stderr, "Skipping line %zu of playlist %s: longer than a path on a drive (%zu bytes)\n", n + 1,
                    playlist->filepath, DB_DRIVE_PATH_MAX_BYTES);
            ++longLine;
            continue;
        }
        const CntM3uEntry entry = cnt_m3u_parse_entry(text.lines[n]);
        if (entry.kind != CntM3uKind::None) addEntry(ddb_con, mount, folder, entry, playlist);
    }
    if (read == ReadResult::Failed) {
        fprintf(stderr, "Error reading playlist %s: %s\n", playlist->filepath, error.c_str());
    } else if (!text.error.empty()) {
        fprintf(stderr, "Error reading playlist %s: %s\n", playlist->filepath, text.error.c_str());
    }
}
