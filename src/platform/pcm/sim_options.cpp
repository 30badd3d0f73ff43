// Reading a simulated device's option list: one table of keys, each with the kind of its value.
#include "platform/pcm/sim_options.h"

#include <array>
#include <charconv>

namespace pcmsim {
namespace {

// How the text after a key's '=' is read: a bounded decimal number, a file path, one fault name,
// or a link answer.
enum class Kind { number, path, fault, link };

struct Key {
    std::string_view name;
    Kind kind;
    std::uint64_t min, max; // numbers only
};

// Table order sets each key's slot in readItem's seen array; min and max are inclusive, so pace=0
// and xrun_at=0 are accepted while period=0 and buffer=0 are not.
constexpr std::array<Key, 15> kKeys{{
    {"pace", Kind::number, 0, kMaxPace},
    {"out4", Kind::path, 0, 0},
    {"main", Kind::path, 0, 0},
    {"hp", Kind::path, 0, 0},
    {"mic", Kind::path, 0, 0},
    {"stats", Kind::path, 0, 0},
    {"busy", Kind::number, 0, kMaxBusy},
    {"fail", Kind::fault, 0, 0},
    {"rate", Kind::number, kMinRate, kMaxRate},
    {"period", Kind::number, 1, kMaxPeriod},
    {"buffer", Kind::number, 1, kMaxBuffer},
    {"xrun_at", Kind::number, 0, kMaxPeriodIndex},
    {"suspend_at", Kind::number, 0, kMaxPeriodIndex},
    {"resume_eagain", Kind::number, 0, kMaxEagain},
    {"link", Kind::link, 0, 0},
}};

constexpr std::array<std::pair<std::string_view, Fault>, 6> kFaults{{
    {"open", Fault::open},
    {"hw", Fault::hw},
    {"sw", Fault::sw},
    {"prepare", Fault::prepare},
    {"link", Fault::link},
    {"start", Fault::start},
}};

// Accepts only plain decimal digits that fill the whole text and lie in [min, max]. For rate,
// "48000" passes, while "48000x", "+48000", " 48000" and "7999" fail: std::from_chars takes no
// sign or space here, and it must stop at the end.
bool readNumber(std::string_view text, std::uint64_t min, std::uint64_t max, std::uint64_t *out) {
    if (text.empty()) return false;
    std::uint64_t value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) return false;
    if (value < min || value > max) return false;
    *out = value;
    return true;
}

// Called only for path keys; stats, the last of them, is the fallback.
std::string *pathField(Options *o, std::string_view key) {
    if (key == "out4") return &o->out4;
    if (key == "main") return &o->main;
    if (key == "hp") return &o->hp;
    if (key == "mic") return &o->mic;
    return &o->stats;
}

// xrun_at and suspend_at keep all 64 bits because their limit of 2 to the 40th exceeds unsigned.
// Every other number key has a limit that fits, and resume_eagain, the last of them, is the
// fallback.
void storeNumber(Options *o, std::string_view key, std::uint64_t v) {
    const auto u = static_cast<unsigned>(v); // the key's range fits
    if (key == "pace") o->pace = u;
    else if (key == "busy") o->busy = u;
    else if (key == "rate") o->rate = u;
    else if (key == "period") o->period = u;
    else if (key == "buffer") o->buffer = u;
    else if (key == "xrun_at") o->xrun_at = v;
    else if (key == "suspend_at") o->suspend_at = v;
    else o->resume_eagain = u;
}

bool readItem(std::string_view item, Options *out, std::array<bool, kKeys.size()> *seen, std::string *error) {
    // Without '=', eq is npos and key is the whole item; it is still looked up, then rejected for
    // its missing value.
    const std::size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    std::size_t index = 0;
    while (index < kKeys.size() && kKeys[index].name != key) ++index;
    if (index == kKeys.size()) {
        *error = "unknown option '" + std::string(key) + "'";
        return false;
    }
    // A repeated key fails whatever its values, e.g. "rate=48000,rate=48000".
    if ((*seen)[index]) {
        *error = "option '" + std::string(key) + "' given twice";
        return false;
    }
    (*seen)[index] = true;
    const Key &k = kKeys[index];
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    // "pace" and "pace=" both fail here, before the kind is looked at.
    bool ok = eq != std::string_view::npos && !value.empty();
    if (ok) {
        switch (k.kind) {
        case Kind::number: {
            std::uint64_t v = 0;
            ok = readNumber(value, k.min, k.max, &v);
            if (ok) storeNumber(out, key, v);
            break;
        }
        case Kind::path:
            // A path is passed on as a C string, so an embedded NUL is refused rather than letting
            // it cut the path short.
            ok = value.find('\0') == std::string_view::npos;
            if (ok) *pathField(out, key) = std::string(value);
            break;
        case Kind::fault: {
            ok = false;
            for (const auto &[name, fault] : kFaults) {
                if (name == value) {
                    out->fail = fault;
                    ok = true;
                }
            }
            break;
        }
        case Kind::link:
            // Only "ok" and "enosys" are accepted. out->link is written even for a bad value, but
            // readItem then returns false.
            ok = value == "ok" || value == "enosys";
            out->link = value == "ok";
            break;
        }
    }
    if (!ok) *error = "bad value for option '" + std::string(key) + "'";
    return ok;
}

} // namespace

// Splits at commas and reads items left to right, stopping at the first bad one;
// "pace=0,,rate=48000," reads two items. *out is reset first, so on false it holds the items read
// before the bad one.
bool parse_options(std::string_view list, Options *out, std::string *error) {
    *out = Options{};
    std::array<bool, kKeys.size()> seen{};
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (item.empty()) continue;
        if (!readItem(item, out, &seen, error)) return false;
    }
    return true;
}

} // namespace pcmsim
