// Playlist export of the play queue, its overwrite question, session recordings and the video
// link.
#include "db/cnt/cnt_m3u.h"
#include "db/cnt/cnt_session.h"
#include "db/connect/db_connection.h"
#include "db/drives/db_devices.h"
#include "db/drives/db_drive_fs.h"
#include "db/drives/db_drive_paths.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_lookup.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/queue/db_rbox.h"
#include "db/records/db_records.h"
#include "db/records/db_settings.h"
#include "db/records/db_writers.h"
#include "db/thread/db_thread_internal.h"
#include "platform/appdirs.h"
#include "sys/msg/msgvocab.h"
#include "sys/msg/popupids.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kPlaylistFolder = "/Quilo4_Playlists/";

std::string relativePlaylistPath(const char *name) {
    return std::string(kPlaylistFolder) + name + ".m3u";
}

// Returns: true when nothing but a regular file (or nothing) is at path.
bool freeForPlaylist(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

// Returns: the count of the drive database's rows that query (with %Q for text) finds.
u32 countOnDrive(u32 dev_id, const char *query_format, const char *text) {
    const DbText ddb(db_get_ddb_path(dev_id, nullptr));
    if (ddb == nullptr) return 0;
    const DbSqlText query(sqlite3_mprintf(query_format, text));
    u32 count = 0;
    return db_read_u32(ddb.get(), query.get(), &count) == DBRC_OK ? count : 0;
}

// Writes pr's file, then adds pr (with its drive-local id) to the drive on con and globally to
// the local database. The file goes first: a list that could not be written leaves no rows that
// would later ask to overwrite it; a list the databases refuse leaves neither its file nor its
// drive row. Returns: the first failure.
dbRtnCode storePlaylist(sqlite3 *con, u32 dev_id, const std::string &root, const std::string &mount_point,
                        DbPlaylistRec *pr, const std::string &relative) {
    const u32 local_id = db_get_next_id(con, "id", "Playlists");
    if (local_id == 0) return DBRC_DB_ERROR;
    dbRtnCode result = cnt_create_m3u_playlist(pr);
    if (result != DBRC_OK) return result;
    pr->plID = local_id;
    result = db_add_ddb_plist_rec(con, mount_point.c_str(), pr, true);
    if (result == DBRC_OK) {
        pr->plID = (dev_id << 22) | local_id;
        if (db_add_ldb_plist_rec(pr, nullptr) != 0 && db_add_ldb_plist_rec(pr, nullptr) != 0) {
            result = DBRC_DB_ERROR;
            const DbSqlText drop(sqlite3_mprintf("DELETE FROM Playlists WHERE id=%u;", local_id));
            db_run_query_on_con(con, drop.get(), mount_point.c_str(), false);
        }
    }
    if (result != DBRC_OK) {
        // By its name inside the playlist folder, opened from the drive's root as it was checked:
        // a folder swapped for a link meanwhile loses nothing off the drive.
        db_drive_unlink(root.c_str(), pr->filepath);
        return result;
    }
    dbPopup(POPUP_ID_PLAYLIST_SAVED, relative.c_str());
    return DBRC_OK;
}

// The user waits for an export's answer (the interface shows its busy icon until one comes): a
// playlist that was not saved, for whatever reason of the drive's or its databases', is reported
// as the drive's failure. Returns: result.
dbRtnCode reportExport(dbRtnCode result, u32 dev_id) {
    if (result != DBRC_OK) {
        std::printf("DB: playlist export to drive %u failed (%d)\n", dev_id, static_cast<int>(result));
        dbPopup(POPUP_ID_FS_ERROR, dbDriveName(dev_id).c_str());
    }
    return result;
}

} // namespace

u32 db_plist_exists(u32 dev_id, const char *name) {
    return countOnDrive(dev_id, "SELECT COUNT(*) FROM Playlists WHERE title = %Q;", name);
}

u32 db_video_exists(u32 dev_id, const char *name) {
    return countOnDrive(dev_id, "SELECT COUNT(*) FROM Videos WHERE file_path = %Q;", name);
}

bool db_is_safe_plist_name(const char *name) {
    if (name == nullptr || name[0] == '\0' || name[0] == '.') return false;
    if (std::strstr(name, "..") != nullptr) return false;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c != '\0'; ++c)
        if (*c == '/' || *c < 0x20 || *c == 0x7F) return false;
    return true;
}

dbRtnCode db_export_playlist_to_file(u32 plist_id, u32 dev_id, const char *name, sqlite3 *con) {
    (void)plist_id; // the exported list is always the play queue
    if (!db_is_safe_plist_name(name)) return DBRC_BAD_QUERY;
    const std::string root = dbTextOf(db_alloc_root_folder(dev_id, nullptr));
    const std::string mount_point = dbTextOf(db_alloc_dev_root(dev_id));
    if (root.empty() || mount_point.empty()) return DBRC_DB_NOT_FOUND;
    const std::string relative = relativePlaylistPath(name);
    const std::string path = root + relative;
    if (!freeForPlaylist(path)) return DBRC_FILE_IO_ERROR;
    // The playlist folder must be a real folder on the drive, not a link that leads off it: the
    // list cannot be written, as on a drive without the folder.
    if (!db_drive_folder_ok(root.c_str(), orv_folder_of(path.c_str()).c_str())) {
        dbPopup(POPUP_ID_FS_ERROR, dbDriveName(dev_id).c_str());
        return DBRC_FILE_IO_ERROR;
    }

    DbPlaylistRec *pr = db_alloc_playlist_rec();
    if (pr == nullptr) return DBRC_MEM_ERROR;
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char stamp[32] = {};
    strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M", &local);
    pr->modified = strdup(stamp);
    pr->modified_u32 = static_cast<u32>(now);
    pr->filepath = strdup(path.c_str());
    pr->name = strdup(name);
    pr->deviceID = static_cast<u16>(dev_id);
    pr->list_length = db_get_rbox_as_songlist(&pr->songlist, &pr->devicelist);

    dbRtnCode result = DBRC_DB_NOT_FOUND;
    if (con != nullptr) {
        result = storePlaylist(con, dev_id, root, mount_point, pr, relative);
    } else {
        const DbText ddb(db_get_ddb_path(dev_id, nullptr));
        sqlite3 *own = nullptr;
        if (ddb != nullptr && db_open_connection(ddb.get(), &own) == DBRC_OK) {
            result = storePlaylist(own, dev_id, root, mount_point, pr, relative);
            db_close_connection(own);
        }
    }
    db_free_plist_rec(pr);
    return result;
}

dbRtnCode db_handle_dup_plist(const char *plist_name, u32 plist_id, u32 dev_id) {
    if (!db_is_safe_plist_name(plist_name)) return DBRC_BAD_QUERY;
    const std::string mount_point = dbTextOf(db_alloc_dev_root(dev_id));
    const DbText ddb(db_get_ddb_path(dev_id, nullptr));
    if (mount_point.empty() || ddb == nullptr) return DBRC_DB_NOT_FOUND;
    const std::string relative = relativePlaylistPath(plist_name);
    const std::string absolute = mount_point + relative;
    if (freeForPlaylist(absolute)) db_drive_unlink(mount_point.c_str(), absolute);
    const DbSqlText drop(sqlite3_mprintf("DELETE FROM Playlists WHERE file_path='%q';", relative.c_str()));
    db_run_query(ddb.get(), drop.get(), mount_point.c_str(), false);
    sqlite3 *con = nullptr;
    if (db_open_connection(ddb.get(), &con) != DBRC_OK) return DBRC_DB_NOT_FOUND;
    dbRtnCode result = db_attach_local_db(con, mount_point.c_str());
    if (result == DBRC_OK) {
        const DbSqlText batch(sqlite3_mprintf("BEGIN;\nDELETE FROM ldb.ListSongs WHERE plistid = \n\t(SELECT "
                                              "id FROM ldb.Playlists WHERE file_path = %Q); "
                                              "\nDELETE FROM ldb.Playlists WHERE file_path = %Q; \nCOMMIT;",
                                              absolute.c_str(), absolute.c_str()));
        char *error = nullptr;
        if (sqlite3_exec(con, batch.get(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::printf("Error: %s\n", error != nullptr ? error : "");
            sqlite3_exec(con, "ROLLBACK;", nullptr, nullptr, nullptr);
            result = DBRC_DB_ERROR;
        }
        sqlite3_free(error);
    }
    if (result == DBRC_OK) result = db_export_playlist_to_file(plist_id, dev_id, plist_name, con);
    db_close_connection(con);
    return result;
}

void dbHandleExportCmd(u16 dev_id, u32 plist_id, char *name) {
    DbThreadState &st = dbState();
    if (name != nullptr && dev_id != 0) {
        if (!db_is_safe_plist_name(name)) {
            std::printf("DB: playlist name refused for export\n");
        } else if (db_plist_exists(dev_id, name)) {
            // A second export while the question is open replaces the first one's name.
            st.stored_plist_id = plist_id;
            st.stored_dev_id = dev_id;
            st.stored_plist_name = name;
            st.stored_plist_pending = true;
            dbPopup(POPUP_ID_OVERWRITE_CONFIRM, nullptr);
        } else {
            reportExport(db_export_playlist_to_file(plist_id, dev_id, name, nullptr), dev_id);
        }
    }
    std::free(name);
}

// A response goes to every module that asks questions: its text is not ours to free.
void db_handle_popup_response(u16 pop_up_id, u8 hl_row, u32 /*data_id*/, char * /*params*/) {
    DbThreadState &st = dbState();
    if (pop_up_id == POPUP_ID_OVERWRITE_CONFIRM) {
        if (hl_row == 0 && st.stored_plist_pending) {
            const char *name = st.stored_plist_name.c_str();
            const dbRtnCode result =
                db_plist_exists(st.stored_dev_id, name)
                    ? db_handle_dup_plist(name, st.stored_plist_id, st.stored_dev_id)
                    : db_export_playlist_to_file(st.stored_plist_id, st.stored_dev_id, name, nullptr);
            reportExport(result, st.stored_dev_id);
        }
        st.stored_plist_name.clear();
        st.stored_plist_id = 0;
        st.stored_dev_id = 0;
        st.stored_plist_pending = false;
    } else if (pop_up_id == POPUP_ID_EJECT_WHILE_PLAYING && hl_row == 1) {
        dbSetPending(0);
    }
}

dbRtnCode db_store_session_rec(const char *name, u32 dev_id) {
    if (name == nullptr) return DBRC_DB_ERROR;
    // Nothing is written to a drive the library has let go (pulled while it recorded).
    if (DbDevRec *dr = db_get_ldb_dev_rec(dev_id); dr == nullptr || dr->status == DB_DS_NOT_CONNECTED ||
                                                   dr->status == DB_DS_DEVICE_CLEARED) {
        db_free_dev_rec(dr);
        std::printf("DB: the session %s is not recorded: drive %u is no longer connected\n", name, dev_id);
        return DBRC_DB_ERROR;
    } else {
        db_free_dev_rec(dr);
    }
    const char *slash = std::strrchr(name, '/');
    const u32 local_id = db_add_ddb_session_rec(slash != nullptr ? slash + 1 : name, dev_id);
    if (local_id == 0) return DBRC_DB_ERROR;
    const int result = db_add_ldb_session_rec(local_id, dev_id);
    db_update_free_space(dev_id);
    return static_cast<dbRtnCode>(result);
}

dbRtnCode db_delete_session_rec(u32 ldb_song_id) {
    const u32 dev_id = ldb_song_id >> 22;
    const u32 local_id = ldb_song_id & 0x3FFFFF;
    const DbText ddb(db_get_ddb_path(dev_id, nullptr));
    const std::string root = dbTextOf(db_alloc_root_folder(dev_id, nullptr));
    const std::string mount_point = dbTextOf(db_alloc_dev_root(dev_id));
    if (ddb == nullptr || root.empty()) return DBRC_DB_NOT_FOUND;
    const DbSqlText query(sqlite3_mprintf("SELECT file_path FROM Songs WHERE songid=%u;", local_id));
    const DbText relative(db_read_and_alloc_string(ddb.get(), query.get(), nullptr));
    // The drive's text names the file: only a regular file on the drive, reached through real
    // folders, is deleted.
    if (relative != nullptr && db_drive_is_file(root.c_str(), relative.get()))
        db_drive_unlink(root.c_str(), root + relative.get());
    sqlite3 *con = nullptr;
    if (db_open_connection(ddb.get(), &con) != DBRC_OK) return DBRC_DB_NOT_FOUND;
    dbRtnCode result = db_attach_local_db(con, mount_point.c_str());
    if (result == DBRC_OK) {
        const DbSqlText batch(sqlite3_mprintf("DELETE FROM Songs WHERE songid= %u; \nDELETE FROM ldb.Songs "
                                              "WHERE songid= %u; \nDELETE FROM ldb.RBox "
                                              "WHERE songid= %u; \n",
                                              local_id, ldb_song_id, ldb_song_id));
        result = db_run_query_on_con(con, batch.get(), mount_point.c_str(), false);
    }
    db_close_connection(con);
    dbSendRefresh(REFRESH_LIST);
    return result;
}

u32 db_get_num_sessions_with_prefix(const char *title) {
    // One phrase, prefix-matched: the title's words may not act as query operators.
    std::string phrase = "\"";
    for (const char *c = title != nullptr ? title : ""; *c != '\0'; ++c) phrase += *c == '"' ? ' ' : *c;
    phrase += "*\"";
    const DbSqlText query(
        sqlite3_mprintf("SELECT COUNT(*) FROM SongSearch WHERE title MATCH %Q;", phrase.c_str()));
    u32 count = 0;
    db_read_u32(db_get_ldb_path().c_str(), query.get(), &count);
    return count;
}

int db_set_movie_path(u32 video_id) {
    const DbSqlText query(sqlite3_mprintf("SELECT file_path FROM Videos WHERE id = %u LIMIT 1;", video_id));
    const DbText relative(db_read_and_alloc_string(db_get_ldb_path().c_str(), query.get(), nullptr));
    const std::string root = dbTextOf(db_alloc_dev_root(video_id >> 22));
    if (relative == nullptr || root.empty()) return -1;
    // The player reads what the link names: a regular file on the drive, never a link off it.
    if (!db_drive_is_file(root.c_str(), relative.get())) {
        std::printf("DB: video %u names no file on its drive\n", video_id);
        return -1;
    }
    const std::string target = root + relative.get();
    const std::string link = platform_app_dir() + "/video_link.slink";
    if (symlink(target.c_str(), link.c_str()) == 0) return 0;
    if (errno != EEXIST) return -1;
    unlink(link.c_str());
    sync();
    return symlink(target.c_str(), link.c_str()) == 0 ? 0 : -1;
}
