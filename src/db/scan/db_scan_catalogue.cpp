// Cataloguing one file of a drive as a song, a playlist or a video.
#include "db/scan/db_scan.h"
#include "db/scan/db_scan_internal.h"

#include "db/cnt/cnt_id3.h"
#include "db/cnt/cnt_m3u.h"
#include "db/cnt/cnt_names.h"
#include "db/cnt/cnt_song_check.h"
#include "db/cnt/cnt_song_new.h"
#include "db/cnt/cnt_taglib.h"
#include "db/cnt/cnt_walk.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/records/db_writers.h"
#include "db/scan/db_old_song_ids.h"

#include <strings.h>
#include <cstring>

namespace {

bool isMp3(const char *path) {
    const char *dot = std::strrchr(path, '.');
    return dot != nullptr && strcasecmp(dot, ".mp3") == 0;
}

// An empty file has no tags to read, yet it must be listed so that it shows as a bad song.
int addEmptySong(DbSetupStmts *dss, const DbDevRec *dr, const char *filepath, u32 m_time, u32 song_id,
                 bool modified) {
    DbSongRec *song = cnt_new_song_rec(song_id, dr->deviceID, filepath, m_time);
    if (song == nullptr) return -1;
    cnt_check_song_rec(song, 0);
    const int result = db_run_add_ddb_song_stmt(dss->ddb_con, dss->song_insert_stmt, dss->song_modified_stmt,
                                                dr->device_root, dr->root_folder, song, modified, 1);
    db_free_song_rec(song);
    return result;
}

bool catalogueSong(DbSetupStmts *dss, const DbDevRec *dr, const char *filepath, u64 file_size, u32 m_time,
                   bool modified) {
    u32 local = db_get_id_on_device(dss->ids.song_id);
    // A song the drive database lost takes back the id the queue, the set lists and the
    // playlists still name it by.
    const u32 old = modified || dss->old_ids == nullptr
                        ? 0
                        : dss->old_ids->oldId(db_mark_relative_path(filepath, dr->device_root));
    const bool reused = old != 0 && !db_scan_detail::idTaken(dss->ddb_con, "Songs", "songid", old);
    if (reused) local = old;
    // The counter went past the top of its range, or took the lowest free ids and met a taken
    // one: it goes on from the next free id.
    if (!modified && !reused &&
        (local == 0 || db_scan_detail::idTaken(dss->ddb_con, "Songs", "songid", local))) {
        local = db_scan_detail::nextFreeId(dss->ddb_con, "Songs", "songid", db_scan_detail::kMaxSongId);
        if (local == 0) {
            printf("DB: no free song id left on the drive: %s is not added\n", filepath);
            ++dss->failed_stores;
            return false;
        }
        dss->ids.song_id = db_make_unique_id(local, dr->deviceID);
    }
    int result;
    // A file too large for the tag reader, or whose container nests or repeats past what the
    // reader can take, is listed as a bad song, so that the user sees why it cannot be played,
    // instead of being left out without a word.
    const char *refusal = nullptr;
    if (std::strlen(filepath) > DB_DRIVE_PATH_MAX_BYTES) {
        // Nothing can open the file by its path: only its row is written, to show why.
        refusal = DB_LONG_PATH_TEXT;
        printf("DB: bad song %s: %s\n", db_shown_path(filepath).c_str(), refusal);
    } else if (!isMp3(filepath) && file_size > CNT_TAGLIB_MAX_FILE_SIZE) {
        refusal = "File larger than 1.8 GB";
    } else if (file_size != 0) {
        const CntWalk walked = cnt_walk_song_file(filepath, cnt_format_of(filepath));
        // Tags too large to read leave a song that plays: the reader lists it by its name.
        if (walked != CntWalk::ok && walked != CntWalk::too_large) {
            refusal = cnt_walk_text(walked);
            printf("DB: bad song %s: %s\n", filepath, refusal);
        }
    }
    if (file_size == 0 || refusal != nullptr)
        result = addEmptySong(dss, dr, filepath, m_time, local, modified);
    else if (isMp3(filepath))
        result = cnt_add_id3_song_rec(dss->ddb_con, dss->song_insert_stmt, dss->song_modified_stmt, dr, filepath,
                                      file_size, m_time, local, modified);
    else
        result = cnt_add_tag_song_rec(dss->ddb_con, dss->song_insert_stmt, dss->song_modified_stmt, dr, filepath,
                                      file_size, m_time, local, modified);
    if (result == DBRC_DB_ERROR) ++dss->failed_stores;
    if (result < 0) return false;
    if (refusal != nullptr) {
        const DbSqlText bad(sqlite3_mprintf("UPDATE Songs SET is_bad=1, error_text='%q' WHERE file_path='%q';",
                                            refusal, db_mark_relative_path(filepath, dr->device_root)));
        db_run_query_on_con(dss->ddb_con, bad.get(), dr->device_root, false);
    }
    dss->added_song_id = local;
    // An update of a listed row takes no new id, nor does a song given its old one back.
    if (result == 0 && !reused) dss->ids.song_id = db_make_unique_id(local + 1, dr->deviceID);
    return true;
}

bool cataloguePlaylist(DbSetupStmts *dss, const DbDevRec *dr, const char *filepath) {
    // Playlist ids are 16-bit: once they ran out, no new one is taken over an old one.
    if (dss->ids.plist_id == 0) return false;
    const DbText title(cnt_alloc_file_name(filepath));
    const DbSqlText count(sqlite3_mprintf("SELECT COUNT(*) FROM Playlists WHERE title = %Q;", title.get()));
    u32 listed = 0;
    db_read_u32_on_con(dss->ddb_con, count.get(), &listed);
    if (listed > 0) {
        const DbSqlText remove(sqlite3_mprintf("DELETE FROM Playlists WHERE file_path='%q';",
                                               db_mark_relative_path(filepath, dr->device_root)));
        db_run_query_on_con(dss->ddb_con, remove.get(), dr->device_root, false);
    }
    if (cnt_add_m3u_plist_rec(dss->ddb_con, dr->device_root, filepath, dss->ids.plist_id) != 1) return false;
    dss->ids.plist_id = static_cast<u16>(dss->ids.plist_id + 1);
    return true;
}

bool catalogueVideo(DbSetupStmts *dss, const DbDevRec *dr, const char *filepath, u32 m_time) {
    if (dss->ids.video_id == 0) return false; // 16-bit ids ran out
    const char *relative = db_mark_relative_path(filepath, dr->device_root);
    const DbSqlText count(sqlite3_mprintf("SELECT COUNT(*) FROM Videos WHERE file_path = %Q;", relative));
    u32 listed = 0;
    db_read_u32_on_con(dss->ddb_con, count.get(), &listed);
    if (listed > 0) {
        const DbSqlText remove(sqlite3_mprintf("DELETE FROM Videos WHERE file_path='%q';", relative));
        db_run_query_on_con(dss->ddb_con, remove.get(), dr->device_root, false);
    }
    if (db_add_ddb_video_rec(dss->ddb_con, dr->device_root, filepath, m_time, dss->ids.video_id) != DBRC_OK)
        return false;
    dss->ids.video_id = static_cast<u16>(dss->ids.video_id + 1);
    return true;
}

} // namespace

bool db_catalogue_file(DbSetupStmts *dss, const DbDevRec *dr, const char *filepath, u64 file_size, u32 m_time,
                       bool modified) {
    if (dss == nullptr || dr == nullptr || filepath == nullptr) return false;
    switch (db_get_storage_type(filepath)) {
    case DB_FILE_TYPE_SONG:
        return catalogueSong(dss, dr, filepath, file_size, m_time, modified);
    case DB_FILE_TYPE_PLAYLIST:
        return cataloguePlaylist(dss, dr, filepath);
    case DB_FILE_TYPE_VIDEO:
        return catalogueVideo(dss, dr, filepath, m_time);
    case DB_FILE_TYPE_ALBUM_ART:
    case DB_FILE_TYPE_UNKNOWN:
        break;
    }
    return false;
}
