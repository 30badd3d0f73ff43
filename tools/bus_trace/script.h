// The lines of a bus_trace script:
//   post <message name> <id> [field=value ...]   broadcast a message (fields by body form:
//        track_id rbox_id err data_id hl_row data1 data2 value index tnum pos loaded)
//   sleep <ms>
//   expect <trace line>          wait up to 5 s for that exact line after the last one expected
//   policy <command> confirm [delay ms] | error <code> [delay ms] | drop   how the fake engine answers
//   rbox <song id>               append a play-queue entry (ids count from 1)
//   setting <code> <value>       a library setting
//   cursors <song> <cue> <t1> <t2> <t3> <gain> [<song start>]   what the library holds for a song
//   stored <song> <cue> <t1> <t2> <t3> <gain> <writes>   wait up to 5 s until the library holds
//                                that for the song, after that many writes
//   sync <deck> <speed> <jump 0|1>   what the engine's sync check answers for the deck
//   position <deck> <rc> <position ms> <length ms>   what the engine's song position query answers
//   tapped <song> <bpm> <type>  wait up to 5 s until the library holds a tapped tempo within
//                                2 BPM of that and that bpmType for the song
//   shutdown                     end the player now (checks after it see what it left behind)
// A failed expect or stored check ends the script and prints a "bus_trace:" line to both outputs.
// Blank lines and lines starting with '#' are skipped.
//
// Parameters, given to bus_trace as NAME=VALUE, let one script (and one expected trace) serve a
// table of cases; both are expanded line by line before use:
//   if NAME=V1[,V2...] <line>    the line counts only when the parameter is one of the values
//   $NAME                        replaced by the parameter's value
// A parameter the line names but the command line does not give is an error.
#pragma once

#include "harness/fake_engine.h"
#include "sys/msg/msg.h"

#include <map>
#include <string>

enum class script_op { None, Post, Sleep, Expect, Policy, Rbox, Setting, Cursors, Stored, Sync, Position, Tapped, Shutdown };

struct script_line {
    script_op op = script_op::None;
    msg message{};      // Post
    std::string text;   // Expect
    u16 command = 0;    // Policy
    fake_policy policy; // Policy
    u32 a = 0, b = 0;   // Sleep (a), Rbox (a), Setting (a = code, b = value)
    long long n[8] = {}; // Cursors, Stored, Sync, Position, Tapped: the numbers after the word, in order
};

// Returns: true with *out filled (op None for a blank or comment line); false with *error set
// for a line that is not understood.
bool script_parse(const std::string &line, script_line *out, std::string *error);

using script_params = std::map<std::string, std::string>;

// Reads "NAME=VALUE" into params. Returns: false for an argument of another form.
bool script_param(const std::string &arg, script_params *params);

// Expands one line of a script or an expected trace. Returns: true with *kept saying whether the
// line counts and *out its text; false with *error set. Comment lines are kept as they are.
bool script_expand(const std::string &line, const script_params &params, std::string *out, bool *kept,
                   std::string *error);
