// Playlist records of M3U files found on a drive.
#include "db/cnt/cnt_m3u.h"
#include "db/cnt/cnt_names.h"

#include "db/records/db_writers.h"
#include "orvsys/driveopen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

// Returns: through *info, the file's status as the import will open it (on a drive confined to
// it, a refusal printed); false when it cannot be opened so.
bool statAsOpened(const char *file_path, struct stat *info) {
    const int fd = orv_drive_open_path(file_path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool known = fstat(fd, info) == 0;
    close(fd);
    return known;
}

} // namespace

DbPlaylistRec *cnt_build_m3u_plist_rec(const char *file_path) {
    struct stat info {};
    if (file_path == nullptr || !statAsOpened(file_path, &info)) return nullptr;
    DbPlaylistRec *rec = db_alloc_playlist_rec();
    if (rec == nullptr) return nullptr;
    char stamp[32] = "";
    const time_t modified = info.st_mtime;
    struct tm local {};
    if (localtime_r(&modified, &local) != nullptr) strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M", &local);
    rec->filepath = db_alloc_rec_string(file_path);
    rec->name = cnt_alloc_file_name(file_path);
    rec->modified = db_alloc_rec_string(stamp);
    // The row keeps 32 bits; a time outside them would wrap into a misleading date.
    rec->modified_u32 = modified < 0 ? 0u : modified > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<u32>(modified);
    if (rec->filepath == nullptr || rec->name == nullptr || rec->modified == nullptr) {
        db_free_plist_rec(rec);
        return nullptr;
    }
    return rec;
}

int cnt_add_m3u_plist_rec(sqlite3 *ddb_con, const char *mount_point, const char *file_path, u32 playlist_id) {
    DbPlaylistRec *rec = cnt_build_m3u_plist_rec(file_path);
    if (rec == nullptr) return 0;
    rec->plID = playlist_id;
    const dbRtnCode result = db_add_ddb_plist_rec(ddb_con, mount_point, rec, false);
    if (result != DBRC_OK) printf("CNT_M3U: could not add playlist %s: %d\n", file_path, result);
    db_free_plist_rec(rec);
    return 1;
}
