// The hash list a computer prepares for a drive: each listed file takes over the analysis files
// of its hash, so the unit need not analyse what the computer already has.
#include "db/analysis/db_analysis.h"
#include "db/analysis/db_hash_list.h"

#include "db/db_drive_paths.h"
#include "db/db_handles.h"
#include "db/db_ids.h"
#include "db/db_lookup.h"
#include "db/db_paths.h"
#include "db/scan/db_bad_songs.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Longer lines are no line of the list: a path holds at most PATH_MAX bytes.
constexpr std::size_t kMaxLine = 8192;

struct SaDestroy {
    void operator()(songanalysis_struct *sa) const { songanalysis_destroy(sa); }
};

void importLine(const DbHashListEntry &line, u32 dev_id, const std::string &root, const char *dev_root,
                const char *ddb, songanalysis_struct *sa) {
    const std::string file = root + line.path;
    struct stat st {};
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<u64>(st.st_size) != line.size)
        return;
    const u32 local = db_get_song_id(ddb, dev_root, file.c_str(), true);
    if (local == 0) return;
    const u32 song = db_make_unique_id(local, dev_id);
    if (line.failed) {
        db_mark_song_bad(song, "Tarvelo analysis failed");
    } else {
        db_apply_analysis_files(sa, song, line.hash.c_str(), root.c_str());
    }
}

} // namespace

void db_analysis_process_hash_helper(u32 dev_id) {
    const DbText rootText(db_alloc_root_folder(dev_id, nullptr));
    if (!rootText) return;
    const std::string root = rootText.get();
    const std::string list = root + "/" + DB_DDB_FOLDER + "/" + DB_HASH_LIST_FILE;
    std::ifstream in(list, std::ios::binary);
    if (!in) return;
    std::string line;
    // Only a list that says what it is, with its line end, is read (and deleted).
    if (!std::getline(in, line) || in.eof()) return;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line != DB_HASH_LIST_HEADER) return;

    const std::unique_ptr<songanalysis_struct, SaDestroy> sa(
        songanalysis_new(SONGANALYSIS_QUALITY_LOW, SONGANALYSIS_MODE_ONLINE, 1, 0, 0));
    const DbText ddb(db_alloc_ddb_path(root.c_str()));
    const DbText devRoot(db_alloc_dev_root(dev_id));
    // Without the means to import, the list stays for the next time.
    if (!sa || !ddb) return;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        DbHashListEntry entry;
        if (line.empty() || line.size() > kMaxLine || !db_hash_list_entry(line, &entry)) continue;
        importLine(entry, dev_id, root, devRoot ? devRoot.get() : root.c_str(), ddb.get(), sa.get());
    }
    in.close();
    if (unlink(list.c_str()) != 0 && errno != ENOENT) std::perror("unlink");
}
