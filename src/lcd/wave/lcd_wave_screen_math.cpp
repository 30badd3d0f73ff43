/*
 * Pure helpers of the waveform screen: the position bar's end derived from the wave file's size,
 * whether a redrawn strip of rows meets the overlay rows, and the eight side buttons' labels,
 * active flags and lights.
 */
#include "lcd/wave/lcd_wave_screen.h"

#include "sys/msg/translate.h"

#include <algorithm>
#include <limits>

namespace {

constexpr u64 kWaveHeader = 16; // header and checksum
constexpr int kTopRow = 108, kBottomRow = 228;

} // namespace

s32 lcd_wave_bar_end(u64 wave_file_size, s32 deck_length) {
    // A file too short for its header holds no points: the unsigned length would wrap to days.
    if (wave_file_size < kWaveHeader) return std::max<s32>(deck_length, 0);
    // Each 16 bytes after the header is 10 ms. Multiplying before dividing keeps the remainder:
    // 176 bytes gives (1760 - 160) / 16 = 100 ms.
    const u64 ms = (10 * wave_file_size - 10 * kWaveHeader) / 16;
    // Clamped so that a huge file cannot turn negative when it is cast.
    return static_cast<s32>(std::min<u64>(ms, std::numeric_limits<s32>::max()));
}

bool lcd_wave_exposes_overlay(int y, int height) {
    if (height <= 0) return false;
    // Summed in long: for y = 100 and height = 10, last is 109, which reaches row 108, so the
    // result is true.
    const long last = static_cast<long>(y) + height - 1;
    return y <= kBottomRow && last >= kTopRow;
}

lcd_wave_buttons lcd_wave_button_table(const lcd_wave_button_inputs &in) {
    lcd_wave_buttons b{};
    // In hot-cue mode only slots 0 and 4 are active, and slot 0 is lit.
    if (in.hot_cue_mode) {
        b.labels = {sys_gettext_noop("HotCues"), "1", "2", "3", sys_gettext_noop("Delete"), "1", "2", "3"};
        b.active = {true, false, false, false, true, false, false, false};
        b.lit[0] = true;
        return b;
    }
    b.labels = {sys_gettext_noop("HotCues"),  sys_gettext_noop("Zoom"),    sys_gettext_noop("Edit BPM"),
                sys_gettext_noop("Next A"),   sys_gettext_noop("Keylock"), sys_gettext_noop("Snap"),
                sys_gettext_noop("Edit BPM"), sys_gettext_noop("Next B")};
    b.active = {true, true, true, true, true, true, true, true};
    b.lit[1] = in.zoom == 2;
    b.lit[5] = in.snapped == 1;
    for (int deck = 0; deck < 2; ++deck) {
        // Deck 0 uses slots 2 and 3 and deck 1 uses slots 6 and 7. A blank label goes with an
        // inactive button.
        const int edit = deck == 0 ? 2 : 6, next = deck == 0 ? 3 : 7;
        if (!in.song_ready[deck]) {
            b.labels[edit] = " ";
            b.active[edit] = false;
        }
        if (in.loading[deck]) {
            b.labels[next] = " ";
            b.active[next] = false;
        }
    }
    return b;
}
