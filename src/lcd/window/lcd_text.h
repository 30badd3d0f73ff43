// Texts as the interface shows them: time strings of the status bar and the lists, and label
// texts made safe for GTK.
#pragma once

#include "orvsys/orvint.h"

#include <span>
#include <string>

// Writes the time of position ms (or, with time_descending, of ms_length - ms) into buff:
// "h:mm:ss" with hours, "mm:ss" without, "--:--" when negative. Cut to fit buff (at least 1 byte).
void lcd_get_time_string(s32 ms, s32 ms_length, std::span<char> buff, bool time_descending);

// Returns: a copy of text fit for a label: the byte 0x19 (a typographic apostrophe in some
// tags) becomes an apostrophe, and bytes that are not valid UTF-8 become U+FFFD; null gives "".
std::string lcd_label_text(const char *text);
