// The harness's timed script: one command a line, "<seconds> <deck> <command> <args>", '#'
// starting a comment. Decks are A, B, S1 to S4, P or 0 to 6, and M or 7 the mixer's channel. "cc CTRL VALUE" and "note KEY
// VELOCITY" send a control change or a key press on the deck's channel.
#pragma once

#include "sys/msg/msg.h"

#include <cstdio>
#include <string>
#include <vector>

struct harness_entry {
    long long period; // the period at which the message is sent
    msg message;
};

// Reads the script from in; a line that does not parse is reported on err with its number and
// makes the result false. Entries come out in time order.
bool harness_script_read(FILE *in, FILE *err, std::vector<harness_entry> *out);

// Parses one line into e (false for a blank or comment line in *blank, or a fault in *why).
bool harness_script_line(const std::string &line, harness_entry *e, bool *blank, std::string *why);

// A deck as the script names it (A, B, S1 to S4, P or 0 to 6; M or 7 the mixer's channel).
// Returns: whether it is one.
bool harness_parse_deck(const std::string &word, u16 *deck);
