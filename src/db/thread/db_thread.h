// The library thread's own operations, for deckhost's supervisor and the library's tools and
// tests. db_init, db_destroy and db_demo_content_init are declared in db/db.h.
#pragma once

#include "db/records/db_records.h"
#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

#include <sqlite3.h>
#include <string>
#include <sys/types.h>

inline constexpr int DB_SETUP_SLOTS = 100;
// Song ids carry the drive in their top 10 bits.
inline constexpr u32 DB_MAX_DEV_ID = 1023;

// Returns: the drive's mount point / root folder from its set-up slot (a copy); empty when no
// slot holds the drive.
// (db_get_cached_device_root / db_get_cached_root_folder in db/drives/db_root_cache.h.)

// Returns: the slot index of drive dev_id; -1 for 0 or a drive without a slot.
int db_find_task_index(u32 dev_id);

// Returns: 3 when dev_root holds a portable player's control folder, else 1.
u8 db_find_format(const char *dev_root);

// Returns: true when the local Devices row found by dev_id_str (else by dev_name_str) has a
// status above 1.
bool db_path_in_use(const char *dev_id_str, const char *dev_name_str);

// Returns: a new record (db_free_dev_rec) for a drive arriving at dev_root: format by
// db_find_format, the name ("Unknown Device" when empty), both roots the mount point, status
// DB_DS_SETTING_UP_DB.
DbDevRec *db_default_dev_rec(const char *dev_root, const char *dev_id_str, const char *dev_name_str,
                             bool is_demo_device);

// Library thread only. Finds or makes the drive's local row and starts its set-up thread in a
// free slot. The set-up of a drive that is not the demo content begins only while the drive is
// mounted at dev_root (sys/hotplug/mounted.h), and makes the drive's folders through the mount
// point it checked; a drive found gone is marked not connected and nothing is made on it. A new row takes the highest id plus one, or past DB_MAX_DEV_ID the lowest free id.
// A drive refused for want of a slot or an id is left not connected (a row just made above
// DB_MAX_DEV_ID is deleted). Returns: 0 (also when refused, after
// "DB: Cound not insert device at path ..."); -1 when the drive's row cannot be made.
int db_insert_dev(const char *dev_root, const char *dev_id_str, const char *dev_name_str,
                  bool is_demo_device);

// Library thread only. Stops and joins the drive's set-up thread and frees its slot (when it
// has one), then inserts the drive again from its local row (db_insert_dev). Returns: 1.
int db_reinsert_device(u32 dev_id);

// Library thread only. Stops and joins the drive's set-up thread, frees its slot and unloads
// the drive; forced: pop-up 2 first and mRemovalNotification after. A drive whose set-up found it
// gone before it began was never in use: it is only marked not connected, without a pop-up, and
// a local row made for that arrival is deleted.
void db_remove_dev(const char *dev_root, const char *dev_id_str, bool forced_removal);

// Unloading and unmounting (library thread).
// Cleans the drive's local rows; when that worked or forced, marks it not connected with its
// analysis off. Always broadcasts a list refresh. Returns: the clean's result.
dbRtnCode db_unload_device(u32 dev_id, bool forced_removal);
// Starts "umount -rl -- <device root>" as a child through the tool table. Returns: its pid;
// 0 when the drive has no root.
pid_t db_umount_device(u32 dev_id);
// Runs "umount -- <mnt_point>" through the tool table and waits for it. Returns: its wait
// status, -1 when it could not be started.
int db_umount_dev_mnt_point(const char *mnt_point);

// Truncates and deletes the drive database and its -wal, -shm and -journal companions
// (companions first); with everything also the drive's "Quilo4_Database" folder, from folder
// descriptor to folder descriptor (db_remove_folder_recursive). Always broadcasts a list refresh.
void db_clear_dev_body(u32 dev_id, bool everything);
void db_clear_dev_db(u32 dev_id);
void db_clear_dev(u32 dev_id);

// Forgets every drive's playlists, videos, status and roots in the local database (songs stay).
dbRtnCode db_disconnect_all();
// Removes the local songs of every drive still marked not connected (demos unless hidden).
void db_eject_missing_devices();

// Returns: the number of the drive database's playlists titled name / videos at path name.
u32 db_plist_exists(u32 dev_id, const char *name);
u32 db_video_exists(u32 dev_id, const char *name);

// Asks for the safe-removal pop-up with the drive's name.
void db_send_safe_to_remove_popup(u32 dev_id);

// Sessions, export, video link.
dbRtnCode db_store_session_rec(const char *name, u32 dev_id);
dbRtnCode db_delete_session_rec(u32 ldb_song_id);
u32 db_get_num_sessions_with_prefix(const char *title);
// Returns: true when name may name a playlist file: not empty, no "/", no "..", no leading
// ".", no control character.
bool db_is_safe_plist_name(const char *name);
dbRtnCode db_export_playlist_to_file(u32 plist_id, u32 dev_id, const char *name, sqlite3 *con);
dbRtnCode db_handle_dup_plist(const char *plist_name, u32 plist_id, u32 dev_id);
int db_set_movie_path(u32 video_id);

// Asks for the deletion of drive dev_id's database (with_analysis: its whole database folder)
// at the library's end, and writes the exit script the launcher runs after the program (it only
// flushes: no path reaches a shell). Returns: true when the script was written and renamed into
// place; false, with nothing asked, when the drive's root is not known.
bool db_write_exit_script(u32 dev_id, bool with_analysis);
// Deletes what the last db_write_exit_script asked for: the drive database and its -wal, -shm and
// -journal by name (never a database kept aside beside it), or the whole database folder; through
// checked folders only. Called once nothing holds the database open (db_destroy).
void db_delete_pending_drive_database();

// Answers a pop-up's response (library thread).
void db_handle_popup_response(u16 pop_up_id, u8 hl_row, u32 data_id, char *params);
