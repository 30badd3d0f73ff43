// Free space of a drive, from statvfs of its mount point: space the user may write
// (f_bavail x f_frsize), in MiB, in minutes of recording and in percent of the drive.
#pragma once

#include "orvsys/orvint.h"

// One minute of 44.1 kHz 16-bit stereo audio (10,584,000 bytes) plus 1 %.
inline constexpr u64 DB_BYTES_PER_RECORDED_MINUTE = 10689840;

// Returns: free_bytes in minutes of recording, rounded to the nearest, halves up.
u32 db_minutes_of_bytes(u64 free_bytes);

// Returns: free_bytes in MiB, truncated.
u32 db_mbytes_of_bytes(u64 free_bytes);

// Returns: free_bytes in percent of total_bytes, truncated; 0 when total_bytes is 0.
u32 db_percent_of_bytes(u64 free_bytes, u64 total_bytes);

// Returns: the figures of drive dev_id (its mount point from the local database); 0 when the
// drive is unknown or statvfs fails (its error printed).
u32 db_get_free_time(u32 dev_id);
u32 db_get_free_space_mbytes(u32 dev_id);
u32 db_get_free_percentage(u32 dev_id);
