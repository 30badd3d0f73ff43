// Numbers on dbctl's command line.
#pragma once

#include "orvsys/orvint.h"

#include <charconv>
#include <cstring>

// Returns: true when text is a whole decimal u32 (stored in *value).
inline bool dbctl_parse_u32(const char *text, u32 *value) {
    const char *end = text + std::strlen(text);
    const auto parsed = std::from_chars(text, end, *value);
    return parsed.ec == std::errc() && parsed.ptr == end && end != text;
}
