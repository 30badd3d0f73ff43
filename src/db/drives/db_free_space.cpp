// Free space figures of drives.
#include "db/drives/db_free_space.h"

#include "db/drives/db_devices.h"
#include "db/records/db_records.h"

#include <cstdio>
#include <sys/statvfs.h>

namespace {

// Figures of one drive; known stays false, with free and total at 0, when the drive is unknown or
// statvfs fails.
struct Space {
    bool known = false;
    u64 free = 0;
    u64 total = 0;
};

// Reads the mount point from the local Devices record, frees that record, and converts block
// counts to bytes via f_frsize. free counts only blocks an unprivileged writer may use.
Space spaceOf(u32 dev_id) {
    Space space;
    DbDevRec *dr = db_get_ldb_dev_rec(dev_id);
    if (dr == nullptr) return space;
    struct statvfs st {};
    if (dr->device_root != nullptr && statvfs(dr->device_root, &st) == 0) {
        space.known = true;
        space.free = static_cast<u64>(st.f_bavail) * st.f_frsize;
        space.total = static_cast<u64>(st.f_blocks) * st.f_frsize;
    } else {
        perror("statvfs");
    }
    db_free_dev_rec(dr);
    return space;
}

// Saturates at 0xFFFFFFFF so huge drives never wrap.
u32 clampU32(u64 value) {
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(value);
}

} // namespace

// Adding half a minute rounds to nearest: 16,034,760 bytes (1.5 min) gives 21,379,680 / 10,689,840
// = 2.
u32 db_minutes_of_bytes(u64 free_bytes) {
    return clampU32((free_bytes + DB_BYTES_PER_RECORDED_MINUTE / 2) / DB_BYTES_PER_RECORDED_MINUTE);
}

u32 db_mbytes_of_bytes(u64 free_bytes) {
    // Shifting by 20 divides by 1,048,576, truncating: 3,145,727 bytes gives 2.
    return clampU32(free_bytes >> 20);
}

u32 db_percent_of_bytes(u64 free_bytes, u64 total_bytes) {
    if (total_bytes == 0) return 0;
    // 128-bit: a drive of more than 2^57 bytes would wrap the product.
    return clampU32(static_cast<u64>(static_cast<unsigned __int128>(free_bytes) * 100 / total_bytes));
}

// A 0 result cannot tell an unknown drive from a full one.
u32 db_get_free_time(u32 dev_id) {
    const Space space = spaceOf(dev_id);
    return space.known ? db_minutes_of_bytes(space.free) : 0;
}

u32 db_get_free_space_mbytes(u32 dev_id) {
    const Space space = spaceOf(dev_id);
    return space.known ? db_mbytes_of_bytes(space.free) : 0;
}

u32 db_get_free_percentage(u32 dev_id) {
    const Space space = spaceOf(dev_id);
    return space.known ? db_percent_of_bytes(space.free, space.total) : 0;
}
