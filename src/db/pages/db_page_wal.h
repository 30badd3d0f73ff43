// A write-ahead log as SQLite's file format lays it out: the pages its committed frames hold are
// newer than the database file's. A frame counts while its salts match the log's header and the
// running checksum holds; frames after the last commit frame are a transaction that never
// finished, and are left out.
#pragma once

#include "db/pages/db_page_source.h"

#include <unordered_map>

namespace db_pages {

struct WalFrames {
    u32 pageSize = 0;                    // 0: no committed frame (no log, or none that holds)
    u32 dbPages = 0;                     // the database's size in pages after the last commit
    u64 frames = 0;                      // committed frames
    std::unordered_map<u32, u64> newest; // page number -> offset of its newest committed copy
};

// Reads the log's frames. Work and memory grow with the log's size only.
WalFrames readWalFrames(const ByteSource &wal);

} // namespace db_pages
