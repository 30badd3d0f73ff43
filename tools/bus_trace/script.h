// The lines of a bus_trace script:
//   post <message name> <id> [field=value ...]   broadcast a message (fields by body form:
//        track_id rbox_id err data_id hl_row data1 data2 value index tnum pos)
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
#pragma once

#include "harness/fake_engine.h"
#include "sys/msg.h"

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
