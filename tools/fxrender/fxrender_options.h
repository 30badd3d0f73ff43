// fxrender's command line: the input, the per-period events and the outputs.
#pragma once

#include "effects/fx_block.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fxrender {

enum class Source { Impulse, Sine, Noise, Hot, File };

// What one event does at the start of its period, in the message handler's terms.
enum class Action {
    Select, // value: snd_fx_type
    On,
    Off,
    Mix,    // value: 0..127 as the effect sees it
    Param1, // value: 0..127
    Param2, // value: 0..127
    Tempo,  // value: the deck's tempo in BPM (0: none known)
    Speed,  // value: playback speed ratio
    Pos,    // value: the deck's play position, song frames
};

struct Event {
    u64 period;
    Action action;
    double value;
};

struct Options {
    Source source = Source::Noise;
    std::string inputFile;         // Source::File
    double seconds = 10.0;         // length of a generated input
    u64 impulseFrame = 44100;      // Source::Impulse
    double sineHz = 1000.0;        // Source::Sine
    u32 seed = 1;                  // Source::Noise and Source::Hot
    std::vector<Event> events;     // in period order; command-line order within a period
    std::string outFile;           // WAV written when set
    std::string reportFile;        // per-period report written when set
    u32 peaks = 4;                 // impulse peaks listed
    double gridBpm = 0.0;          // the deck's fixed-tempo beat grid (0: none)
    u32 gridFirstMs = 0;           // where its first beat lies
    bool verbose = false;
};

// An effect's name as the command line spells it ("delay", "flange", ...), or its number.
std::optional<snd_fx_type> effectByName(std::string_view name);
const char *effectName(snd_fx_type type);

// One -e argument: "PERIOD:ACTION[=VALUE][,ACTION[=VALUE]...]". Appends its events; false
// (appending nothing) for a malformed argument or a value out of range.
bool parseEvents(std::string_view text, std::vector<Event> &events);

// The whole command line (argv[1..]); nothing for a usage error, with the reason in *why.
std::optional<Options> parseOptions(int argc, const char *const *argv, std::string *why);

} // namespace fxrender
