/*
 * Cuts texts to a byte bound at a UTF-8 character boundary, either as a copy or in place.
 */
#include "db/text/db_text_bound.h"

#include <cstring>

std::size_t db_text_cut_length(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text.size();
    // With max 2 on "aé" (61 C3 A9), text[2] is a continuation byte, so end drops to 1 and only
    // "a" is kept.
    std::size_t end = max_bytes;
    // The cut falls before the lead byte of a sequence it would split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

std::string db_cut_text(std::string_view text, std::size_t max_bytes) {
    return std::string(text.substr(0, db_text_cut_length(text, max_bytes)));
}

bool db_cut_heap_text(char *text, std::size_t max_bytes) {
    if (text == nullptr) return false;
    // Reading at most max_bytes + 1 bytes is enough to know the text is too long, without scanning
    // all of it.
    const std::size_t length = strnlen(text, max_bytes + 1);
    if (length <= max_bytes) return false;
    text[db_text_cut_length(std::string_view(text, length), max_bytes)] = '\0';
    return true;
}
