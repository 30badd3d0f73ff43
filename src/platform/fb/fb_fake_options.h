// The file framebuffer's options, the text of DECKHOST_FAKEFB: items separated by commas,
//   vsync=none | manual | period:N   the vertical-sync clock: no wait; a wait for the next
//                                    fb_fake_vsync_pulse (at most 200 ms, then ETIMEDOUT);
//                                    ticks every N microseconds (default period:16667)
//   2panel=on | off                  the two-pane request is accepted (default) or refused
//   log=PATH                         one stamped line per call appended to PATH
//   fail=CALL[@N]                    CALL fails with EIO, every time or only its Nth time;
//                                    CALL is GETVAR, PUTVAR, GETFIX, BLANK, POS, 2PANEL,
//                                    VSYNC or MMAP; up to 8 items
//   smem=N                           the device memory is N bytes whatever the layout
//   bpp=N                            bits per pixel reported (default 16)
//   size=WxH                         visible size before the first PUTVAR
#pragma once

#include "orvsys/orvint.h"

#include <array>
#include <string>

enum fb_fake_call {
    FB_CALL_GETVAR,
    FB_CALL_PUTVAR,
    FB_CALL_GETFIX,
    FB_CALL_BLANK,
    FB_CALL_POS,
    FB_CALL_2PANEL,
    FB_CALL_VSYNC,
    FB_CALL_MMAP,
    FB_CALL_COUNT
};

enum class fb_vsync_mode { none, manual, period };

struct fb_fake_failure {
    fb_fake_call call;
    u32 nth; // 0: every call
};

struct fb_fake_options {
    fb_vsync_mode vsync = fb_vsync_mode::period;
    u32 period_us = 16667;
    bool two_panel = true;
    std::string log;
    std::array<fb_fake_failure, 8> fail{};
    u32 fail_count = 0;
    u32 smem = 0; // 0: as the layout needs
    u32 bpp = 16;
    u32 width = 0, height = 0; // 0: the caller's default
};

// The name of a call as the log writes it.
const char *fb_fake_call_name(fb_fake_call call);

// Needs: out not null; text may be null (no options).
// Returns: true with *out filled; false with a reason in *error (nothing else is trusted).
bool fb_fake_parse(const char *text, fb_fake_options *out, std::string *error);

// Wakes every file framebuffer waiting in a manual vertical-sync wait.
void fb_fake_vsync_pulse();
