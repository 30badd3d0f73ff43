/*
 * Imports a portable player's own music database into its drive database. cnt_index_ipod gets the
 * parsed database from cnt_open_ipod, which runs libgpod on a private copy, and checks the device
 * info. It then walks the tracks, storing changed ones with cnt_store_ipod_song and marking the
 * rest found, and flushes them. Only then does it walk the playlists, because cnt_store_ipod_plist
 * looks each member up by path among the stored songs. The next song and playlist ids live in
 * stmts->ids, read by the store functions and advanced by cnt_index_ipod after each store.
 */
#include "db/cnt/cnt_ipod.h"
#include "db/cnt/cnt_ipod_copy.h"
#include "db/cnt/cnt_song_check.h"
#include "db/cnt/cnt_song_new.h"
#include "db/cnt/cnt_tag_text.h"

#include "db/connect/db_batch.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_lookup.h"
#include "db/drives/db_paths.h"
#include "db/text/db_text_bound.h"
#include "db/records/db_writers.h"

#include <gpod/itdb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A null flag counts as not set, so callers may pass either or both as null.
bool stopped(const std::atomic<bool> *a, const std::atomic<bool> *b) {
    return (a != nullptr && a->load()) || (b != nullptr && b->load());
}

// The extension is taken from the last dot: ".mp3" and ".wav" match only in all-lower or all-upper
// case, while FLAC and AIF match in any case, so "x.Mp3" gives "AAC", as does a path without a
// dot.
const char *formatOf(const char *path) {
    const char *dot = path != nullptr ? std::strrchr(path, '.') : nullptr;
    if (dot == nullptr) return "AAC";
    if (std::strcmp(dot, ".mp3") == 0 || std::strcmp(dot, ".MP3") == 0) return "MP3";
    if (std::strcmp(dot, ".wav") == 0 || std::strcmp(dot, ".WAV") == 0) return "WAV";
    if (g_ascii_strcasecmp(dot, ".flac") == 0) return "FLAC";
    if (g_ascii_strcasecmp(dot, ".aif") == 0 || g_ascii_strcasecmp(dot, ".aiff") == 0) return "AIF";
    return "AAC";
}

// Out-of-range values saturate rather than wrap: -5 gives 0 and 5000000000 gives 4294967295.
u32 clampU32(gint64 value) {
    return value < 0 ? 0u : value > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<u32>(value);
}

u16 clampU16(gint64 value) {
    return value < 0 ? 0 : value > 0xFFFF ? 0xFFFF : static_cast<u16>(value);
}

} // namespace

// Trimmed text is cut by db_cut_text before the blank test, and a null or blank text is stored as
// CNT_UNKNOWN, never as an empty string.
char *cnt_copy_metadata(const char *text) {
    const std::string trimmed = db_cut_text(cnt_trimmed(text));
    return db_alloc_rec_string(trimmed.empty() ? CNT_UNKNOWN : trimmed.c_str());
}

// The later of the two stamps counts as the change, so a track added at 200 and modified at 100
// has changed at 200.
time_t cnt_get_ipod_song_mod_time(const _Itdb_Track *track) {
    if (track == nullptr) return 0;
    return track->time_added > track->time_modified ? track->time_added : track->time_modified;
}

time_t cnt_get_ipod_plist_mod_time(const _Itdb_Playlist *playlist) {
    return playlist != nullptr ? playlist->timestamp : 0;
}

const _Itdb_Track *cnt_store_ipod_artwork(const _Itdb_Track *track) {
    return track;
}

int cnt_get_ipod_album_art() {
    return 0;
}

bool cnt_find_ipod_control_dir(const char *mount_point) {
    return !cnt::ipod_control_folder(mount_point).empty();
}

// The player's path is converted to a file-system path in place, and a leading slash is added when
// missing, so "a/b.mp3" below "/mnt" becomes "/mnt/a/b.mp3".
char *cnt_alloc_ipod_song_path(const char *mount_point, const _Itdb_Track *track) {
    if (mount_point == nullptr || track == nullptr || track->ipod_path == nullptr) return nullptr;
    std::string converted = track->ipod_path;
    itdb_filename_ipod2fs(converted.data());
    const std::string relative = !converted.empty() && converted.front() == '/' ? converted : "/" + converted;
    // The player's database is data from a drive: a path that climbs out is no song of it.
    if (!db_is_contained_path(relative.c_str())) return nullptr;
    return db_alloc_rec_string((std::string(mount_point) + relative).c_str());
}

_Itdb_iTunesDB *cnt_open_ipod(const char *mount_point, const std::atomic<bool> *shutting_down,
                              const std::atomic<bool> *unload_requested) {
    if (mount_point == nullptr) return nullptr;
    // libgpod parses a copy: handed the player itself, it would open whatever stands there.
    cnt::IpodCopy copy;
    // A failed or cancelled copy gives null as well; cnt_index_ipod tells the two apart by reading
    // the flags again.
    if (copy.make(mount_point, shutting_down, unload_requested) != 0) return nullptr;
    GError *error = nullptr;
    Itdb_iTunesDB *itdb = itdb_parse(copy.folder().c_str(), &error);
    // Only whether a database came back matters; libgpod's error is dropped unprinted.
    g_clear_error(&error);
    if (itdb == nullptr) return nullptr;
    const Itdb_IpodInfo *info = itdb->device != nullptr ? itdb_device_get_ipod_info(itdb->device) : nullptr;
    if (info != nullptr) {
        printf("Detected %s generation Ipod %s\n", itdb_info_get_ipod_generation_string(info->ipod_generation),
               itdb_info_get_ipod_model_name_string(info->ipod_model));
        printf("Sys info: Model = %s, capacity = %f, music_dirs = %i\n",
               info->model_number != nullptr ? info->model_number : "", info->capacity,
               static_cast<int>(info->musicdirs));
    }
    printf(itdb->device != nullptr && itdb_device_supports_artwork(itdb->device) ? "Device Supports Cover Art\n"
                                                                                : "Device does not support Cover Art\n");
    return itdb;
}

// The song takes stmts->ids.song_id as it stands; this function does not advance it.
int cnt_store_ipod_song(DbSetupStmts *stmts, const DbDevRec *drive, const _Itdb_Track *track) {
    if (stmts == nullptr || drive == nullptr || track == nullptr) return -1;
    char *path = cnt_alloc_ipod_song_path(drive->device_root, track);
    if (path == nullptr) return -1;
    DbSongRec *song = cnt_new_song_rec(db_get_id_on_device(stmts->ids.song_id), drive->deviceID, path, 0);
    std::free(path);
    if (song == nullptr) return -1;
    song->title = cnt_copy_metadata(track->title);
    song->artist = cnt_copy_metadata(track->artist);
    song->album = cnt_copy_metadata(track->album);
    song->genre = cnt_copy_metadata(track->genre);
    song->comments = cnt_copy_metadata(track->comment);
    song->format = db_alloc_rec_string(formatOf(song->filepath));
    song->artpath = db_alloc_rec_string("");
    // A BPM of 0 leaves the record's own BPM fields untouched; any other value fills both the BPM
    // and the tapped BPM.
    if (track->BPM != 0) {
        song->bpm = song->tapped_bpm = static_cast<float>(track->BPM);
        song->bpm_type = BPM_NotAn_Tag;
    }
    song->playtime = clampU32(track->tracklen);
    song->trackNum = clampU16(track->track_nr);
    song->bitrate = clampU32(track->bitrate);
    song->year = clampU16(track->year);
    song->volumeAdj = static_cast<u8>(track->volume);
    song->m_time = clampU32(cnt_get_ipod_song_mod_time(track));
    const int result = db_run_add_ddb_song_stmt(stmts->ddb_con, stmts->song_insert_stmt, stmts->song_modified_stmt,
                                                drive->device_root, drive->root_folder, song, false, 0);
    db_free_song_rec(song);
    return result;
}

int cnt_store_ipod_plist(DbSetupStmts *stmts, const DbDevRec *drive, const _Itdb_Playlist *playlist,
                         time_t change_time, const std::atomic<bool> *shutting_down,
                         const std::atomic<bool> *unload_requested) {
    if (stmts == nullptr || drive == nullptr || playlist == nullptr) return -1;
    DbPlaylistRec *rec = db_alloc_playlist_rec();
    if (rec == nullptr) return -1;
    // The playlist takes stmts->ids.plist_id combined with the drive's id; the caller advances the
    // counter afterwards.
    rec->plID = db_make_unique_id(stmts->ids.plist_id, drive->deviceID);
    rec->deviceID = static_cast<u16>(drive->deviceID);
    rec->name = cnt_copy_metadata(playlist->name);
    rec->filepath = db_alloc_rec_string("");
    char stamp[32] = "";
    struct tm local {};
    // The stamp reads as year-month-day_hour-minute in local time, and stays empty when
    // change_time cannot be converted.
    if (localtime_r(&change_time, &local) != nullptr) strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M", &local);
    rec->modified = db_alloc_rec_string(stamp);
    rec->modified_u32 = clampU32(change_time);
    for (const GList *member = playlist->members; member != nullptr; member = member->next) {
        // A player's playlist may hold hundreds of thousands of members, each looked up alone.
        if (stopped(shutting_down, unload_requested)) {
            db_free_plist_rec(rec);
            return DBRC_INTERRUPTED;
        }
        // A member without a usable path, or whose song is not in the drive database (lookup gives
        // 0), is left out, so the stored list can be shorter than the player's.
        char *path = cnt_alloc_ipod_song_path(drive->device_root, static_cast<const Itdb_Track *>(member->data));
        const u32 song = path != nullptr ? db_get_song_id_on_con(stmts->ddb_con, drive->device_root, path) : 0;
        std::free(path);
        if (song != 0)
            db_append_to_songlist(&rec->songlist, &rec->devicelist, &rec->list_length,
                                  db_make_unique_id(song, drive->deviceID));
    }
    int result = db_run_add_ddb_plist_stmt(stmts->plist_insert_stmt, drive->device_root, rec);
    // The song list is written only once the playlist row itself went in.
    if (result == DBRC_OK) result = db_update_songlist(stmts->ddb_con, rec);
    db_free_plist_rec(rec);
    return result;
}

time_t cnt_index_ipod(DbSetupStmts *stmts, const DbDevRec *drive, time_t last_scan,
                      const std::atomic<bool> *shutting_down, const std::atomic<bool> *unload_requested) {
    if (stmts == nullptr || drive == nullptr) return 0;
    Itdb_iTunesDB *itdb = cnt_open_ipod(drive->device_root, shutting_down, unload_requested);
    // A copy cut short by a flag keeps last_scan so nothing is lost; any other failure gives 0.
    if (itdb == nullptr) return stopped(shutting_down, unload_requested) ? last_scan : 0;
    const Itdb_IpodInfo *info = itdb->device != nullptr ? itdb_device_get_ipod_info(itdb->device) : nullptr;
    const int model = info != nullptr ? static_cast<int>(info->ipod_model) : 0;
    const double capacity = info != nullptr ? info->capacity : 0.0;
    const int dirs = info != nullptr ? static_cast<int>(info->musicdirs) : 0;
    // A zero model, capacity or music-folder count marks the database invalid, and nothing is
    // imported.
    if (model == 0 || capacity == 0.0 || dirs == 0) {
        printf("CNT_IPOD: Invalid DB: Model %d Capacity %f Dirs %d\n", model, capacity, dirs);
        itdb_free(itdb);
        return 0;
    }
    // The stamp starts at last_scan and only rises to the latest change time seen, so it never
    // goes backwards.
    time_t stamp = last_scan;
    bool interrupted = false;
    // Committed many entries at a time: a transaction per track would sync the player each time.
    DbBatchCommit batch(stmts->ddb_con);
    for (const GList *node = itdb->tracks; node != nullptr; node = node->next) {
        if (stopped(shutting_down, unload_requested)) {
            interrupted = true;
            break;
        }
        // Each entry is bracketed by begin and tick on the batch; the commits themselves happen in
        // DbBatchCommit.
        batch.begin();
        const auto *track = static_cast<const Itdb_Track *>(node->data);
        const time_t changed = cnt_get_ipod_song_mod_time(track);
        if (changed > last_scan) {
            // The song id is advanced after every store, whatever the store returned, so the next
            // changed track gets a new id.
            cnt_store_ipod_song(stmts, drive, track);
            stmts->ids.song_id = db_make_unique_id(stmts->ids.song_id + 1, drive->deviceID);
        } else if (char *path = cnt_alloc_ipod_song_path(drive->device_root, track); path != nullptr) {
            db_run_found_stmt(stmts->song_found_stmt, drive->device_root, path);
            std::free(path);
        }
        batch.tick();
        if (changed > stamp) stamp = changed;
    }
    // The tracks are stored before the playlists look them up, and whatever a playlist then does.
    batch.flush();
    // The playlist loop does not run at all when the track loop was interrupted.
    for (const GList *node = itdb->playlists; node != nullptr && !interrupted; node = node->next) {
        if (stopped(shutting_down, unload_requested)) {
            interrupted = true;
            break;
        }
        auto *playlist = static_cast<Itdb_Playlist *>(node->data);
        // The master playlist and the podcasts list are never imported or marked.
        if (itdb_playlist_is_mpl(playlist) || itdb_playlist_is_podcasts(playlist)) continue;
        const time_t changed = cnt_get_ipod_plist_mod_time(playlist);
        batch.begin();
        if (changed > last_scan) {
            if (cnt_store_ipod_plist(stmts, drive, playlist, changed, shutting_down, unload_requested) ==
                DBRC_INTERRUPTED) {
                interrupted = true;
                break;
            }
            // The playlist counter is 16 bits wide: 65535 plus one wraps to 0.
            stmts->ids.plist_id = static_cast<u16>(stmts->ids.plist_id + 1);
        } else {
            // An unchanged playlist is marked by its name as cnt_copy_metadata stores it, so a
            // blank name matches CNT_UNKNOWN; DbText owns the string.
            const DbText name(cnt_copy_metadata(playlist->name));
            db_run_found_stmt(stmts->plist_found_stmt, nullptr, name.get());
        }
        batch.tick();
        if (changed > stamp) stamp = changed;
    }
    batch.flush();
    itdb_free(itdb);
    // A stopped import hands back the stamp it was given: what it skipped is newer than that.
    return interrupted ? last_scan : stamp;
}
