/*
 * Turns each --deck spec into a deck script and serves the scripts to the overlay renderer as its
 * deck source. overlay_parse_deck checks a spec made of A or B, a kind and comma-separated
 * key=value items. load then gives the deck either an overlay_synth, which builds a beat grid and
 * a sawtooth waveform from the script's numbers, or an analysis read from the sar and wfv files
 * and held in stored_. The query methods answer from the stored script alone: positions move by
 * step milliseconds a frame, frames are counted by deck 0's calls, and an unloaded deck reports no
 * position, no loop and no analysis.
 */
#include "overlay_script.h"

#include "orvsys/orvfixed.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

// The value pos() returns for a beat outside the grid.
constexpr u32 kNone = static_cast<u32>(-99);

// The view is copied so strtoll gets a terminated string. The whole text, at most 12 characters,
// must be consumed and lie within lo..hi, and an overflow sets errno and is refused.
bool number(std::string_view text, s64 lo, s64 hi, s64 *out) {
    if (text.empty() || text.size() > 12) return false;
    std::string s(text);
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool real(std::string_view text, double lo, double hi, float *out) {
    if (text.empty() || text.size() > 24) return false;
    std::string s(text);
    char *end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // The negated range also refuses NaN; the accepted value is kept as a float.
    if (end == nullptr || *end != '\0' || !(v >= lo && v <= hi)) return false;
    *out = static_cast<float>(v);
    return true;
}

} // namespace

overlay_synth::overlay_synth(const params &p) {
    set_grid(p);
}

void overlay_synth::set_grid(const params &p) {
    p_ = p;
    // Milliseconds per beat: 60000 / 120 BPM gives 500.
    interval_ = 60000.0 / p_.bpm;
}

u32 overlay_synth::beats() const {
    if (p_.length <= p_.first) return 0;
    // Counts the beats from first up to length, the one at first included: first 0, length 10000
    // and 500 ms a beat give 10000 / 500 + 1 = 21.
    return static_cast<u32>((p_.length - p_.first) / interval_) + 1;
}

float overlay_synth::frac(u32 ms, u32 every) const {
    const u32 n = beats();
    const double span = interval_ * every;
    if (n == 0 || ms < p_.first) return std::numeric_limits<float>::quiet_NaN();
    // Gives the position in groups of every beats: with 21 beats and every 4, 1000 ms gives 0.5.
    // From (21 - 1) / 4 = 5 groups on, or before first, the result is NaN.
    const double b = (ms - p_.first) / span;
    if (b >= static_cast<double>((n - 1) / every)) return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(b);
}

u32 overlay_synth::pos(float beat, u32 every) const {
    const u32 n = beats();
    // Works as the inverse of frac: beat 0.5 with every 4 gives first + 0.5 × 500 × 4 = 1000 ms. A
    // negative or NaN beat, an empty grid or a beat past the last group gives kNone; the last
    // group itself is accepted here.
    if (!(beat >= 0.0f) || n == 0 || beat > static_cast<float>((n - 1) / every)) return kNone;
    return static_cast<u32>(p_.first + beat * interval_ * every);
}

songanalysis_wfv_struct overlay_synth::point(u32 i) {
    // A sawtooth of peaks under three colours that change every 100 points.
    const s8 peak = static_cast<s8>(16 + i % 40);
    static constexpr u8 colours[3][3] = {{0x20, 0x90, 0xF8}, {0xF8, 0x80, 0x10}, {0x40, 0xE0, 0x40}};
    // Point 250 takes colour row 2, with a peak of 16 + 250 % 40 = 26.
    const u8 *c = colours[(i / 100) % 3];
    return songanalysis_wfv_struct{peak, static_cast<s8>(-peak), 0, 255, c[0], c[1], c[2], 0xF0};
}

int overlay_synth::read_waveform(songanalysis_wfv_struct *out, u32 offset_ms, u32 *count) {
    if (!is_open()) return SONGANALYSIS_ERROR_MODE;
    // Points lie resolution milliseconds apart: length 10000 and res 10 give 1000 points, and
    // offset 9950 with *count 64 reads points 995 to 999 and sets *count to 5.
    const u32 first = offset_ms / p_.resolution;
    const u32 total = p_.length / p_.resolution;
    const u32 n = first >= total ? 0 : std::min(*count, total - first);
    for (u32 i = 0; i < n; ++i) out[i] = point(first + i);
    *count = n;
    return 0;
}

int overlay_parse_deck(const char *text, overlay_deck_script *out, std::string *error) {
    std::string_view t = text != nullptr ? text : "";
    if (t.size() < 2 || (t[0] != 'A' && t[0] != 'B') || t[1] != ':') {
        *error = "a deck is A:KIND:... or B:KIND:...";
        return -1;
    }
    const int deck = t[0] == 'A' ? 0 : 1;
    t.remove_prefix(2);
    const std::size_t colon = t.find(':');
    const std::string_view kind = t.substr(0, colon);
    std::string_view rest = colon == std::string_view::npos ? std::string_view() : t.substr(colon + 1);
    overlay_deck_script d;
    d.loaded = true;
    if (kind != "synthetic" && kind != "file" && kind != "none") {
        *error = "a deck's kind is synthetic, file or none";
        return -1;
    }
    // A none deck still has its items checked but loads nothing.
    if (kind == "none") d.loaded = false;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::size_t eq = item.find('=');
        const std::string_view key = item.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        s64 v = 0;
        bool ok = true;
        // A known key whose value fails number or real leaves ok false and falls past every later
        // test to the error below. An unknown key, or sar or wfv without a value, reaches the last
        // branch with ok true and is refused there.
        if (key == "bpm")
            ok = real(value, 1.0, 900.0, &d.synth.bpm);
        else if (key == "first" && (ok = number(value, 0, 0x7FFFFFFF, &v)))
            d.synth.first = static_cast<u32>(v);
        else if (key == "len" && (ok = number(value, 1, 0x7FFFFFFF, &v)))
            d.synth.length = static_cast<u32>(v);
        else if (key == "bar" && (ok = number(value, 1, 16, &v)))
            d.synth.per_bar = static_cast<u32>(v);
        else if (key == "res" && (ok = number(value, 1, 1000, &v)))
            d.synth.resolution = static_cast<u32>(v);
        else if (key == "pos" && (ok = number(value, 0, 0x7FFFFFFF, &v)))
            d.position = static_cast<s32>(v);
        else if (key == "step" && (ok = number(value, -100000, 100000, &v)))
            d.step = static_cast<s32>(v);
        else if (key == "speed")
            ok = real(value, -100.0, 100.0, &d.speed);
        else if ((key == "hot1" || key == "hot2" || key == "hot3" || key == "cue") &&
                 (ok = number(value, 0, 0x7FFFFFFF, &v)))
            d.triggers[key == "cue" ? 3 : key[3] - '1'] = static_cast<u32>(v);
        else if (key == "loop") {
            const std::size_t sep = value.find(':');
            s64 a = 0, b = -1;
            ok = number(value.substr(0, sep), 0, 0x7FFFFFFF, &a) &&
                 (sep == std::string_view::npos || number(value.substr(sep + 1), 0, 0x7FFFFFFF, &b));
            d.loop_start = static_cast<s32>(a);
            d.loop_end = static_cast<s32>(b);
            // Sets state 1 for a start alone and 3 for start:end, with end -1 when it is absent,
            // but only if no earlier loopstate item set the state; a later loopstate item
            // overrides it.
            if (ok && d.loop_state == 0) d.loop_state = sep == std::string_view::npos ? 1 : 3;
        } else if (key == "loopstate" && (ok = number(value, 0, 3, &v)))
            d.loop_state = static_cast<u32>(v);
        else if (key == "sar" && !value.empty())
            d.sar = std::string(value);
        else if (key == "wfv" && !value.empty())
            d.wfv = std::string(value);
        else if (ok)
            ok = false;
        if (!ok) {
            *error = "bad deck item: " + std::string(item);
            return -1;
        }
    }
    // load chooses files by sar alone, so a synthetic deck given sar also reads files.
    if (kind == "file" && (d.sar.empty() || d.wfv.empty())) {
        *error = "a file deck needs sar=PATH and wfv=PATH";
        return -1;
    }
    *out = d;
    return deck;
}

overlay_script_source::overlay_script_source() = default;

overlay_script_source::~overlay_script_source() {
    for (songanalysis_struct *&sa : sa_) {
        if (sa != nullptr) {
            songanalysis_close(sa);
            songanalysis_destroy(sa);
            sa = nullptr;
        }
    }
}

int overlay_script_source::load(int deck, const overlay_deck_script &script) {
    decks_[deck] = script;
    // Both the grid and stored_ are cleared on each call, so stored_ wraps an analysis only after
    // openAndLoadResults succeeds.
    synth_[deck].reset();
    stored_[deck].set(nullptr);
    if (!script.loaded) return 0;
    if (script.sar.empty()) {
        synth_[deck] = std::make_unique<overlay_synth>(script.synth);
        return 0;
    }
    sa_[deck] = songanalysis_new(SONGANALYSIS_QUALITY_CUSTOM, SONGANALYSIS_MODE_ONLINE, 1, 22, 512);
    if (sa_[deck] == nullptr) {
        std::fprintf(stderr, "overlay_run: no memory for an analysis\n");
        return -1;
    }
    const int rc = songanalysis_openAndLoadResults(sa_[deck], script.sar.c_str(), script.wfv.c_str());
    if (rc < 0) {
        std::fprintf(stderr, "overlay_run: cannot load %s with %s (%d)\n", script.sar.c_str(),
                     script.wfv.c_str(), rc);
        return -1;
    }
    stored_[deck].set(sa_[deck]);
    return 0;
}

int overlay_script_source::song_position(int deck, s32 *position, s32 *length) {
    const overlay_deck_script &d = decks_[deck];
    // Only deck 0's call advances the shared counter, and it does so before the loaded check. Deck
    // 1 takes frames() minus one without advancing anything, so both decks use one frame only if
    // deck 0 is asked first.
    const u32 frame = deck == 0 ? frames_.fetch_add(1, std::memory_order_relaxed) : frames() - 1;
    if (!d.loaded) return -2;
    // pos=1000 and step=20 at frame 50 give 2000. The sum is clamped to 0..0x7FFFFFFF, and the
    // length for every kind comes from the synthetic grid's len.
    const s64 p = static_cast<s64>(d.position) + static_cast<s64>(d.step) * frame;
    if (position != nullptr) *position = static_cast<s32>(std::clamp<s64>(p, 0, 0x7FFFFFFF));
    if (length != nullptr) *length = static_cast<s32>(d.synth.length);
    return 0;
}

u32 overlay_script_source::trigger_position(int deck, int trigger) {
    if (!decks_[deck].loaded || trigger < 0 || trigger > 3) return LCD_NO_POSITION;
    return decks_[deck].triggers[trigger];
}

void overlay_script_source::loop(int deck, u32 *state, s32 *start, s32 *end) {
    // loop=500 reports state 1, start 500, end -1; loop=500:900 reports state 3 and end 900; an
    // unloaded deck reports 0, -1, -1.
    const overlay_deck_script &d = decks_[deck];
    *state = d.loaded ? d.loop_state : 0;
    *start = d.loaded && d.loop_state != 0 ? d.loop_start : -1;
    *end = d.loaded && d.loop_state >= 2 ? d.loop_end : -1;
}

lcd_deck_analysis *overlay_script_source::analysis(int deck) {
    // A synthetic grid comes first; otherwise the result is the address of stored_, the wrapper
    // that load sets.
    if (!decks_[deck].loaded || !present_[deck]) return nullptr;
    if (synth_[deck]) return synth_[deck].get();
    return &stored_[deck];
}
