// The song lists of playlists: growing them, and reading them from a drive database's blobs.
#include "db/records/db_records.h"

#include "orvsys/lebytes.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr u64 kMinCapacity = 16;

// The number of entries the arrays of a list of length n have room for. Only the length is
// stored, so every maker of a list sizes its arrays by this rule.
u64 capacityFor(u64 n) {
    return n == 0 ? 0 : std::max(kMinCapacity, std::bit_ceil(n));
}

template <typename T> bool fitsInMemory(u64 entries) {
    return entries <= SIZE_MAX / sizeof(T);
}

template <typename T> T *resizeArray(T *array, u64 entries) {
    if (!fitsInMemory<T>(entries)) return nullptr;
    return static_cast<T *>(std::realloc(array, static_cast<std::size_t>(entries) * sizeof(T)));
}

class Blob {
  public:
    Blob(sqlite3 *con, const char *column, u32 playlist_id) {
        if (sqlite3_blob_open(con, "main", "Playlists", column, playlist_id, 0, &blob_) != SQLITE_OK) {
            printf("DB: Error -- could not open songlist blob: %s\n", sqlite3_errmsg(con));
            sqlite3_blob_close(blob_);
            blob_ = nullptr;
        }
    }
    Blob(const Blob &) = delete;
    Blob &operator=(const Blob &) = delete;
    ~Blob() { sqlite3_blob_close(blob_); }

    bool isOpen() const { return blob_ != nullptr; }
    u64 bytes() const { return static_cast<u64>(std::max(0, sqlite3_blob_bytes(blob_))); }
    // Reads the first n bytes; failMessage takes the result code.
    bool read(void *to, u64 n, const char *failMessage) const {
        if (n == 0) return true;
        const int rc = n > static_cast<u64>(INT32_MAX) ? SQLITE_TOOBIG
                                                      : sqlite3_blob_read(blob_, to, static_cast<int>(n), 0);
        if (rc == SQLITE_OK) return true;
        printf(failMessage, rc);
        return false;
    }

  private:
    sqlite3_blob *blob_ = nullptr;
};

void emptyList(DbPlaylistRec *rec) {
    db_free_songlist(&rec->songlist);
    std::free(rec->devicelist);
    rec->devicelist = nullptr;
    rec->list_length = 0;
}

} // namespace

u16 db_append_to_songlist(u32 **songlist, u16 **devicelist, u32 *length, u32 song_id) {
    const u16 device = static_cast<u16>(song_id >> DB_DEVICE_ID_SHIFT);
    if (songlist == nullptr || devicelist == nullptr || length == nullptr || *length == UINT32_MAX)
        return device;
    const u64 needed = u64{*length} + 1;
    if (capacityFor(*length) < needed) {
        const u64 capacity = capacityFor(needed);
        // The first array may grow while the second cannot: its spare room is harmless.
        u32 *songs = resizeArray(*songlist, capacity);
        if (songs == nullptr) return device;
        *songlist = songs;
        u16 *devices = resizeArray(*devicelist, capacity);
        if (devices == nullptr) return device;
        *devicelist = devices;
    }
    (*songlist)[*length] = song_id;
    (*devicelist)[*length] = device;
    ++*length;
    return device;
}

void db_read_ddb_songlist(sqlite3 *con, u32 playlist_id, DbPlaylistRec *rec) {
    if (rec == nullptr) return;
    emptyList(rec);
    if (con == nullptr) return;

    const Blob songs(con, "songs", playlist_id);
    if (!songs.isOpen()) return;
    const u64 songBytes = songs.bytes();
    // A blob is read around SQLite's own loading, so its length limit is kept here: a list longer
    // than any the connection may hold is not the unit's.
    if (songBytes > static_cast<u64>(sqlite3_limit(con, SQLITE_LIMIT_LENGTH, -1))) {
        printf("BLOB READ FAILED.  RC = %i\n", SQLITE_TOOBIG);
        return;
    }
    if (songBytes == 4) {
        u8 only[4];
        if (!songs.read(only, sizeof only, "BLOB READ FAILED.  RC = %i\n")) return;
        if (orv::getLE32(only) == 0) return; // the stored form of an empty playlist
    }
    const Blob devices(con, "devices", playlist_id);
    if (!devices.isOpen()) return;

    // An entry needs both its song and its drive; a cut entry at a blob's end is dropped.
    const u64 n = std::min(songBytes / 4, devices.bytes() / 2);
    if (n == 0 || n > UINT32_MAX) return;
    const u64 capacity = capacityFor(n);
    rec->songlist = resizeArray<u32>(nullptr, capacity);
    rec->devicelist = resizeArray<u16>(nullptr, capacity);
    if (rec->songlist == nullptr || rec->devicelist == nullptr ||
        !songs.read(rec->songlist, n * 4, "BLOB READ FAILED.  RC = %i\n") ||
        !devices.read(rec->devicelist, n * 2, "BLOB READ FAILED. RC = %i\n")) {
        emptyList(rec);
        return;
    }
    // The blobs are little-endian on every unit; each entry is converted where it was read.
    auto *songBytesIn = reinterpret_cast<u8 *>(rec->songlist);
    auto *deviceBytesIn = reinterpret_cast<u8 *>(rec->devicelist);
    for (u64 i = 0; i < n; ++i) {
        const u16 device = orv::getLE16(deviceBytesIn + 2 * i);
        const u32 local = orv::getLE32(songBytesIn + 4 * i) & DB_LOCAL_ID_MASK;
        rec->devicelist[i] = device;
        rec->songlist[i] = (u32{device} << DB_DEVICE_ID_SHIFT) + local;
    }
    rec->list_length = static_cast<u32>(n);
}
