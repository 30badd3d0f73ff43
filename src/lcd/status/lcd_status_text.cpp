/*
 * Turns deck values into the status bar's texts, colours and icon paths, and holds no state: tempo
 * deviation, tempo in bpm with the colour of its origin, effect caption and value, play-state and
 * pitch-arrow icons. Each text goes into the caller's buffer through snprintf and is cut short
 * when it does not fit.
 */
#include "lcd/status/lcd_status_text.h"
#include "lcd/window/lcd_colours.h"

#include "sys/msg/msgvocab.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr float kNoTempo = 9999.0f;
constexpr int kLedOn = 1, kLedOff = 0, kLedUp = 5, kLedDown = 6;
// PARAM2 bands of the filter: 0 to 61 low-pass, 62 to 65 the middle, 66 to 127 high-pass.
constexpr int kFilterLowTop = 61, kFilterHighBottom = 66, kRateTop = 127;

// An empty buffer gets nothing written.
void put(std::span<char> buff, const char *text) {
    if (!buff.empty()) std::snprintf(buff.data(), buff.size(), "%s", text);
}

// The filter's cut-off figure of one side: 0.1 at r = 0 up to 10 at r = 61, on a square law.
void filterValue(int r, bool top, std::span<char> buff) {
    if (r == 0) return put(buff, "0.1");
    if (top) return put(buff, "10");
    // Example: r = 30 gives x = 0.4918, x squared 0.2419, (100 + 2394.8) / 1000 = 2.49, shown as
    // "2.5".
    const float x = static_cast<float>(r) / 61.0f;
    std::snprintf(buff.data(), buff.size(), "%1.1f", (100.0f + 9900.0f * x * x) / 1000.0f);
}

} // namespace

void lcd_status_tempo_text(float speed, std::span<char> buff) {
    if (buff.empty()) return;
    if (std::isnan(speed)) return put(buff, "N/A");
    std::snprintf(buff.data(), buff.size(), "%3.2f%%", (speed - 1.0f) * 100.0f);
}

float lcd_status_bpm_text(float bpm, float speed, std::span<char> buff) {
    // NaN returns 0 because NaN never compares equal, and returning it would make the caller
    // redraw on every refresh.
    if (std::isnan(bpm)) {
        put(buff, "N/A");
        return 0.0f;
    }
    // 0 and 9999 return themselves, so the caller still sees a change between the two although
    // both show "N/A".
    if (bpm == kNoTempo || bpm == 0.0f) {
        put(buff, "N/A");
        return bpm;
    }
    // Example: bpm 120 at speed 1.05 gives 126.00.
    const float value = bpm * speed;
    if (!buff.empty()) std::snprintf(buff.data(), buff.size(), "%3.2f", value);
    return value;
}

const char *lcd_bpm_type_colour(int type) {
    switch (type) {
    case BPM_NotAn_NoTag:
    case BPM_NotAn_Tag: return LCD_COLOUR_RED;
    case BPM_NotAn_Tap: return LCD_COLOUR_MAROON;
    case BPM_An_Tap:
    case BPM_An_Edit: return LCD_COLOUR_BLUE;
    default: return "white";
    }
}

const char *lcd_fx_get_name(snd_fx_type fx_type) {
    switch (fx_type) {
    case FX_FILTER: return "COMBO";
    case FX_DELAY: return "DELAY";
    case FX_FLANGE: return "FLANGE";
    case FX_SLICE: return "SLICE";
    case FX_HPF: return "HPF";
    case FX_LPF: return "LPF";
    case FX_BPF: return "BPF";
    case FX_PHASER: return "PHASER";
    case FX_TAPE_DELAY: return "TAPEDLY";
    case FX_RBSLICE: return "RBSLICE";
    default: return "FX";
    }
}

lcd_fx_texts lcd_status_fx_texts(snd_fx_type fx_type, bool enabled, u8 rate) {
    lcd_fx_texts t{};
    t.caption_colour = enabled ? LCD_COLOUR_RED : "grey";
    const std::span<char> value(t.value);
    if (fx_type == FX_FILTER) {
        if (rate <= kFilterLowTop) {
            t.caption = "LOPASS";
            filterValue(rate, rate == kFilterLowTop, value);
        } else if (rate < kFilterHighBottom) {
            t.caption = lcd_fx_get_name(FX_FILTER);
            // In the middle band the value is blank and the caption is the filter's own name.
            put(value, " \n");
        } else {
            t.caption = "HIPASS";
            filterValue(rate - kFilterHighBottom, rate == kRateTop, value);
        }
        return t;
    }
    // A type outside the known range gets a grey "FX" caption even when enabled.
    if (fx_type < FX_FILTER || fx_type >= FX_COUNT) {
        t.caption = "FX";
        t.caption_colour = "grey";
        put(value, " \n");
        return t;
    }
    t.caption = lcd_fx_get_name(fx_type);
    if (rate == kRateTop) put(value, "10");
    else if (rate == 0) put(value, "0.1");
    else std::snprintf(t.value, sizeof t.value, "%1.1f", static_cast<float>(rate) / 12.7f);
    return t;
}

const char *lcd_status_play_icon(int deck, int state, bool deck_empty) {
    const bool a = deck == 0;
    if (state == kLedOn) return a ? "/gtk-2.0/Play_Icon_Green.png" : "/gtk-2.0/Play_Icon_Blue.png";
    if (state == kLedOff && !deck_empty) return a ? "/gtk-2.0/Pause_Icon_Green.png" : "/gtk-2.0/Pause_Icon_Blue.png";
    return "/gtk-2.0/Blank_Icon.png";
}

const char *lcd_status_deviation_icon(int state) {
    if (state == kLedUp) return "/gtk-2.0/Tempo_Arrow_UP.png";
    if (state == kLedDown) return "/gtk-2.0/Tempo_Arrow_DOWN.png";
    return "/gtk-2.0/Blank_Icon_TEMPO.png";
}
