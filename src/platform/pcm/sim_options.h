// The option list of a simulated device's name ("sim:key=value,..."), read into one record.
// The name comes from the environment or a command line: every value is checked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pcmsim {

enum class Fault { none, open, hw, sw, prepare, start, link };

inline constexpr std::uint64_t kNever = UINT64_MAX; // no xrun_at / suspend_at

struct Options {
    unsigned pace = 1; // 0: unpaced
    std::string out4, main, hp, mic, stats;
    unsigned busy = 0;
    Fault fail = Fault::none;
    unsigned rate = 0;   // 0: any
    unsigned period = 0; // 0: any
    unsigned buffer = 0; // 0: any
    std::uint64_t xrun_at = kNever;
    std::uint64_t suspend_at = kNever;
    unsigned resume_eagain = 0;
    bool link = false;
};

// Limits of the numeric options.
inline constexpr unsigned kMaxPace = 1000;
inline constexpr unsigned kMinRate = 8000;
inline constexpr unsigned kMaxRate = 192000;
inline constexpr unsigned kMaxPeriod = 8192;
inline constexpr unsigned kMaxBuffer = 65536;
inline constexpr unsigned kMaxBusy = 1000000;
inline constexpr unsigned kMaxEagain = 1000000;
inline constexpr std::uint64_t kMaxPeriodIndex = std::uint64_t{1} << 40;

// Needs: list, the text after "sim:" (empty items are skipped); out and error not null.
// Returns: true with *out filled; false with *error naming the first bad item (unknown key,
// missing or bad value, value out of range, key given twice).
bool parse_options(std::string_view list, Options *out, std::string *error);

} // namespace pcmsim
