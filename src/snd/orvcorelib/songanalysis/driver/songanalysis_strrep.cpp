// Replacing the first occurrence of a text in a path, into the caller's buffer.
#include "songanalysis/songanalysis.h"

#include <cstring>

const char *strrep(const char *str, const char *orig, const char *rep, char *out, size_t outSize) {
    if (str == nullptr || orig == nullptr || rep == nullptr || *orig == '\0' || out == nullptr) return str;
    const char *at = std::strstr(str, orig);
    if (at == nullptr) return str;
    const size_t before = static_cast<size_t>(at - str);
    const size_t origLen = std::strlen(orig);
    const size_t repLen = std::strlen(rep);
    const size_t afterLen = std::strlen(at + origLen);
    // A result that does not fit would be cut; the caller gets its own text back instead.
    if (before + repLen + afterLen + 1 > outSize) return str;
    // out may be str itself: the tail moves first, then the head (in place, nothing), then rep.
    std::memmove(out + before + repLen, at + origLen, afterLen + 1);
    std::memmove(out, str, before);
    std::memcpy(out + before, rep, repLen);
    return out;
}
