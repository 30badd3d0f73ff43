#include "db/cnt/cnt_m3u_lines.h"

#include <glib.h>

#include <algorithm>

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// g_utf8_validate with a length already refuses NUL bytes; a NUL could only cut a path short.
bool isUtf8(std::string_view line) {
    return g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr) != FALSE;
}

// Returns: false with error set when line holds bytes WINDOWS-1252 leaves undefined.
bool fromWindows1252(std::string_view line, std::string *out, std::string *error) {
    GError *failure = nullptr;
    gsize written = 0;
    gchar *converted = g_convert(line.data(), static_cast<gssize>(line.size()), "UTF-8", "WINDOWS-1252", nullptr,
                                 &written, &failure);
    if (converted == nullptr) {
        *error = failure != nullptr ? failure->message : "conversion failed";
        if (failure != nullptr) g_error_free(failure);
        return false;
    }
    out->assign(converted, written);
    g_free(converted);
    return true;
}

// Returns: the encoding a UTF-16 byte-order mark at data's start names, null without one.
const char *utf16Encoding(std::string_view data) {
    if (data.starts_with("\xFF\xFE")) return "UTF-16LE";
    if (data.starts_with("\xFE\xFF")) return "UTF-16BE";
    return nullptr;
}

} // namespace

CntM3uText cnt_m3u_split_lines(std::string_view data, std::size_t max_line_bytes, std::size_t max_lines) {
    CntM3uText text;
    // Windows' Notepad saves "Unicode" playlists as UTF-16 with a mark. Read byte by byte, the
    // mark would sit in front of the first path and every character would carry a NUL.
    if (const char *encoding = utf16Encoding(data); encoding != nullptr) {
        // A last odd byte is half a character cut off: the lines before it still count.
        const std::size_t units = (data.size() - 2) & ~std::size_t{1};
        GError *failure = nullptr;
        gsize written = 0;
        gchar *converted = g_convert(data.data() + 2, static_cast<gssize>(units), "UTF-8", encoding, nullptr,
                                     &written, &failure);
        if (converted == nullptr) {
            text.error = failure != nullptr ? failure->message : "conversion failed";
            if (failure != nullptr) g_error_free(failure);
            return text;
        }
        const std::string utf8(converted, written);
        g_free(converted);
        return cnt_m3u_split_lines(utf8, max_line_bytes, max_lines);
    }
    // Editors on desktop systems start UTF-8 playlists with a byte-order mark; it belongs to no
    // line, and left in place it would hide the first entry's path.
    constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
    if (data.starts_with(kUtf8Bom)) data.remove_prefix(kUtf8Bom.size());
    std::size_t at = 0;
    while (at < data.size()) {
        if (text.lines.size() >= max_lines) {
            text.cut = true;
            break;
        }
        std::size_t end = at;
        while (end < data.size() && data[end] != '\n' && data[end] != '\r') ++end;
        const std::string_view raw = data.substr(at, end - at);
        at = end;
        if (at < data.size() && data[at] == '\r') ++at;
        if (at < data.size() && data[at] == '\n') ++at;
        if (!text.reinterpreted && !isUtf8(raw)) text.reinterpreted = true;
        std::string line;
        if (raw.size() > max_line_bytes) {
            text.long_lines.push_back(text.lines.size() + 1);
        } else if (!text.reinterpreted) {
            line.assign(raw);
        } else if (!fromWindows1252(raw, &line, &text.error)) {
            return text;
        }
        line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
        text.lines.push_back(std::move(line));
    }
    return text;
}

CntM3uEntry cnt_m3u_parse_entry(std::string_view line) {
    CntM3uEntry entry;
    const std::string_view text = trimmed(line);
    if (text.empty() || text.front() == '#') return entry;
    entry.path.assign(text);
    std::replace(entry.path.begin(), entry.path.end(), '\\', '/');
    for (const std::string_view scheme : {"http://", "file://", "ftp://"}) {
        if (startsWithNoCase(entry.path, scheme)) {
            entry.url = true;
            return entry;
        }
    }
    if (entry.path.size() >= 2 && isAsciiLetter(entry.path[0]) && entry.path[1] == ':') {
        entry.drive_letter = true;
        entry.path.erase(0, 2);
    }
    if (!entry.path.empty() && entry.path.front() == '/') {
        entry.kind = CntM3uKind::Absolute;
    } else if (entry.drive_letter || entry.path.empty()) {
        entry.kind = CntM3uKind::Skipped;
    } else {
        entry.kind = CntM3uKind::Relative;
    }
    return entry;
}
