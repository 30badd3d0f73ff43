// The record a tag reader starts a song with.
#pragma once

#include "db/records/db_records.h"
#include "orvsys/orvint.h"

// Returns: a new song record (db_free_song_rec) with the id within the drive, the drive id, the
// file path, the modification time, no tempo (CNT_NO_BPM, BPM_NotAn_NoTag), neither session nor
// sample; null when memory is out.
DbSongRec *cnt_new_song_rec(u32 song_id, u32 device_id, const char *file_path, u32 m_time);
