// lcd_script: the user interface in process on the neighbours' fakes, driven by a script.
//
//   lcd_script [-v] [SCRIPT]            runs SCRIPT (standard input without one; see
//                                       script_lines.h) and prints every message traced
//   lcd_script --popup-gallery DIR      saves each pop-up as DIR/popup_NN.png
//
// lcd_script_library is the same on the real library of DECKHOST_APP_DIR (local.db and its
// drives, such as genlib makes) in place of the library's fakes; it has no gallery.
//
// Needs a display (DISPLAY, e.g. under xvfb-run). The resources come from
// DECKHOST_RESOURCE_DIR, by default the staged tree's. Exit status: 0 after the script, 1 on a
// failed expect or a bad script line, 2 on bad usage, 77 without a display.
#include "gallery.h"
#include "harness/recorder.h"
#include "legibility/language.h"
#include "legibility/legibility.h"
#include "db/browse/db_browse.h"
#include "db/connect/db_connection.h"
#include "db/records/db_settings.h"
#include "lcd/window/lcd_cover_loader.h"
#include "lcd/window/lcd_gettext.h"
#include "lcd/shell/lcd_main_panel.h"
#include "lcd/shell/lcd_msgs.h"
#include "lcd/shell/lcd_neighbours.h"
#include "lcd/popups/lcd_popup.h"
#include "lcd/popups/lcd_popup_pane.h"
#include "lcd/shell/lcd_pump.h"
#include "lcd/shell/lcd_send.h"
#include "lcd/settings/lcd_settings.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/status/lcd_status_bar.h"
#include "lcd/window/lcd_window.h"
#include "lcd/shell/lcd_wrapper.h"
#include "neighbours/neighbours.h"
#include "platform/appdirs.h"
#include "script_lines.h"
#include "snd/msgs/snd_query.h"
#include "sys/dispatch/dispatch.h"
#include "sys/proc/verbose.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kPumpMs = 100;

// Every message any module sends or receives, read back in this thread.
class Trace {
  public:
    Trace() : ids_(recorder_all_ids()) {
        queue_ = q_create("@lcd_script", Q_TYPE_FAST, 1024);
        q_register(queue_, ids_.data(), static_cast<int>(ids_.size()));
    }
    ~Trace() {
        q_unregister(queue_, ids_.data(), static_cast<int>(ids_.size()));
        q_destroy(queue_);
    }
    Trace(const Trace &) = delete;
    Trace &operator=(const Trace &) = delete;

    // Prints what arrived and keeps it for the next expect. Heap bodies belong to the
    // interface: only formatted here, never followed.
    void drain() {
        msg m{};
        while (q_get(queue_, &m, nullptr, 0) >= 0) {
            std::string line = recorder_format(m);
            std::printf("%s\n", line.c_str());
            pending_.push_back({m, std::move(line)});
        }
    }

    // Returns: whether a traced message since the last expect matches; it and those before it
    // are used up.
    bool expect(const lcd_script_line &e) {
        drain();
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            const msg &m = pending_[i].m;
            if (msg_get_name(&m) != e.name || !msg_is_sysex(&m) || m.sysex.id != e.id) continue;
            const auto numbers = lcd_script_body_numbers(pending_[i].line);
            if (numbers.size() < e.numbers.size() ||
                !std::equal(e.numbers.begin(), e.numbers.end(), numbers.begin()))
                continue;
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(i) + 1);
            return true;
        }
        return false;
    }

  private:
    struct Entry {
        msg m;
        std::string line;
    };
    std::vector<u16> ids_;
    msgq *queue_ = nullptr;
    std::vector<Entry> pending_;
};

struct Interface {
    msgq *queue = nullptr;
    GtkWidget *window = nullptr;
    guint statusTimer = 0;
};

// Runs what is pending, until the covers asked for have been decoded, put in place and drawn too
// (30 s at most), so that a screen is read as the user comes to see it: a cover that arrives
// redraws its frame, whose exposes come back from the X server after a round trip.
void settle() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        while (gtk_events_pending()) gtk_main_iteration();
        const bool covers = lcd_cover_idle();
        gdk_window_process_all_updates();
        gdk_flush();
        if ((covers && !gtk_events_pending()) || std::chrono::steady_clock::now() > limit) return;
        if (!gtk_events_pending()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void pump(Interface &ui, Trace &trace) {
    const unsigned events = lcd_pump_tick(ui.queue);
    // The start-up picture gives way to the browse list as the main loop's timer would, at once;
    // the quit is the main loop's, and the script goes on.
    if ((events & LCD_PUMP_UNBLOCKED) && lcd_get_screen_def() == LCD_SCREEN_TYPE_NONE) lcd_to_browse(0);
    lcd_status_bar_callback(nullptr); // the status bar's refresh, at least once a step
    settle();
    trace.drain();
}

Interface start() {
    Interface ui;
    lcd_state_reset();
    lcd_pump_reset();
    ui.queue = q_create("@lcd_in_q", Q_TYPE_FAST, 256);
    const auto ids = lcd_msgs();
    q_register(ui.queue, ids.data(), static_cast<int>(ids.size()));
    lcd_bind_text_domain((platform_resource_dir() + "/locale/").c_str());
    lcd_set_language(0);
    lcd_load_theme();
    ui.window = lcd_set_up_window();
    GtkWidget *wrapper = lcd_screen_wrapper_new();
    lcd_start_popup_system(&wrapper);
    gtk_container_add(GTK_CONTAINER(ui.window), wrapper);
    gtk_widget_show_all(ui.window);
    ui.statusTimer = g_timeout_add(50, lcd_status_bar_callback, nullptr); // as the interface thread has it
    lcd_send_sysex(mModuleInit, MODULE_LCD);
    lcd_send_sysex(mReadyForPopups, MSG_NO_ID);
    return ui;
}

void stop(Interface &ui) {
    g_source_remove(ui.statusTimer);
    lcd_destroy_popup_system();
    gtk_widget_destroy(ui.window);
    settle();
    lcd_pump_tick(ui.queue); // frees what is still queued
    const auto ids = lcd_msgs();
    q_unregister(ui.queue, ids.data(), static_cast<int>(ids.size()));
    q_destroy(ui.queue);
    lcd_pump_teardown();
}

void runFor(Interface &ui, Trace &trace, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    auto nextTick = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        if (std::chrono::steady_clock::now() >= nextTick) {
            pump(ui, trace);
            nextTick += std::chrono::milliseconds(kPumpMs);
        }
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(5000);
    }
    pump(ui, trace);
}

void printLabels() {
    const LCDScreenWrapper *w = lcd_get_screen_widget();
    std::printf("labels:");
    for (int i = 0; i < LCD_SIDE_BUTTONS; ++i)
        std::printf(" %d=%s", i + 1, w && w->button_text[i] ? w->button_text[i] : LCD_BUTTON_OFF);
    std::printf("\n");
    const PopupDesc *shown = lcd_popup_current();
    if (!shown) return;
    std::printf("popup: %u\n", shown->id);
    // What the pop-up shows: its text (line breaks as "\\n") and its option rows.
    const LCDPopupPane *pane = lcd_get_popup_pane();
    if (!pane) return;
    std::string text = pane->label ? gtk_label_get_text(GTK_LABEL(pane->label)) : "";
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.replace(at, 1, "\\n");
    std::printf("popup text: %s\n", text.c_str());
    const LCDList *list = pane->list;
    const int rows = list && list->lp ? list->lp->max_rows : 0;
    for (int row = 0; row < rows && row < LCD_LIST_MAX_ROWS; ++row)
        if (list->list_elms[0][row])
            std::printf("popup row %d: %s\n", row + 1, gtk_label_get_text(GTK_LABEL(list->list_elms[0][row])));
}

void printStatus() {
    settle();
    for (const std::string &line : lcd_status_bar_dump()) std::printf("status: %s\n", line.c_str());
    static constexpr const char *kIcons[] = {"play_A", "play_B", "pitch_A", "pitch_B", "autodj", "scanning"};
    for (int i = LCD_SB_PLAY_A; i <= LCD_SB_SCANNING; ++i)
        std::printf("icon: %s=%s\n", kIcons[i], lcd_status_bar_icon(static_cast<lcd_sb_icon>(i)));
}

void printRows() {
    settle();
    const int rows = lcd_main_panel_rows();
    std::printf("rows: %d\n", rows);
    for (int r = 0; r < rows; ++r) {
        std::printf("row %d:", r + 1);
        for (int c = 0; c < 5; ++c) std::printf(" %s |", lcd_main_panel_cell(r, c));
        std::printf("\n");
    }
    const LCDMainPanel *panel = lcd_main_panel_if_made();
    std::printf("line: %s\n", panel && panel->browse_label ? gtk_label_get_text(GTK_LABEL(panel->browse_label)) : "");
    if (!panel || !panel->treeview || !gtk_widget_get_realized(panel->treeview)) return;
    // What the screen shows: the rows drawn whole above the position line, and whether the list
    // holds the window's focus (else its selected row is drawn grey).
    GtkTreeView *tree = GTK_TREE_VIEW(panel->treeview);
    gint binW = 0, binH = 0;
    gdk_drawable_get_size(gtk_tree_view_get_bin_window(tree), &binW, &binH);
    int shown = 0;
    for (int r = 0; r < rows; ++r) {
        GtkTreePath *path = gtk_tree_path_new_from_indices(r, -1);
        GdkRectangle area{};
        gtk_tree_view_get_background_area(tree, path, nullptr, &area);
        gtk_tree_path_free(path);
        if (area.y >= 0 && area.y + area.height <= binH) ++shown;
    }
    GtkWidget *top = gtk_widget_get_toplevel(panel->treeview);
    const bool focus = GTK_IS_WINDOW(top) && gtk_window_get_focus(GTK_WINDOW(top)) == panel->treeview;
    std::printf("shown: %d\nfocus: %s\n", shown, focus ? "yes" : "no");
}

void printSettings() {
    settle();
    std::printf("settings: view %d\n", lcd_settings_get_current());
    int n = 0;
    for (const lcd_settings_row &r : lcd_settings_rows_shown())
        std::printf("set %d: %s [%s/%s] | %s [%s/%s]\n", n++, r.left.text.c_str(), r.left.fg, r.left.bg,
                    r.right.text.c_str(), r.right.fg, r.right.bg);
    const auto clock = lcd_settings_clock_values();
    if (!clock.empty())
        std::printf("clock: %d %d %d %d %d %d\n", clock[0], clock[1], clock[2], clock[3], clock[4], clock[5]);
    if (lcd_settings_slider_value() >= 0) std::printf("slider: %d\n", lcd_settings_slider_value());
}

// The catalogues the screen's texts are read against, once; null (and a line saying why) when
// they cannot be read.
const language_catalogues *catalogues() {
    static language_catalogues cats;
    static int state = 0; // 0 unread, 1 read, -1 unreadable
    if (state == 0) {
        std::string error;
        const char *resources = std::getenv("DECKHOST_RESOURCE_DIR");
        state = language_catalogues_read(std::string(resources ? resources : "") + "/locale", &cats, &error) ? 1 : -1;
        if (state < 0) std::printf("illegible: no catalogues: %s\n", error.c_str());
    }
    return state > 0 ? &cats : nullptr;
}

// The contrast between the cursor's row and any other, as drawn, that makes the cursor seen.
constexpr double kCursorContrast = 1.5;

// The option list's cursor as drawn: the highlighted row's background stands out from every
// other row's and from the pop-up's own. Returns: one line per problem.
std::vector<std::string> cursorProblems(const LCDPopupPane *pane) {
    std::vector<std::string> problems;
    const LCDList *list = pane ? pane->list : nullptr;
    if (!list || !list->lp || list->lp->max_rows <= 0) return problems;
    const int rows = std::min<int>(list->lp->max_rows, LCD_LIST_MAX_ROWS), cursor = list->lp->hl_row;
    if (cursor < 0 || cursor >= rows) return {"cursor: on row " + std::to_string(cursor + 1) + " of " +
                                              std::to_string(rows)};
    bool ok = false;
    const legibility_rgb mark = legibility_background_of(list->list_rows[cursor], &ok);
    if (!ok) return {"cursor: row " + std::to_string(cursor + 1) + " is not drawn"};
    std::vector<GtkWidget *> others{GTK_WIDGET(pane)};
    for (int row = 0; row < rows; ++row)
        if (row != cursor) others.push_back(list->list_rows[row]);
    for (GtkWidget *other : others) {
        const legibility_rgb bg = legibility_background_of(other, &ok);
        if (!ok || legibility_contrast(mark, bg) >= kCursorContrast) continue;
        char line[256];
        std::snprintf(line, sizeof line, "cursor: row %d (#%02x%02x%02x) does not stand out from %s (#%02x%02x%02x)",
                      cursor + 1, mark.r, mark.g, mark.b, other == GTK_WIDGET(pane) ? "the pop-up" : "another row",
                      bg.r, bg.g, bg.b);
        problems.emplace_back(line);
    }
    return problems;
}

// Returns: whether what the screen shows now is legible, every text in the language in force;
// prints the problems. While a pop-up is up only its window counts: it covers the screen
// behind, which is greyed on purpose.
bool checkLegible(Interface &ui) {
    const LCDPopupPane *pane = lcd_get_popup_pane();
    GtkWidget *popup = pane ? gtk_widget_get_toplevel(GTK_WIDGET(pane)) : nullptr;
    GtkWidget *shown = popup && gtk_widget_get_mapped(popup) ? popup : ui.window;
    if (!lcd_script_wait_drawn(shown)) {
        std::printf("illegible: the window was not drawn\n");
        return false;
    }
    legibility_report report = legibility_check_window(shown);
    const language_catalogues *cats = catalogues();
    if (!cats) return false;
    for (std::string &p : language_check_texts(report.shown, *cats, language_of(std::getenv("LANGUAGE"))))
        report.problems.push_back(std::move(p));
    if (shown == popup)
        for (std::string &p : cursorProblems(pane)) report.problems.push_back(std::move(p));
    for (const std::string &p : report.problems) std::printf("illegible: %s\n", p.c_str());
    std::printf("legible: %d texts%s\n", report.texts, shown == popup ? " (pop-up)" : "");
    return report.problems.empty();
}

void broadcast(const lcd_script_line &l) {
    msg m = l.message;
    if (l.has_text) {
        char *text = strdup(l.text.c_str());
        if (msg_get_name(&m) == mDisplayPopupCmd) m.sysex.body.pop_up.param = text;
        else m.sysex.body.db.string = text;
    }
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
}

// Returns: the exit status.
int runScript(std::istream &in) {
    Trace trace;
    Interface ui = start();
    pump(ui, trace);
    s32 knob = 0;
    int status = 0;
    bool illegible = false;
    std::string text;
    for (int number = 1; status == 0 && std::getline(in, text); ++number) {
        lcd_script_line l;
        std::string error;
        if (!lcd_script_parse(text, &l, &error)) {
            std::fprintf(stderr, "lcd_script: line %d: %s: %s\n", number, error.c_str(), text.c_str());
            status = 1;
            break;
        }
        switch (l.op) {
        case lcd_script_op::None: break;
        case lcd_script_op::Key: {
            msg m{};
            msg_stuff_keypress(&m, mKeypressCmd, l.key, l.steps);
            q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
            pump(ui, trace);
            break;
        }
        case lcd_script_op::Knob:
            knob += l.steps;
            fake_controls_set_nav_position(knob);
            for (int tick = 0; tick < 3; ++tick) pump(ui, trace); // the longest polling interval
            break;
        case lcd_script_op::Msg:
            broadcast(l);
            pump(ui, trace);
            break;
        case lcd_script_op::Deck: {
            s32 pos = 0, len = 0;
            snd_get_song_position(l.deck, &pos, &len);
            fake_sound_set_position(l.deck, 0, l.has_pos ? static_cast<s32>(l.pos) : pos,
                                    l.has_len ? static_cast<s32>(l.len) : len);
            if (l.has_bpm || l.has_type) {
                int type = 0;
                const float bpm = dek_get_bpm(l.deck, &type);
                fake_controls_set_bpm(l.deck, l.has_bpm ? static_cast<float>(l.bpm) : bpm,
                                      l.has_type ? static_cast<int>(l.type) : type);
            }
            if (l.has_speed) fake_sound_set_speed(l.deck, static_cast<float>(l.speed));
            if (l.has_beat) fake_sound_set_beat(l.deck, static_cast<float>(l.beat));
            break;
        }
        case lcd_script_op::Wait: runFor(ui, trace, l.wait_ms); break;
        case lcd_script_op::Shot:
            settle();
            if (!lcd_script_save_window(ui.window, l.text.c_str())) {
                std::fprintf(stderr, "lcd_script: line %d: cannot save %s\n", number, l.text.c_str());
                status = 1;
            }
            break;
        case lcd_script_op::Labels: printLabels(); break;
        case lcd_script_op::Rows: printRows(); break;
        case lcd_script_op::Status: printStatus(); break;
        case lcd_script_op::Settings: printSettings(); break;
        case lcd_script_op::Store: db_save_setting(l.id, static_cast<s32>(l.numbers[0])); break;
        case lcd_script_op::Legible:
            // The script goes on, so that one run names every screen that is not legible.
            if (!checkLegible(ui)) {
                std::fprintf(stderr, "lcd_script: line %d: the screen is not legible\n", number);
                illegible = true;
            }
            break;
        case lcd_script_op::Expect:
            if (!trace.expect(l)) {
                std::printf("lcd_script: line %d: expected message not traced: %s\n", number, text.c_str());
                std::fprintf(stderr, "lcd_script: line %d: expected message not traced: %s\n", number, text.c_str());
                status = 1;
            }
            break;
        }
    }
    stop(ui);
    trace.drain();
    return status != 0 ? status : illegible ? 1 : 0;
}

#ifndef ORV_LCD_SCRIPT_LIBRARY
int runGallery(const char *dir) {
    Trace trace;
    Interface ui = start();
    pump(ui, trace);
    const int failed = lcd_script_popup_gallery(dir, [&] { pump(ui, trace); });
    stop(ui);
    trace.drain();
    return failed == 0 ? 0 : 1;
}
#else
int runGallery(const char *) {
    std::fprintf(stderr, "lcd_script: no gallery on the real library\n");
    return 2;
}
#endif

int usage() {
    std::fprintf(stderr, "usage: lcd_script [-v] [SCRIPT] | lcd_script --popup-gallery DIR\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const char *gallery = nullptr;
    const char *script = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-v") == 0) verbose = true;
        else if (std::strcmp(argv[i], "--popup-gallery") == 0 && i + 1 < argc) gallery = argv[++i];
        else if (argv[i][0] != '-' && !script) script = argv[i];
        else return usage();
    }
    if (gallery && script) return usage();
    setenv("DECKHOST_RESOURCE_DIR", ORV_STAGED_RESOURCES, 0);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "lcd_script: no display\n");
        return 77;
    }
    dispatch_init();
#ifdef ORV_LCD_SCRIPT_LIBRARY
    db_connection_registry_init();
    db_browse_page_init();
#endif
    int status = 0;
    if (gallery) {
        status = runGallery(gallery);
    } else if (script) {
        std::ifstream in(script);
        if (!in) {
            std::fprintf(stderr, "lcd_script: cannot read %s\n", script);
            dispatch_destroy();
            return 2;
        }
        status = runScript(in);
    } else {
        status = runScript(std::cin);
    }
    dispatch_destroy();
    return status;
}
