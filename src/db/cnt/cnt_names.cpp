/*
 * Derives a song or playlist name from path text alone, without touching the file system. One
 * function copies the last level of a path without its extension into new memory; the other
 * rewrites every separator in place.
 */
#include "db/cnt/cnt_names.h"

#include <cstdlib>
#include <cstring>

char *cnt_alloc_file_name(const char *path) {
    if (path == nullptr) return nullptr;
    const char *name = path;
    // The dividers are tried in turn, not together. A "/" anywhere wins, so "C:\a/b.mp3" gives
    // "b", and "C:\a\b.mp3" gives "b" only through its backslash.
    if (const char *slash = std::strrchr(path, '/'); slash != nullptr) {
        name = slash + 1;
    } else if (const char *backslash = std::strrchr(path, '\\'); backslash != nullptr) {
        name = backslash + 1;
    } else if (const char *colon = std::strrchr(path, ':'); colon != nullptr) {
        name = colon + 1;
    }
    // The dot is searched only after the divider, so "/a.b/c" gives "c". A name whose only dot
    // comes first, as ".mp3", gives an empty string.
    const char *dot = std::strrchr(name, '.');
    const std::size_t length = dot != nullptr ? static_cast<std::size_t>(dot - name) : std::strlen(name);
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    return copy;
}

std::size_t cnt_set_path_divide_char(char *path, char divider) {
    if (path == nullptr) return 0;
    std::size_t length = 0;
    for (; path[length] != '\0'; ++length) {
        if (path[length] == '/' || path[length] == '\\') path[length] = divider;
    }
    return length;
}
