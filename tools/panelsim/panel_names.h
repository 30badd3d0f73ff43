// The controls and LEDs of the front-panel board by name, for panelsim's scripts and log.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace panelsim {

struct Named {
    std::string_view name;
    std::uint8_t number;
};

// Buttons: "_a" and "_b" for the two decks (even notes deck A, odd deck B).
inline constexpr auto kButtons = std::to_array<Named>({
    {"f19", 1},          {"f15", 2},          {"hot1_a", 4},       {"hot1_b", 3},      {"hot2_a", 6},
    {"hot2_b", 5},       {"hot3_a", 8},       {"hot3_b", 7},       {"filter_a", 10},   {"filter_b", 9},
    {"flange_a", 12},    {"flange_b", 11},    {"slice_a", 14},     {"slice_b", 13},    {"delay_a", 16},
    {"delay_b", 15},     {"autoloop_a", 18},  {"autoloop_b", 17},  {"loop_in_a", 20},  {"loop_in_b", 19},
    {"loop_out_a", 22},  {"loop_out_b", 21},  {"reloop_a", 24},    {"reloop_b", 23},   {"nudge_down_a", 26},
    {"nudge_down_b", 25}, {"nudge_up_a", 28}, {"nudge_up_b", 27},  {"mon_a", 30},      {"mon_b", 29},
    {"touch_a", 32},     {"touch_b", 31},     {"scratch_a", 34},   {"scratch_b", 33},  {"play_a", 36},
    {"play_b", 35},      {"cue_a", 38},       {"cue_b", 37},       {"sync_a", 40},     {"sync_b", 39},
    {"tap_a", 42},       {"tap_b", 41},       {"platter_a", 44},   {"platter_b", 43},  {"home", 64},
    {"browse", 65},      {"queue", 66},       {"settings", 67},    {"record", 68},     {"back", 69},
    {"enter", 70},       {"power", 96},
});

// Controls: absolute ones (faders and knobs, 0 to 255) and relative ones (jog wheels and the
// browse knob, 64 plus the step).
struct Control {
    std::string_view name;
    std::uint8_t number;
    bool relative;
    std::uint8_t start; // the position the model starts at
};

inline constexpr auto kControls = std::to_array<Control>({
    {"pitch_a", 0, false, 128},  {"pitch_b", 1, false, 128},   {"fx1_a", 2, false, 0},
    {"fx1_b", 3, false, 0},      {"fx2_a", 4, false, 0},       {"fx2_b", 5, false, 0},
    {"eq_high_a", 6, false, 128}, {"eq_high_b", 7, false, 128}, {"eq_mid_a", 8, false, 128},
    {"eq_mid_b", 9, false, 128}, {"eq_low_a", 10, false, 128}, {"eq_low_b", 11, false, 128},
    {"jog_a", 12, true, 64},     {"jog_b", 13, true, 64},      {"jog2_a", 14, true, 64},
    {"jog2_b", 15, true, 64},    {"level_a", 16, false, 0},    {"level_b", 17, false, 0},
    {"knob", 64, true, 64},      {"xfade", 65, false, 128},    {"hpmix", 66, false, 128},
});

// What the host lights with a note.
inline constexpr auto kLeds = std::to_array<Named>({
    {"filter A", 10},   {"delay A", 16},   {"flange A", 12},   {"slice A", 14},    {"filter B", 9},
    {"delay B", 15},    {"flange B", 11},  {"slice B", 13},    {"auto loop A", 18}, {"auto loop B", 17},
    {"loop in A", 20},  {"loop in B", 19}, {"loop out A", 22}, {"loop out B", 21},  {"reloop A", 24},
    {"reloop B", 23},   {"monitor A", 30}, {"monitor B", 29},  {"touch A", 32},     {"touch B", 31},
    {"scratch A", 34},  {"scratch B", 33}, {"play A", 36},     {"play B", 35},      {"keylock A", 48},
    {"keylock B", 49},  {"level A", 50},   {"level B", 51},    {"xfade A end", 52}, {"xfade B end", 53},
    {"pitch A", 54},    {"pitch B", 55},   {"microphone", 56}, {"home", 64},        {"browse", 65},
    {"queue", 66},      {"settings", 67},  {"record", 68},
});

} // namespace panelsim
