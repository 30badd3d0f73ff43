/*
 * Parses the two kinds of word in message scripts: bounded numbers through strtoll with base 0,
 * and message names by scanning each id's name text from 0.
 */
#include "harness/script_words.h"

#include "sys/msg/msg.h"

#include <cerrno>
#include <cstdlib>

bool script_number(const std::string &text, long long lo, long long hi, long long *out) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    // Overflow, trailing characters and values out of range all fail, and *out is left untouched.
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool script_message_id(const std::string &name, u16 *out) {
    for (unsigned id = 0; id < mMSG_NAME_COUNT; ++id) {
        const char *text = msg_name_text(id);
        if (text && name == text) {
            *out = static_cast<u16>(id);
            return true;
        }
    }
    return false;
}
