// An overlay on file framebuffers in a scratch folder, with scripted decks.
#pragma once

#include "lcd/overlay/lcd_overlay.h"
#include "overlay_script.h"
#include "platform/fb/fb_fake_options.h"
#include "platform/platform.h"
#include "support/tempdir.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

struct OverlayRig {
    orvtest::TempDir dir;
    std::string fb1 = dir.file("fb1"), fb0 = dir.file("fb0"), log = dir.file("log");
    overlay_script_source source;
    lcd_overlay o;

    // fake: DECKHOST_FAKEFB items besides the log (vsync none unless given).
    // log_calls: the file back end logs each call (else it does no I/O at all).
    explicit OverlayRig(const std::string &fake = "", bool make_fb1 = true, bool make_fb0 = true,
                        bool log_calls = true) {
        if (make_fb1) std::ofstream(fb1).put('\0');
        if (make_fb0) std::ofstream(fb0).put('\0');
        setenv("DECKHOST_FB1", fb1.c_str(), 1);
        setenv("DECKHOST_FB0", fb0.c_str(), 1);
        const std::string items =
            "vsync=none" + (log_calls ? ",log=" + log : std::string()) + (fake.empty() ? "" : "," + fake);
        setenv("DECKHOST_FAKEFB", items.c_str(), 1);
        platform_reload();
        o.source = &source;
    }
    ~OverlayRig() {
        lcd_overlay_destroy(&o);
        unsetenv("DECKHOST_FB1");
        unsetenv("DECKHOST_FB0");
        unsetenv("DECKHOST_FAKEFB");
        platform_reload();
    }

    int init() { return lcd_overlay_init(&o, 30, 108, 420, 120); }

    // Loads a deck from its script text ("A:synthetic:...") and resumes it.
    void deck(const char *spec) {
        overlay_deck_script d;
        std::string why;
        const int k = overlay_parse_deck(spec, &d, &why);
        if (k < 0 || source.load(k, d) != 0) std::abort();
        lcd_overlay_resume(&o, k);
    }

    std::vector<std::string> logLines() const {
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Pixel (x, y) of a deck's pane.
    u16 pane(int deck, s32 x, s32 y) const { return o.fb_base[deck][y * o.stride + x]; }
    bool paneBlack(int deck) const {
        for (s32 y = 0; y < o.h / 2; ++y)
            for (s32 x = 0; x < o.stride; ++x)
                if (pane(deck, x, y) != 0) return false;
        return true;
    }
};
