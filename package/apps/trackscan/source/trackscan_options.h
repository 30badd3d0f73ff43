// The option part of trackscan's command line: the options record handed to the analysis,
// the long-option table, the integer reader and the option text for the result file's comment.
#pragma once

#include "songanalysis/songanalysis.h"

#include <cstddef>
#include <span>

// 1 echoes every parsed option value ("option %s = %d").
extern int verbose_flag;

// The option text buffer: 511 characters and the NUL.
inline constexpr std::size_t TRACKSCAN_COMMAND_SIZE = 512;

// The entries each of the anchor, added-beat and removed-beat lists holds.
inline constexpr std::size_t TRACKSCAN_LIST_SIZE = 16;

struct trackscan_range {
    int min;
    int max;
};

// What the parsed options asked for beyond their values.
struct trackscan_parsed {
    bool analysisOption;  // an option that the analysis reads (forces a full analysis)
    bool editRequested;   // an added or removed beat
    unsigned usageErrors; // options or arguments refused, each with its line on standard error
};

// Reads the integer value of an option: decimal digits, a leading '-' allowed, within the
// range. In verbose mode a number read is echoed ("option %s = %d") before the range test.
// Returns true with *out set; false, with *out untouched, after a line on standard error that
// names the option and the text as typed ("ERROR: option %s = %s is out of range (%d, %d)" or
// "... is not a number").
bool arg2opt_i(const char *name, const char *value, const trackscan_range &range, int *out);

// The options record with the program's start values: all lists -1, product 8, every other
// field 0, no option text.
songanalysis_options_struct trackscan_initOptions();

// Needs: args = the song id followed by the option arguments (the song id stands where a
// parser expects the program name). The arguments are not reordered.
// Fills o from the options in the order given. Each of these is a usage error, reported on
// standard error with the text as typed and counted in usageErrors, and the parse goes on: an
// unknown option, a missing value, a value that is no number or out of its range (bpm 40 to
// 300), a product other than 4 or 8, a seventeenth entry of a list, an argument that is no
// option.
trackscan_parsed trackscan_parseOptions(std::span<char *const> args, songanalysis_options_struct *o);

// Applies the edit-mode rule: an analysis option makes the run a full analysis (mode 0, with a
// warning when an edit was requested too); otherwise mode 1 marks an edit request.
void trackscan_applyMode(const trackscan_parsed &parsed, songanalysis_options_struct *o);

// The waveform values that are still 0 take their defaults (127, 5 ms, 420 points, 127).
void trackscan_applyWaveformDefaults(songanalysis_options_struct *o);

// Writes " <arg>" for each option argument, in order, into command (NUL-terminated); text
// beyond the buffer's capacity is cut off. An empty list gives the empty text.
void trackscan_collectCommand(std::span<char *const> options, std::span<char> command);
