// One line of a drive's hash list: relative path, hash, a field the import ignores, file size
// and error flag, separated by tabs.
#pragma once

#include "orvsys/orvint.h"

#include <string>
#include <string_view>

struct DbHashListEntry {
    std::string path;    // relative to the drive's root folder, beginning with "/", no ".."
    std::string hash;    // 32 hex digits
    u64 size = 0;        // the file's size in bytes
    bool failed = false; // the computer's analysis of the file failed
};

// Returns: true with *entry filled when the line (without its line end) names a file the import
// may touch: a path that stays under the root, a hash that names files, a decimal size. A
// missing or unreadable error flag reads as no failure.
bool db_hash_list_entry(std::string_view line, DbHashListEntry *entry);
