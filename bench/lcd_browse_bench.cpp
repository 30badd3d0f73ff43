// The browse list on generated libraries (genlib): the time of one move of the selection at the
// last rows of 10,000, 30,000 and 100,000 songs (the window's fetch and the rows drawn from the
// page, without GTK), beside the knob's polling interval at that size (100, 200 and 300 ms); and,
// on a display (xvfb-run), the interface pump's longest tick while 500 mRefreshScreenData
// rebuild the list of 30,000 songs.
#include "db_bench_library.h"

#include "db/browse/db_browse.h"
#include "lcd/browse/lcd_browse.h"
#include "lcd/browse/lcd_browse_library.h"
#include "lcd/browse/lcd_browse_rows.h"
#include "lcd/shell/lcd_main_panel.h"
#include "lcd/shell/lcd_msgs.h"
#include "lcd/popups/lcd_popup.h"
#include "lcd/shell/lcd_pump.h"
#include "lcd/shell/lcd_send.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/window/lcd_window.h"
#include "lcd/shell/lcd_wrapper.h"
#include "sys/dispatch/dispatch.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

namespace {

// ORV_BENCH_DB_SONGS caps every size (the smoke run's small libraries).
u32 capped(u32 songs) {
    return std::min(songs, dbbench::songCount(songs));
}

dbbench::Library &library(u32 songs) {
    static std::map<u32, std::unique_ptr<dbbench::Library>> made;
    auto &slot = made[songs];
    if (!slot) slot = std::make_unique<dbbench::Library>(songs);
    setenv("DECKHOST_APP_DIR", slot->dir.c_str(), 1);
    return *slot;
}

// What the redraw does with a page, short of GTK: its rows split and formatted.
std::size_t drawRows(const lcd_browse_slot &s) {
    const int fields = lcd_browse_field_count(s.sort_type);
    const auto cells =
        lcd_browse_page_fields(db_lcd_browse_page, DB_BROWSE_PAGE_SIZE, s.browse_range, fields);
    std::size_t bytes = 0;
    for (std::size_t r = 0; r + static_cast<std::size_t>(fields) <= cells.size();
         r += static_cast<std::size_t>(fields))
        bytes += lcd_browse_format_row(s.sort_type, &cells[r], 0).cells[0].text.size();
    return bytes;
}

// One move each way between the last ten rows and the ten before them: two fetches.
void moveAtLastRows(benchmark::State &state) {
    const u32 budgetSongs = static_cast<u32>(state.range(0));
    const u32 songs = capped(budgetSongs);
    if (!library(songs).ready) {
        state.SkipWithError("genlib could not make the library");
        return;
    }
    db_browse_page_init();
    lcd_browse_window w;
    lcd_browse_window_reset(w);
    lcd_browse_source &src = lcd_browse_library();
    lcd_browse_open_songs(w, src, DB_SORT_TITLE, false, 0);
    lcd_browse_move_to(w, src, songs);
    if (w.slot[0].select_browse != songs) {
        state.SkipWithError("the window did not reach the last row");
        return;
    }
    std::size_t moves = 0;
    double worst = 0, total = 0;
    for (auto _ : state) {
        for (const s64 target : {static_cast<s64>(songs) - 10, static_cast<s64>(songs)}) {
            const auto start = std::chrono::steady_clock::now();
            const lcd_browse_moved moved = lcd_browse_move_to(w, src, target);
            benchmark::DoNotOptimize(drawRows(w.slot[0]));
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            worst = std::max(worst, took.count());
            total += took.count();
            if (!moved.fetched) state.SkipWithError("a move without a fetch");
            ++moves;
        }
    }
    state.SetItemsProcessed(static_cast<s64>(moves));
    state.counters["ms_per_move"] = moves ? total / static_cast<double>(moves) : 0.0;
    state.counters["worst_ms"] = worst;
    state.counters["budget_ms"] = budgetSongs <= 10000 ? 100 : budgetSongs <= 30000 ? 200 : 300;
}
BENCHMARK(moveAtLastRows)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(20);

void settle() {
    while (gtk_events_pending()) gtk_main_iteration();
}

// The whole interface on a display: 500 refreshes, one a tick, each tick timed with its redraw.
void pumpTickDuringRefreshes(benchmark::State &state) {
    const u32 kSongs = capped(30000);
    constexpr int kRefreshes = 500;
    static const bool display = gtk_init_check(nullptr, nullptr);
    if (!display) {
        state.SkipWithError("no display (run under xvfb-run)");
        return;
    }
    if (!library(kSongs).ready) {
        state.SkipWithError("genlib could not make the library");
        return;
    }
    dispatch_init();
    db_browse_page_init();
    lcd_state_reset();
    lcd_pump_reset();
    msgq *queue = q_create("@lcd_in_q", Q_TYPE_FAST, 256);
    const auto ids = lcd_msgs();
    q_register(queue, ids.data(), static_cast<int>(ids.size()));
    GtkWidget *window = lcd_set_up_window();
    GtkWidget *wrapper = lcd_screen_wrapper_new();
    lcd_start_popup_system(&wrapper);
    gtk_container_add(GTK_CONTAINER(window), wrapper);
    gtk_widget_show_all(window);
    lcd_send_sysex(mModuleInit, MODULE_LCD);
    lcd_pump_tick(queue);
    lcd_to_browse(0);
    settle();
    double worst = 0;
    for (auto _ : state) {
        worst = 0;
        for (int i = 0; i < kRefreshes; ++i) {
            lcd_send_sysex(mRefreshScreenData, 0);
            const auto start = std::chrono::steady_clock::now();
            lcd_pump_tick(queue);
            settle();
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            worst = std::max(worst, took.count());
        }
    }
    state.counters["longest_tick_ms"] = worst;
    state.counters["rows"] = static_cast<double>(lcd_get_sort_size());
    lcd_destroy_popup_system();
    gtk_widget_destroy(window);
    settle();
    lcd_pump_tick(queue);
    q_unregister(queue, ids.data(), static_cast<int>(ids.size()));
    q_destroy(queue);
    lcd_pump_teardown();
    dispatch_destroy();
}
BENCHMARK(pumpTickDuringRefreshes)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
