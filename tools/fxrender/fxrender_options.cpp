// fxrender's command line.
#include "fxrender_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace fxrender {

namespace {

// Every effect of the slot, by the name the command line uses. A new effect kind needs only
// its row here.
constexpr struct {
    // The exact spelling matched by effectByName, case-sensitive, and returned by effectName for
    // this row's type.
    const char *name;
    snd_fx_type type;
} kEffects[] = {
    {"filter", FX_FILTER}, {"delay", FX_DELAY},   {"flange", FX_FLANGE},         {"slice", FX_SLICE},
    {"hpf", FX_HPF},       {"lpf", FX_LPF},       {"bpf", FX_BPF},               {"phaser", FX_PHASER},
    {"tapedelay", FX_TAPE_DELAY}, {"rbslice", FX_RBSLICE},
};

// The events, with what their value may be.
constexpr struct {
    // The action's spelling before any '='; parseAction compares it exactly.
    const char *name;
    Action action;
    // False for on and off: for them even an empty "on=" is rejected, and for the others a missing
    // '=' is rejected.
    bool takesValue;
    // Inclusive bounds passed to parseNumber. For select they go unused, because its value goes
    // through effectByName, which applies the same 0..FX_COUNT-1 range to a numeric value.
    double lo, hi;
    bool whole; // the value is a whole number
} kActions[] = {
    {"select", Action::Select, true, 0, FX_COUNT - 1, true},
    {"on", Action::On, false, 0, 0, true},
    {"off", Action::Off, false, 0, 0, true},
    {"mix", Action::Mix, true, 0, 127, true},
    {"param1", Action::Param1, true, 0, 127, true},
    {"param2", Action::Param2, true, 0, 127, true},
    {"tempo", Action::Tempo, true, 0, 100000, false},
    {"speed", Action::Speed, true, -100, 100, false},
    {"pos", Action::Pos, true, 0, 4294967295.0, true},
};

// 2^40 (1099511627776) is the largest period or impulse frame that parsePeriod accepts.
constexpr u64 kMaxPeriod = 1ull << 40;

// Accepts text only when strtod consumes every character and the result is finite and within [lo,
// hi]. A whole value must also have no fraction. For example "1e2" gives 100 and passes a whole
// check, while "12abc", "nan" or "64.5" with whole set all yield nothing.
std::optional<double> parseNumber(std::string_view text, double lo, double hi, bool whole) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    // The view need not be NUL-terminated, and strtod needs a terminated string, so it is copied.
    const std::string s(text);
    // strtod only sets errno on failure, so it is cleared first. An overflowing value like "1e999"
    // then shows up as ERANGE.
    errno = 0;
    char *end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (errno != 0 || end != s.c_str() + s.size() || !std::isfinite(v) || v < lo || v > hi) return std::nullopt;
    if (whole && v != std::floor(v)) return std::nullopt;
    return v;
}

// Digits only, so signs, spaces and "0x" are rejected before strtoull sees them.
std::optional<u64> parsePeriod(std::string_view text) {
    if (text.empty() || text.size() > 20 || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        return std::nullopt;
    }
    // errno is not checked here: a 20-digit value past the u64 range makes strtoull return its
    // maximum, which the bound below then rejects.
    const u64 v = std::strtoull(std::string(text).c_str(), nullptr, 10);
    if (v > kMaxPeriod) return std::nullopt;
    return v;
}

// Splits the item at its first '='; the value is everything after it. "mix=64" gives Mix 64, "on"
// gives On 0, and "select=delay" gives Select with FX_DELAY as a double. An empty item, from a
// trailing or doubled comma, matches no name and fails.
std::optional<Event> parseAction(u64 period, std::string_view item) {
    const std::size_t eq = item.find('=');
    const std::string_view name = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    for (const auto &a : kActions) {
        if (name != a.name) continue;
        if (!a.takesValue) {
            if (eq != std::string_view::npos) return std::nullopt;
            return Event{period, a.action, 0.0};
        }
        if (eq == std::string_view::npos) return std::nullopt;
        // A select value is an effect name or an effect number, stored as the enum's numeric
        // value.
        if (a.action == Action::Select) {
            const auto type = effectByName(value);
            if (!type) return std::nullopt;
            return Event{period, a.action, static_cast<double>(*type)};
        }
        const auto v = parseNumber(value, a.lo, a.hi, a.whole);
        if (!v) return std::nullopt;
        return Event{period, a.action, *v};
    }
    return std::nullopt;
}

// The value of an option: the next argument.
const char *valueOf(int argc, const char *const *argv, int &i) {
    return i + 1 < argc ? argv[++i] : nullptr;
}

} // namespace

// Table names come first. Otherwise any whole number in 0..FX_COUNT-1 is accepted, even one with
// no table row, and "3.0" counts as 3.
std::optional<snd_fx_type> effectByName(std::string_view name) {
    for (const auto &e : kEffects) {
        if (name == e.name) return e.type;
    }
    if (const auto v = parseNumber(name, 0, FX_COUNT - 1, true)) return static_cast<snd_fx_type>(*v);
    return std::nullopt;
}

// Returns the first row with the type. A number-only type gets "?".
const char *effectName(snd_fx_type type) {
    for (const auto &e : kEffects) {
        if (e.type == type) return e.name;
    }
    return "?";
}

// "480:select=delay,on,mix=100" gives three events at period 480, in written order. They are
// gathered in a local vector first, so a bad third item leaves events untouched.
bool parseEvents(std::string_view text, std::vector<Event> &events) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const auto period = parsePeriod(text.substr(0, colon));
    if (!period) return false;
    std::vector<Event> parsed;
    std::string_view rest = text.substr(colon + 1);
    while (true) {
        const std::size_t comma = rest.find(',');
        const auto event = parseAction(*period, rest.substr(0, comma));
        if (!event) return false;
        parsed.push_back(*event);
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    events.insert(events.end(), parsed.begin(), parsed.end());
    return true;
}

// The loop starts at argv[0], so the caller passes only the arguments after the program name. A
// repeated option overrides the earlier one, except -e, which accumulates. Parsing stops at the
// first error.
std::optional<Options> parseOptions(int argc, const char *const *argv, std::string *why) {
    Options o;
    const auto fail = [&](const std::string &reason) -> std::optional<Options> {
        if (why != nullptr) *why = reason;
        return std::nullopt;
    };
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-v") {
            o.verbose = true;
            continue;
        }
        // Every option except -v takes its value before the name is checked. An unknown option
        // given last is therefore reported as a missing value rather than as unknown.
        const char *value = valueOf(argc, argv, i);
        if (value == nullptr) return fail("missing value after " + std::string(arg));
        const std::string_view v = value;
        // Any value other than the four keywords, a misspelt keyword included, is taken as an
        // input file path.
        if (arg == "-i" || arg == "--input") {
            if (v == "impulse") {
                o.source = Source::Impulse;
            } else if (v == "sine") {
                o.source = Source::Sine;
            } else if (v == "noise") {
                o.source = Source::Noise;
            } else if (v == "hot") {
                o.source = Source::Hot;
            } else {
                o.source = Source::File;
                o.inputFile = value;
            }
        } else if (arg == "-s" || arg == "--seconds") {
            // From 0.01 s up to 86400 s, one day.
            const auto s = parseNumber(v, 0.01, 24.0 * 3600.0, false);
            if (!s) return fail("bad length: " + std::string(v));
            o.seconds = *s;
        } else if (arg == "--at") {
            // Same digits-only rule and 2^40 bound as an event period.
            const auto f = parsePeriod(v);
            if (!f) return fail("bad impulse frame: " + std::string(v));
            o.impulseFrame = *f;
        } else if (arg == "--freq") {
            const auto f = parseNumber(v, 1.0, 22050.0, false);
            if (!f) return fail("bad frequency: " + std::string(v));
            o.sineHz = *f;
        } else if (arg == "--seed") {
            // The range is exactly u32's, so the cast cannot wrap.
            const auto s = parseNumber(v, 0, 4294967295.0, true);
            if (!s) return fail("bad seed: " + std::string(v));
            o.seed = static_cast<u32>(*s);
        } else if (arg == "-e" || arg == "--event") {
            if (!parseEvents(v, o.events)) return fail("bad event: " + std::string(v));
        } else if (arg == "-o" || arg == "--out") {
            o.outFile = value;
        } else if (arg == "-r" || arg == "--report") {
            o.reportFile = value;
        } else if (arg == "--grid") {
            // BPM[,FIRST_MS]
            const std::string_view bpm = v.substr(0, v.find(','));
            // "128" gives 128 BPM with the first beat at 0 ms, and "128,500" puts it at 500 ms.
            // "128," leaves an empty tail, which parseNumber rejects.
            const auto b = parseNumber(bpm, 1.0, 100000.0, false);
            // The BPM part is shorter than the whole value only when a comma was present.
            const auto first = bpm.size() < v.size() ? parseNumber(v.substr(bpm.size() + 1), 0, 2147483647.0, true)
                                                     : std::optional<double>(0.0);
            if (!b || !first) return fail("bad grid: " + std::string(v));
            o.gridBpm = *b;
            o.gridFirstMs = static_cast<u32>(*first);
        } else if (arg == "--peaks") {
            const auto n = parseNumber(v, 1, 64, true);
            if (!n) return fail("bad peak count: " + std::string(v));
            o.peaks = static_cast<u32>(*n);
        } else {
            return fail("unknown option " + std::string(arg));
        }
    }
    // Stable, so events of one period keep command-line order. For example "-e 10:off -e 5:on -e
    // 10:mix=3" ends up as 5:on, 10:off, 10:mix=3.
    std::stable_sort(o.events.begin(), o.events.end(),
                     [](const Event &a, const Event &b) { return a.period < b.period; });
    return o;
}

} // namespace fxrender
