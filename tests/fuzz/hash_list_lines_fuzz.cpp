// Reads any bytes as a drive's hash list and takes every line apart: an accepted entry names
// files only by a hash of 32 hex digits and stays under the drive's root.
#include "db/analysis/db_hash_list.h"
#include "db/drives/db_paths.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16) return 0;
    std::string_view text(reinterpret_cast<const char *>(data), size);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        DbHashListEntry entry;
        if (!db_hash_list_entry(line, &entry)) continue;
        check(entry.hash.size() == DB_HASH_LENGTH && db_is_valid_hash(entry.hash.c_str()));
        check(!entry.path.empty() && entry.path.front() == '/' && db_is_contained_path(entry.path.c_str()));
        check(entry.path.size() <= line.size() + 1);
    }
    return 0;
}
