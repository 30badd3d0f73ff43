// overlay_run: the waveform overlay renderer on the file framebuffer with scripted decks.
//
//   overlay_run [--frames N | --seconds S] [--vsync none|manual|period:US] [--deck SPEC]...
//               [--zoom 2|4] [--refuse-2panel] [--fail CALL[@N]]... [--log PATH]
//               [--state PATH] [--stats] [--fb PATH] [--fb0 PATH]
//
// The overlay is DECKHOST_FB1 (or --fb) and its vertical sync DECKHOST_FB0 (or --fb0); both
// files are made when missing. The options become DECKHOST_FAKEFB items after any already
// set. Exit status: 0 after the run, 1 when the overlay could not be set up, 2 on bad usage.
#include "lcd/overlay/lcd_framebuffer.h"
#include "orvsys/rtcount.h"
#include "overlay_script.h"
#include "platform/fb/fb_fake_options.h"
#include "platform/platform.h"
#include "sys/proc/verbose.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The parsed command line. frames and seconds both start at 0, and parse sets frames to 60 when
// neither was given; decks keeps the --deck specs unparsed until main hands them to
// overlay_parse_deck.
struct Options {
    u32 frames = 0;
    double seconds = 0;
    std::string vsync = "none";
    std::vector<std::string> decks;
    int zoom = 2;
    bool refuse = false;
    std::vector<std::string> fails;
    std::string log, state, fb, fb0;
    bool stats = false;
};

int usage(const char *why) {
    std::fprintf(
        stderr,
        "overlay_run: %s\n"
        "usage: overlay_run [--frames N | --seconds S] [--vsync none|manual|period:US]\n"
        "       [--deck A|B:synthetic|file|none:key=value,...]... [--zoom 2|4] [--refuse-2panel]\n"
        "       [--fail CALL[@N]]... [--log PATH] [--state PATH] [--stats] [--fb PATH] [--fb0 PATH]\n",
        why);
    return 2;
}

bool parse(int argc, char **argv, Options *o, std::string *why) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The options that take no value are tested before this, so any other option that ends the
        // command line, known or not, is reported as missing its value.
        const bool has = i + 1 < argc;
        // Moves i past the value, so the loop's own increment lands on the next option.
        const auto next = [&]() -> std::string { return argv[++i]; };
        if (a == "--stats")
            o->stats = true;
        else if (a == "--refuse-2panel")
            o->refuse = true;
        else if (a == "-v")
            verbose = true;
        else if (!has)
            return *why = "missing value after " + a, false;
        else if (a == "--frames") {
            const std::string v = next();
            char *end = nullptr;
            const unsigned long n = std::strtoul(v.c_str(), &end, 10);
            // end must reach the string's end, so 12x is refused, and an empty value gives 0 and
            // is refused too.
            if (*end != '\0' || n == 0 || n > 10000000) return *why = "--frames takes 1 to 10000000", false;
            o->frames = static_cast<u32>(n);
        } else if (a == "--seconds") {
            const std::string v = next();
            char *end = nullptr;
            o->seconds = std::strtod(v.c_str(), &end);
            // Written as a negated range so that a NaN, which fails every comparison, is refused
            // as well.
            if (*end != '\0' || !(o->seconds > 0 && o->seconds <= 3600))
                return *why = "--seconds takes up to 3600", false;
        } else if (a == "--vsync")
            o->vsync = next();
        else if (a == "--deck")
            o->decks.push_back(next());
        else if (a == "--zoom") {
            const std::string v = next();
            if (v != "2" && v != "4") return *why = "--zoom takes 2 or 4", false;
            o->zoom = v[0] - '0';
        } else if (a == "--fail")
            o->fails.push_back(next());
        else if (a == "--log")
            o->log = next();
        else if (a == "--state")
            o->state = next();
        else if (a == "--fb")
            o->fb = next();
        else if (a == "--fb0")
            o->fb0 = next();
        else
            return *why = "unknown option " + a, false;
    }
    // When both are given, main's loop goes by the seconds alone.
    if (o->frames == 0 && o->seconds == 0) o->frames = 60;
    return true;
}

// The file framebuffers exist before the overlay opens them.
bool ensureFile(const char *path) {
    // O_CREAT without O_TRUNC: a missing file is made empty, and an existing one keeps its
    // contents.
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "overlay_run: cannot make %s: %s\n", path, std::strerror(errno));
        return false;
    }
    close(fd);
    return true;
}

void writeState(const std::string &path, const lcd_overlay &o) {
    // The e in the mode asks glibc for close-on-exec, as O_CLOEXEC does in ensureFile.
    FILE *f = std::fopen(path.c_str(), "we");
    if (f == nullptr) {
        std::fprintf(stderr, "overlay_run: cannot write %s\n", path.c_str());
        return;
    }
    std::fprintf(f, "layout %s\nstride %d\nvirt_y %d\n", o.virt_y > o.h ? "two-pane" : "plain", o.stride,
                 o.virt_y);
    for (int d = 0; d < 2; ++d) {
        const lcd_fb_pane_struct &p = o.pane[d];
        std::fprintf(f, "pane %c offset %d paint %d %d song_depth %d zoom %.4f cleared %d\n", 'A' + d,
                     p.offset, p.paint[0], p.paint[1], p.song_depth, static_cast<double>(p.zoom),
                     o.cleared[d] ? 1 : 0);
    }
    std::fclose(f);
}

} // namespace

int main(int argc, char **argv) {
    // Line buffering lets each --stats line reach a pipe as soon as it is written.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options opt;
    std::string why;
    if (!parse(argc, argv, &opt, &why)) return usage(why.c_str());

    // The options' items go after whatever DECKHOST_FAKEFB already holds, joined by commas. vsync
    // is always added, so with nothing set the result begins vsync=none.
    std::string fake = std::getenv("DECKHOST_FAKEFB") != nullptr ? std::getenv("DECKHOST_FAKEFB") : "";
    const auto add = [&](const std::string &item) { fake += (fake.empty() ? "" : ",") + item; };
    add("vsync=" + opt.vsync);
    if (opt.refuse) add("2panel=off");
    for (const std::string &f : opt.fails) add("fail=" + f);
    if (!opt.log.empty()) add("log=" + opt.log);
    fb_fake_options parsed;
    // The whole string is parsed before it is exported, so a bad item from either source ends the
    // run with status 2; parsed keeps the vsync mode and period used below.
    if (!fb_fake_parse(fake.c_str(), &parsed, &why)) return usage(why.c_str());
    setenv("DECKHOST_FAKEFB", fake.c_str(), 1);
    if (!opt.fb.empty()) setenv("DECKHOST_FB1", opt.fb.c_str(), 1);
    if (!opt.fb0.empty()) setenv("DECKHOST_FB0", opt.fb0.c_str(), 1);
    // Called after the three variables are set, so the platform_path lookups on the next line see
    // --fb and --fb0.
    platform_reload();
    if (!ensureFile(platform_path(PLATFORM_FB1)) || !ensureFile(platform_path(PLATFORM_FB0))) return 1;

    static overlay_script_source source;
    source.set_zoom(opt.zoom);
    bool loaded[2] = {false, false};
    // Each spec replaces whatever an earlier --deck gave the same deck; a bad spec exits with 2,
    // and a failed load exits with 1.
    for (const std::string &spec : opt.decks) {
        overlay_deck_script d;
        const int deck = overlay_parse_deck(spec.c_str(), &d, &why);
        if (deck < 0) return usage(why.c_str());
        if (source.load(deck, d) != 0) return 1;
        loaded[deck] = d.loaded;
    }

    lcd_framebuffer_bind(&source);
    lcd_overlay *o = lcd_framebuffer_overlay();
    // period:US is in microseconds and the overlay's period is in nanoseconds, so period:16667
    // becomes 16667000.
    if (parsed.vsync == fb_vsync_mode::period) o->frame_period_ns = static_cast<s64>(parsed.period_us) * 1000;
    const int rc = lcd_framebuffer_init(30, 108, 420, 120);
    o->frame_limit = opt.frames;
    for (int d = 0; d < 2; ++d)
        if (loaded[d]) lcd_framebuffer_resume(d);
    lcd_framebuffer_mode(1);
    lcd_framebuffer_start();
    // When init failed the loop is skipped, but destroy still runs and the exit status is 1.
    if (rc == 0) {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            // In manual mode each pass of about a millisecond pulses the vertical sync once.
            if (parsed.vsync == fb_vsync_mode::manual) fb_fake_vsync_pulse();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const u32 frames = orv::rtcountRead(o->stats.frames);
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (opt.seconds > 0 ? elapsed >= opt.seconds : frames >= opt.frames) break;
            // A run that draws nothing (both decks idle still count frames) cannot hang a script.
            if (opt.seconds == 0 && elapsed > 60.0 + opt.frames * 0.1) {
                // The limit is 60 s plus 0.1 s a frame, 66 s for the default 60 frames; the
                // shortfall is printed and the run still ends with status 0.
                std::fprintf(stderr, "overlay_run: %u of %u frames after %.0f s\n", frames, opt.frames,
                             elapsed);
                break;
            }
        }
    }
    lcd_framebuffer_destroy();
    // The state is read after destroy and is written only when init succeeded; the statistics are
    // printed either way.
    if (!opt.state.empty() && rc == 0) writeState(opt.state, *o);
    if (opt.stats) lcd_stats_print(o->stats, stdout);
    return rc == 0 ? 0 : 1;
}
