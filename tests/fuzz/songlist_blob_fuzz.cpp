// Stores any bytes as a playlist's "songs" and "devices" blobs (or as NULL or text values) and
// reads the song list back: nothing is read past a blob, the length is what both blobs hold,
// every entry carries its drive, and an empty list has no arrays.
#include "db/records/db_records.h"
#include "quiet_output.h"

#include "orvsys/lebytes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

sqlite3 *database() {
    static sqlite3 *db = [] {
        sqlite3 *d = nullptr;
        check(sqlite3_open(":memory:", &d) == SQLITE_OK);
        check(sqlite3_exec(d, "CREATE TABLE Playlists (id INTEGER PRIMARY KEY, songs BLOB, devices BLOB);", nullptr,
                           nullptr, nullptr) == SQLITE_OK);
        return d;
    }();
    return db;
}

void bind(sqlite3_stmt *stmt, int column, const uint8_t *bytes, std::size_t n, unsigned mode) {
    if (mode == 1)
        sqlite3_bind_null(stmt, column);
    else if (mode == 2)
        sqlite3_bind_text(stmt, column, reinterpret_cast<const char *>(bytes), static_cast<int>(n), SQLITE_TRANSIENT);
    else
        sqlite3_bind_blob(stmt, column, bytes, static_cast<int>(n), SQLITE_TRANSIENT);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzquiet::silence();
    if (size < 2 || size > 1 << 16) return 0;
    // Byte 0: how each blob is stored (bits 0-1 songs, bits 2-3 devices: blob, NULL, text);
    // byte 1 cuts the rest into the two blobs.
    const uint8_t *rest = data + 2;
    const std::size_t n = size - 2;
    const std::size_t cut = n == 0 ? 0 : (static_cast<std::size_t>(data[1]) * n) / 255;
    sqlite3_stmt *stmt = nullptr;
    check(sqlite3_prepare_v2(database(), "INSERT OR REPLACE INTO Playlists (id, songs, devices) VALUES (7, ?1, ?2);",
                             -1, &stmt, nullptr) == SQLITE_OK);
    bind(stmt, 1, rest, cut, data[0] & 3);
    bind(stmt, 2, rest + cut, n - cut, (data[0] >> 2) & 3);
    check(sqlite3_step(stmt) == SQLITE_DONE);
    sqlite3_finalize(stmt);

    const bool songsNull = (data[0] & 3) == 1, devicesNull = ((data[0] >> 2) & 3) == 1;
    const bool emptyForm = !songsNull && cut == 4 && orv::getLE32(rest) == 0;
    const std::size_t expected =
        songsNull || devicesNull || emptyForm ? 0 : std::min<std::size_t>(cut / 4, (n - cut) / 2);
    DbPlaylistRec *rec = db_alloc_playlist_rec();
    check(rec != nullptr);
    db_read_ddb_songlist(database(), 7, rec);
    check(rec->list_length == expected);
    if (rec->list_length == 0) check(rec->songlist == nullptr && rec->devicelist == nullptr);
    for (u32 i = 0; i < rec->list_length; ++i) check(rec->songlist[i] >> 22 == (rec->devicelist[i] & 0x3FFu));
    // The same read into a record that already holds lists frees them first.
    db_read_ddb_songlist(database(), 7, rec);
    db_free_plist_rec(rec);
    return 0;
}
