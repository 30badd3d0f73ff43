// Reads any bytes as a playlist's text and takes every line apart as an entry: lines are valid
// UTF-8 without NUL bytes or line breaks, entries hold no "\", a path kind matches its text, and
// a path folded below the drive's root stays a plain path there.
#include "db/cnt/cnt_m3u_lines.h"
#include "db/cnt/cnt_m3u_locate.h"

#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// A folded path is "/" and levels, none of them empty, "." or "..", and no longer than its parts.
void checkFolded(std::string_view base, std::string_view path) {
    std::string rel;
    if (!cnt_m3u_fold(base, path, &rel)) return;
    check(!rel.empty() && rel.front() == '/' && rel.back() != '/');
    check(rel.size() <= base.size() + path.size() + 1);
    const std::string with_end = rel + "/";
    for (const std::string_view bad : {"//", "/./", "/../"}) check(with_end.find(bad) == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16) return 0;
    const CntM3uText text = cnt_m3u_split_lines(std::string_view(reinterpret_cast<const char *>(data), size));
    check(text.lines.size() <= size);
    for (const std::string &line : text.lines) {
        check(g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr));
        check(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
        const CntM3uEntry entry = cnt_m3u_parse_entry(line);
        check(entry.path.find('\\') == std::string::npos);
        if (entry.kind == CntM3uKind::Absolute) check(!entry.path.empty() && entry.path.front() == '/');
        if (entry.kind == CntM3uKind::Relative) check(!entry.drive_letter && !entry.path.empty() && entry.path[0] != '/');
        if (entry.url) check(entry.kind == CntM3uKind::None);
        checkFolded(entry.kind == CntM3uKind::Absolute ? "" : "/Quilo4_Playlists/A", entry.path);
    }
    return 0;
}
