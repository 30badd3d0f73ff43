// Feeds any geometry, zoom, markers, waveform points and beat-grid answers to the overlay's
// strip drawer. Whatever they are, it ends, writes only inside the strip's columns of the
// pane's rows, and reads only the cache's points.
#include "lcd/overlay/lcd_strip.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

struct Reader {
    const uint8_t *data;
    size_t size;
    template <typename T>
    T take() {
        T v{};
        const size_t n = size < sizeof(T) ? size : sizeof(T);
        std::memcpy(&v, data, n);
        data += n;
        size -= n;
        return v;
    }
};

// A grid whose every answer is the next one of a few values from the input.
struct DataGrid final : lcd_beat_grid {
    float fracs[4];
    u32 positions[8];
    mutable unsigned next_frac = 0, next_pos = 0;
    float fracbeat(u32) const override { return fracs[next_frac++ % 4]; }
    float fracdownbeat(u32) const override { return fracs[next_frac++ % 4]; }
    u32 pos_from_fracbeat(float) const override { return positions[next_pos++ % 8]; }
    u32 pos_from_fracdownbeat(float) const override { return positions[next_pos++ % 8]; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in{data, size};
    const s32 stride = 1 + in.take<u16>() % 700;
    const s32 rows = 2 + in.take<u8>() % 80;
    const s32 width = in.take<s16>() % 720;
    const s32 offset = in.take<s32>();
    const float zoom = in.take<float>();
    u32 cursors[LCD_CURSORS];
    for (u32 &c : cursors) c = in.take<u32>();
    u32 loop[2] = {in.take<u32>(), in.take<u32>()};
    DataGrid grid;
    for (float &f : grid.fracs) f = in.take<float>();
    for (u32 &p : grid.positions) p = in.take<u32>();
    const s32 cache_offset = in.take<s32>();
    const s32 capacity = 1 + in.take<u16>() % 4096;
    const s32 valid = in.take<u16>() % (capacity + 1);

    std::vector<songanalysis_wfv_struct> points(static_cast<size_t>(capacity));
    for (auto &p : points) p = in.take<songanalysis_wfv_struct>();
    std::vector<u16> types(static_cast<size_t>(stride));
    lcd_wfv_struct cache{points.data(), capacity, cache_offset, valid, types.data(), stride};
    constexpr u16 kUntouched = 0xA5A5;
    std::vector<u16> pane(static_cast<size_t>(stride * rows), kUntouched);

    lcd_fb_draw_wave_part(&grid, &cache, cursors, loop, 0x18CF, pane.data(), width, offset, zoom,
                          lcd_strip_geom{stride, rows});
    for (s32 y = 0; y < rows; ++y)
        for (s32 x = width > 0 ? width : 0; x < stride; ++x)
            check(pane[static_cast<size_t>(y * stride + x)] == kUntouched);
    if (width > 0 && width <= stride)
        check(pane[static_cast<size_t>((rows - 1) * stride)] == 0); // the parting row
    return 0;
}
