// The hash list a computer prepares for a drive: each listed file takes over the analysis files
// of its hash, so the unit need not analyse what the computer already has.
#include "db/analysis/db_analysis.h"
#include "db/analysis/db_hash_list.h"

#include "db/drives/db_drive_fs.h"
#include "db/drives/db_drive_paths.h"
#include "db/connect/db_handles.h"
#include "db/connect/db_open_con.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_lookup.h"
#include "db/drives/db_paths.h"
#include "db/scan/db_bad_songs.h"
#include "orvsys/driveopen.h"

#include <cerrno>
#include <fcntl.h>
#include <ext/stdio_filebuf.h>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <unistd.h>

namespace {

// Longer lines are no line of the list: a path holds at most PATH_MAX bytes.
constexpr std::size_t kMaxLine = 8192;
// A list of 50,000 songs, the most a walk adds, is a few MB.
constexpr off_t kMaxListBytes = 64 << 20;
// A drive holds fewer songs than this: lines past it name no song of the drive.
constexpr std::size_t kMaxListLines = 65536;

struct SaDestroy {
    void operator()(songanalysis_struct *sa) const { songanalysis_destroy(sa); }
};

// What an import has taken up: a song and hash listed again (a list of the same line thousands
// of times) would reload the same analysis files each time, and a hash listed for many songs
// would check its files' checksums, or fail to, each time.
struct Taken {
    std::set<std::pair<u32, std::string>> pairs;             // song, hash
    std::unordered_set<std::string> lines;                  // path and hash of the lines that took them
    std::unordered_map<std::string, DbAnalysisFiles> hashes; // what the first take-over of a hash found
};

std::string lineKey(const DbHashListEntry &line) {
    return line.path + '\t' + line.hash;
}

void importLine(const DbHashListEntry &line, u32 dev_id, const std::string &root, const char *dev_root,
                sqlite3 *ddb_con, songanalysis_struct *sa, Taken &taken) {
    // Known again without a look at the drive.
    if (taken.lines.contains(lineKey(line))) return;
    const std::string file = root + line.path;
    struct stat st {};
    // A regular file on the drive, reached through real folders only.
    if (!db_drive_is_file(root.c_str(), line.path.c_str(), &st) || static_cast<u64>(st.st_size) != line.size)
        return;
    const u32 local = db_get_exact_song_id_on_con(ddb_con, dev_root, file.c_str());
    if (local == 0) return;
    const u32 song = db_make_unique_id(local, dev_id);
    if (!taken.pairs.emplace(song, line.hash).second) return;
    taken.lines.insert(lineKey(line));
    if (line.failed) {
        db_mark_song_bad(song, "Tarvelo analysis failed");
        return;
    }
    // Files a first take-over did not find, or refused and deleted, are not looked at again.
    const auto known = taken.hashes.find(line.hash);
    const bool seen = known != taken.hashes.end();
    if (seen && (known->second == DbAnalysisFiles::none || known->second == DbAnalysisFiles::broken)) return;
    const DbAnalysisFiles found = db_take_over_analysis_files(sa, song, line.hash.c_str(), root.c_str(), seen);
    // A song whose file could not be read judged nothing of the files.
    if (!seen && found != DbAnalysisFiles::unjudged) taken.hashes.emplace(line.hash, found);
}

// How a line read ended.
enum class LineEnd { none, newline, file_end }; // none: no line was left

// Reads the next line into `line` (without its "\n"), keeping at most max + 1 bytes of it: a
// longer line is read to its end and comes back longer than max, its rest dropped.
LineEnd readLine(std::streambuf &in, std::string &line, std::size_t max) {
    line.clear();
    int c = in.sbumpc();
    if (c == std::char_traits<char>::eof()) return LineEnd::none;
    for (; c != '\n'; c = in.sbumpc()) {
        if (c == std::char_traits<char>::eof()) return LineEnd::file_end;
        if (line.size() <= max) line.push_back(static_cast<char>(c));
    }
    return LineEnd::newline;
}

bool stopped(const std::atomic<bool> *flag) {
    return flag != nullptr && flag->load(std::memory_order_relaxed);
}

} // namespace

void db_analysis_process_hash_helper(u32 dev_id, const std::atomic<bool> *p_shutdown,
                                     const std::atomic<bool> *unload_flag) {
    const DbText rootText(db_alloc_root_folder(dev_id, nullptr));
    if (!rootText) return;
    const std::string root = rootText.get();
    const std::string list = root + "/" + DB_DDB_FOLDER + "/" + DB_HASH_LIST_FILE;
    // Only a regular file on the drive is read (a pipe would hold the set-up, a device never
    // end), and only one of a list's size.
    const int fd = orv_drive_open_file(root.c_str(), list.c_str(), O_RDONLY);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size > kMaxListBytes) {
        if (st.st_size > kMaxListBytes) std::printf("DB: %s is too large to be a hash list\n", list.c_str());
        close(fd);
        return;
    }
    __gnu_cxx::stdio_filebuf<char> file(fd, std::ios::in | std::ios::binary);
    std::string line;
    // Only a list that says what it is, with its line end, is read (and deleted).
    if (readLine(file, line, kMaxLine) != LineEnd::newline) return;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line != DB_HASH_LIST_HEADER) return;

    const std::unique_ptr<songanalysis_struct, SaDestroy> sa(
        songanalysis_new(SONGANALYSIS_QUALITY_LOW, SONGANALYSIS_MODE_ONLINE, 1, 0, 0));
    const DbText ddb(db_alloc_ddb_path(root.c_str()));
    const DbText devRoot(db_alloc_dev_root(dev_id));
    // Without the means to import, the list stays for the next time.
    if (!sa || !ddb) return;
    const DbOpenCon con(ddb.get());
    if (con.result() != DBRC_OK) return;
    Taken taken;
    for (std::size_t lines = 0; readLine(file, line, kMaxLine) != LineEnd::none; ++lines) {
        // Stopped, the list stays: what it gave so far is kept, and the rest comes next time.
        if (stopped(p_shutdown) || stopped(unload_flag)) return;
        if (lines == kMaxListLines) {
            std::printf("DB: %s lists more songs than a drive holds; the rest is not read\n", list.c_str());
            break;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        DbHashListEntry entry;
        if (line.empty() || line.size() > kMaxLine || !db_hash_list_entry(line, &entry)) continue;
        importLine(entry, dev_id, root, devRoot ? devRoot.get() : root.c_str(), con.get(), sa.get(), taken);
    }
    if (const int rc = db_drive_unlink(root.c_str(), list); rc != 0 && rc != -ENOENT) {
        errno = -rc;
        std::perror("unlink");
    }
}
