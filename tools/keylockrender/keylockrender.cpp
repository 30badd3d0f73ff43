// keylockrender: plays a WAV file through one main deck at a tempo change, as the engine would:
// a playback controller whose decodes complete at once, the keylock, and the resampler at the
// deck's rate (deck speed / pitch with keylock on, the deck speed with it off).
//
//   keylockrender [-v] [--pitch PERCENT] [--keylock on|off] [--bpm BPM [--first-beat-ms MS]]
//                 IN.wav OUT.wav
//
// --pitch +6 plays 6 % faster (default 0). --bpm gives the keylock a fixed-tempo beat grid
// whose first beat lies at --first-beat-ms (default 0); without it the song has no grid.
// The output holds the input's length divided by the tempo ratio. Prints "splices: N" (the
// crossfades the keylock started) and "periods: N".
//
// Exit status: 0; 1 when a file cannot be read or written; 2 for a usage error.
#include "keylock_deck.h"
#include "stretch_wav.h"

#include "playback/pb_log.h"
#include "sys/proc/verbose.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
    double pitch_percent = 0.0;
    bool keylock_on = true;
    bool grid = false;
    double bpm = 0.0;
    double first_beat_ms = 0.0;
    std::string in, out;
};

int usage(const std::string &why) {
    std::fprintf(stderr,
                 "keylockrender: %s\n"
                 "usage: keylockrender [-v] [--pitch PERCENT] [--keylock on|off] [--bpm BPM [--first-beat-ms MS]]\n"
                 "                     IN.wav OUT.wav\n",
                 why.c_str());
    return 2;
}

bool number(const char *text, double lo, double hi, double *out) {
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Returns: 0 when parsed, else the usage error's exit status (printed).
int parse(int argc, char **argv, Options &o) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "-v") {
            verbose = true;
        } else if (a == "--pitch") {
            const char *v = value();
            if (!v || !number(v, -90.0, 700.0, &o.pitch_percent)) return usage("--pitch takes -90 to 700 (percent)");
        } else if (a == "--keylock") {
            const char *v = value();
            if (!v || (std::strcmp(v, "on") != 0 && std::strcmp(v, "off") != 0)) return usage("--keylock takes on or off");
            o.keylock_on = std::strcmp(v, "on") == 0;
        } else if (a == "--bpm") {
            const char *v = value();
            if (!v || !number(v, 1.0, 999.0, &o.bpm)) return usage("--bpm takes 1 to 999");
            o.grid = true;
        } else if (a == "--first-beat-ms") {
            const char *v = value();
            if (!v || !number(v, 0.0, 3600000.0, &o.first_beat_ms)) return usage("--first-beat-ms takes 0 to 3600000");
        } else if (!a.empty() && a[0] == '-') {
            return usage("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) return usage("needs IN.wav and OUT.wav");
    o.in = files[0];
    o.out = files[1];
    return 0;
}

// The deck's lines go to standard error, leaving standard output to the figures.
void log_to_stderr(void *, const char *fmt, std::span<const pb_log_arg> args) {
    char line[512];
    pb_log_format(line, fmt, args);
    std::fputs(line, stderr);
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (const int e = parse(argc, argv, o)) return e;
    static const pb_log_sink sink{log_to_stderr, nullptr};
    pb_log_bind(&sink);
    std::vector<audio16> song;
    std::string why;
    if (!stretchwav::read(o.in, song, &why)) {
        std::fprintf(stderr, "keylockrender: %s\n", why.c_str());
        return 1;
    }
    const std::size_t in_frames = song.size() / 2;
    keylockdeck::Deck d(std::move(song));
    if (!d.ok()) {
        std::fprintf(stderr, "keylockrender: out of memory\n");
        return 1;
    }
    if (o.grid) {
        const u32 length_ms = static_cast<u32>(in_frames * 1000 / 44100 + 1000);
        keylockdeck::Grid grid =
            keylockdeck::make_fixed_grid(static_cast<float>(o.bpm), static_cast<u32>(o.first_beat_ms), length_ms);
        if (!grid) {
            std::fprintf(stderr, "keylockrender: cannot make a beat grid\n");
            return 1;
        }
        d.set_grid(std::move(grid));
    }
    const double pitch = 1.0 + o.pitch_percent / 100.0;
    const s64 speed = keylockdeck::speed_at_pitch(pitch);
    const s32 rate = keylockdeck::rate_for(speed, pitch, o.keylock_on);
    const std::size_t wanted = static_cast<std::size_t>(std::ceil(static_cast<double>(in_frames) / pitch));

    std::vector<audio16> out;
    out.reserve(2 * (wanted + keylockdeck::kPeriod));
    audio16 frame[2 * keylockdeck::kPeriod];
    u64 periods = 0;
    bool started = false;
    // The deck holds still while its first pages are decoded; the output starts with the song.
    for (int wait = 0; out.size() / 2 < wanted; ++periods) {
        d.step(speed);
        if (!started && !d.audible()) {
            if (++wait > 1000) break;
            continue;
        }
        started = true;
        d.render(rate, frame);
        out.insert(out.end(), frame, frame + 2 * keylockdeck::kPeriod);
    }
    out.resize(2 * wanted, 0);
    if (!stretchwav::write(o.out, out)) {
        std::fprintf(stderr, "keylockrender: cannot write %s\n", o.out.c_str());
        return 1;
    }
    std::printf("splices: %u\nperiods: %llu\n", d.splices, static_cast<unsigned long long>(periods));
    return 0;
}
