// Global ids of songs, playlists and videos: the drive id in the top 10 bits, the id within the
// drive in the low 22. Drive 0 is the local database itself.
#pragma once

#include "db/records/db_records.h"
#include "orvsys/orvint.h"

// Drive ids run 0..1023: every one of the 10 bits above the local id counts.
inline constexpr u32 DB_MAX_DEVICE_ID = 0x3FF;

// Returns: (device_id << 22) | (ddb_id & 0x3FFFFF); a drive id above 1023 keeps its low 10 bits.
constexpr u32 db_make_unique_id(u32 ddb_id, u32 device_id) {
    return ((device_id & DB_MAX_DEVICE_ID) << DB_DEVICE_ID_SHIFT) | (ddb_id & DB_LOCAL_ID_MASK);
}

// Returns: the drive id of a global id.
constexpr u32 db_get_device_id(u32 unique_id) {
    return unique_id >> DB_DEVICE_ID_SHIFT;
}

// Returns: the id within its drive of a global id.
constexpr u32 db_get_id_on_device(u32 unique_id) {
    return unique_id & DB_LOCAL_ID_MASK;
}

// The ids of drive d lie strictly between these two (drive-local ids start at 1).
constexpr u64 db_device_id_floor(u32 device_id) {
    return static_cast<u64>(device_id & DB_MAX_DEVICE_ID) << DB_DEVICE_ID_SHIFT;
}
constexpr u64 db_device_id_ceiling(u32 device_id) {
    return db_device_id_floor(device_id) + (u64{1} << DB_DEVICE_ID_SHIFT);
}
