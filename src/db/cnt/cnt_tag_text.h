// Numbers and texts as tags hold them: leading decimal numbers that saturate instead of
// wrapping, and texts trimmed at both ends.
#pragma once

#include "orvsys/orvint.h"

#include <string>

// Returns: the decimal number at the start of text (after blanks), at most limit; 0 when there
// is none. "3/12" reads 3; "99999" with limit 65535 reads 65535.
u64 cnt_leading_number(const char *text, u64 limit);

// Returns: text without ASCII white space at either end ("" for null).
std::string cnt_trimmed(const char *text);
