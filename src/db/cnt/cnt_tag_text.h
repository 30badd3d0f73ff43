// Numbers and texts as tags hold them: leading decimal numbers that saturate instead of
// wrapping, and texts trimmed at both ends.
#pragma once

#include "orvsys/orvint.h"

#include <string>
#include <vector>

// What stands between the values of a tag field that holds several (two artists, two genres),
// in every format: the lists show them as one text.
inline constexpr char CNT_VALUE_SEPARATOR[] = " / ";

// Returns: the decimal number at the start of text (after blanks), at most limit; 0 when there
// is none. "3/12" reads 3; "99999" with limit 65535 reads 65535.
u64 cnt_leading_number(const char *text, u64 limit);

// Returns: text without ASCII white space at either end ("" for null).
std::string cnt_trimmed(const char *text);

// Returns: the values trimmed, the empty ones and repeats left out, joined by
// CNT_VALUE_SEPARATOR in their order ("" when none is left).
std::string cnt_joined_values(const std::vector<std::string> &values);
