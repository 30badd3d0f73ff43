// Reads DECKHOST_FAKEFB. The text comes from the environment, so every number is range-checked
// and every unknown item is refused rather than ignored.
#include "platform/fb/fb_fake_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Indexed by fb_fake_call, so the order must follow the enum. Both the parser and the log use
// these spellings.
constexpr const char *kCallNames[FB_CALL_COUNT] = {"GETVAR", "PUTVAR", "GETFIX", "BLANK",
                                                   "POS",    "2PANEL", "VSYNC",  "MMAP"};

// A decimal number from 1 to max, the whole of text.
bool number(std::string_view text, u32 max, u32 *out) {
    // At most ten digits keeps v below 10^10, which fits in u64 before the range check. With max
    // 4096, "4096" passes, while "0", "4097", "+1" and "" all fail.
    if (text.empty() || text.size() > 10) return false;
    u64 v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<u64>(c - '0');
    }
    if (v == 0 || v > max) return false;
    *out = static_cast<u32>(v);
    return true;
}

// Applies one key=value item to *o as it goes. On failure, *error holds the reason followed by the
// item itself, and false is returned.
bool item(std::string_view key, std::string_view value, fb_fake_options *o, std::string *error) {
    const auto bad = [&](const char *why) {
        *error = std::string(why) + ": " + std::string(key) + "=" + std::string(value);
        return false;
    };
    if (key == "vsync") {
        if (value == "none")
            o->vsync = fb_vsync_mode::none;
        else if (value == "manual")
            o->vsync = fb_vsync_mode::manual;
        else if (value.starts_with("period:") && number(value.substr(7), 10000000, &o->period_us))
            o->vsync = fb_vsync_mode::period;
        else
            return bad("vsync takes none, manual or period:N (1 to 10000000 us)");
        return true;
    }
    if (key == "2panel") {
        if (value == "on")
            o->two_panel = true;
        else if (value == "off")
            o->two_panel = false;
        else
            return bad("2panel takes on or off");
        return true;
    }
    if (key == "log") {
        if (value.empty()) return bad("log needs a path");
        o->log = std::string(value);
        return true;
    }
    if (key == "fail") {
        // Eight matches the size of the fail array, so a ninth fail item is refused.
        if (o->fail_count >= o->fail.size()) return bad("at most 8 failures");
        const std::size_t at = value.find('@');
        const std::string_view name = value.substr(0, at);
        // Without '@', name is the whole value and nth stays 0, which means every call fails.
        // "VSYNC@3" gives name VSYNC and nth 3, so only the third VSYNC fails.
        u32 nth = 0;
        if (at != std::string_view::npos && !number(value.substr(at + 1), 1000000000, &nth))
            return bad("fail takes CALL or CALL@N");
        for (int c = 0; c < FB_CALL_COUNT; ++c) {
            if (name == kCallNames[c]) {
                o->fail[o->fail_count++] = {static_cast<fb_fake_call>(c), nth};
                return true;
            }
        }
        return bad("unknown call");
    }
    // 256u << 20 is 268435456 bytes. When number fails, bad fills *error and yields false, so the
    // || returns the result either way.
    if (key == "smem") return number(value, 256u << 20, &o->smem) || bad("smem takes 1 to 268435456");
    if (key == "bpp") return number(value, 32, &o->bpp) || bad("bpp takes 1 to 32");
    if (key == "size") {
        // The first 'x' splits the value: "640x480" gives width 640 and height 480. A missing 'x',
        // or either side outside 1 to 4096, is refused.
        const std::size_t x = value.find('x');
        if (x == std::string_view::npos || !number(value.substr(0, x), 4096, &o->width) ||
            !number(value.substr(x + 1), 4096, &o->height))
            return bad("size takes WxH, each 1 to 4096");
        return true;
    }
    return bad("unknown option");
}

} // namespace

const char *fb_fake_call_name(fb_fake_call call) {
    // Values outside the table give "?" instead of indexing past it.
    return call >= 0 && call < FB_CALL_COUNT ? kCallNames[call] : "?";
}

// Items are parsed into a local, so *out changes only when the whole text is accepted.
bool fb_fake_parse(const char *text, fb_fake_options *out, std::string *error) {
    fb_fake_options o;
    std::string_view rest = text != nullptr ? text : "";
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view part = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        // Empty parts, such as those from ",," or a trailing comma, are skipped.
        if (part.empty()) continue;
        const std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) {
            *error = "an option is key=value: " + std::string(part);
            return false;
        }
        // The first '=' splits key from value, so a value may itself contain '='. A repeated key
        // overwrites the earlier value, except fail, whose items accumulate.
        if (!item(part.substr(0, eq), part.substr(eq + 1), &o, error)) return false;
    }
    *out = std::move(o);
    return true;
}
