/*
 * Builds the record a tag reader starts from: ids, modification time, no tempo, and a copy of the
 * path.
 */
#include "db/cnt/cnt_song_new.h"
#include "db/cnt/cnt_song_check.h"

DbSongRec *cnt_new_song_rec(u32 song_id, u32 device_id, const char *file_path, u32 m_time) {
    DbSongRec *song = db_alloc_song_rec();
    if (song == nullptr) return nullptr;
    song->songID = song_id;
    // The drive id is cut to 16 bits, so 0x10001 is stored as 1.
    song->deviceID = static_cast<u16>(device_id);
    song->bpm = CNT_NO_BPM;
    song->tapped_bpm = CNT_NO_BPM;
    song->bpm_type = BPM_NotAn_NoTag;
    song->m_time = m_time;
    song->filepath = db_alloc_rec_string(file_path);
    // A failed path copy frees the whole record, so callers get one null for any memory failure.
    if (song->filepath == nullptr) {
        db_free_song_rec(song);
        return nullptr;
    }
    return song;
}
