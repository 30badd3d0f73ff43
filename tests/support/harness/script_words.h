// The words the message scripts of the developer tools share: numbers and message names.
#pragma once

#include "orvsys/orvint.h"

#include <string>

// Returns: true with *out set when text is a whole number (decimal, 0x hex or 0 octal) within
// lo..hi.
bool script_number(const std::string &text, long long lo, long long hi, long long *out);
// Returns: true with *out set when name is a message's name ("mLoadCmd").
bool script_message_id(const std::string &name, u16 *out);
