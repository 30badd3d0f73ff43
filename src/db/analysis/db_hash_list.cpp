// The fields of a hash list line, checked before anything on the drive is looked at.
#include "db/analysis/db_hash_list.h"

#include "db/drives/db_paths.h"

#include <array>
#include <charconv>

namespace {

// Accepts only a whole unsigned decimal number. For example, "42" gives 42, but "", "42x", "-1" or
// a value beyond u64 fails, because from_chars must use up every character without an error.
bool parseDecimal(std::string_view text, u64 *value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

bool db_hash_list_entry(std::string_view line, DbHashListEntry *entry) {
    // At most five fields; missing ones are empty.
    std::array<std::string_view, 5> fields{};
    for (std::size_t n = 0; n < fields.size(); ++n) {
        // The last field takes the rest of the line, tabs included. With "a\tb\tc\td\te\tf", field
        // 4 is "e\tf", which parseDecimal rejects, so failed stays false.
        const std::size_t tab = n + 1 < fields.size() ? line.find('\t') : std::string_view::npos;
        fields[n] = line.substr(0, tab);
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    const std::string_view path = fields[0];
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    // The hash is stored before it is checked, so entry can be partly written when false comes
    // back.
    entry->hash.assign(fields[1]);
    if (entry->hash.size() != DB_HASH_LENGTH || !db_is_valid_hash(entry->hash.c_str()) ||
        !parseDecimal(fields[3], &entry->size))
        return false;
    // Makes the path always start with "/": "music/a.mp3" becomes "/music/a.mp3", and "/x" stays
    // "/x".
    entry->path.assign(path.front() == '/' ? "" : "/");
    entry->path.append(path);
    if (!db_is_contained_path(entry->path.c_str())) return false;
    u64 flag = 0;
    entry->failed = parseDecimal(fields[4], &flag) && flag != 0;
    return true;
}
