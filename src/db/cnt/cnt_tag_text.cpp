/*
 * Parses and tidies tag texts: a leading number that saturates, ASCII trimming, and multi-value
 * fields joined without blanks or repeats.
 */
#include "db/cnt/cnt_tag_text.h"

#include <glib.h>

#include <algorithm>

u64 cnt_leading_number(const char *text, u64 limit) {
    if (text == nullptr) return 0;
    while (g_ascii_isspace(*text)) ++text;
    u64 value = 0;
    for (; g_ascii_isdigit(*text); ++text) {
        const u64 digit = static_cast<u64>(*text - '0');
        // This check comes before the multiply, so the value never passes limit. With limit 65535,
        // value 6553 and digit 6: (65535-6)/10 is 6552, 6553 > 6552, so it returns 65535.
        if (value > (limit - digit) / 10) return limit;
        value = value * 10 + digit;
    }
    return value;
}

std::string cnt_trimmed(const char *text) {
    if (text == nullptr) return {};
    const char *begin = text;
    while (g_ascii_isspace(*begin)) ++begin;
    const char *end = begin + std::char_traits<char>::length(begin);
    while (end > begin && g_ascii_isspace(end[-1])) --end;
    return std::string(begin, end);
}

std::string cnt_joined_values(const std::vector<std::string> &values) {
    std::vector<std::string> kept;
    for (const std::string &value : values) {
        std::string text = cnt_trimmed(value.c_str());
        // Repeats are compared after trimming and by exact text, so " Rock" and "Rock" merge but
        // "rock" stays.
        if (!text.empty() && std::find(kept.begin(), kept.end(), text) == kept.end())
            kept.push_back(std::move(text));
    }
    std::string joined;
    for (const std::string &text : kept) {
        // The separator goes only between kept values, so one value returns unchanged.
        if (!joined.empty()) joined += CNT_VALUE_SEPARATOR;
        joined += text;
    }
    return joined;
}
