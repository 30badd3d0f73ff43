// The playlist-generator children the user's "Generate Device Playlists" starts: one a drive at a
// time, each collected at its end, ended when its drive is ejected, when the interface ends, and
// when it runs past its time.
#include "lcd/popups/lcd_popup.h"
#include "lcd/shell/lcd_pump.h"
#include "lcd/shell/lcd_pump_internal.h"
#include "lcd/status/lcd_status_icon.h"
#include "db/drives/db_devices.h"
#include "sys/msg/popupids.h"
#include "sys/proc/childproc.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sys/wait.h>

namespace {

constexpr int kGeneratorSlots = 10;
// What the generator gets to end on its own after SIGTERM (it stops at its next entry), and
// again after SIGKILL.
constexpr int kEndGraceMs = 2000;
// The generator bounds its own run at 600 s; past this it is ended from here (a drive that
// holds it in one call).
constexpr std::chrono::milliseconds kGeneratorTimeDefault{630'000};

struct Generator {
    int pid = -1;
    int dev = -1;
    std::chrono::steady_clock::time_point started{};
};

struct Generators {
    std::array<Generator, kGeneratorSlots> slot{};
    int next = 0;
    std::chrono::milliseconds time = kGeneratorTimeDefault;
};

Generators gens;

void generatorDone(const Generator &g) {
    if (g.dev == -1) return;
    std::unique_ptr<DbDevRec, decltype(&db_free_dev_rec)> rec(db_get_ldb_dev_rec(static_cast<u32>(g.dev)),
                                                              db_free_dev_rec);
    if (rec) lcd_popup_request(POPUP_ID_GEN_COMPLETE_PLAYLISTS, 0, rec->name ? rec->name : "");
}

// Ends the generator of a slot without its completion pop-up; the slot stays taken when it would
// not end, so that its end's message still collects it.
void endSlot(Generator &g, const char *why) {
    std::printf("LCD: playlist generator %d of drive %d ended: %s\n", g.pid, g.dev, why);
    if (!sys_end_child(g.pid, kEndGraceMs)) {
        std::printf("LCD: playlist generator %d did not end\n", g.pid);
        return;
    }
    g = Generator{};
    lcd_state_remove_busy_icon();
}

} // namespace

void lcd_pump_generator_started(int pid, int dev_id) {
    if (pid <= 0) return; // nothing started: a pid of 0 would match no child and hold the slot
    Generator &g = gens.slot[static_cast<std::size_t>(gens.next)];
    // One a drive, and ten drives at most: a slot still taken is a generator that would not end.
    if (g.pid > 0) endSlot(g, "its slot is taken");
    g = Generator{pid, dev_id, std::chrono::steady_clock::now()};
    gens.next = (gens.next + 1) % kGeneratorSlots;
}

bool lcd_pump_generator_running(int dev_id) {
    for (const Generator &g : gens.slot)
        if (g.pid > 0 && g.dev == dev_id) return true;
    return false;
}

void lcd_pump_child_ended(int pid) {
    if (pid <= 0) return;
    bool found = false;
    for (Generator &g : gens.slot) {
        if (g.pid != pid) continue;
        if (!found) generatorDone(g);
        found = true;
        g = Generator{};
    }
    if (!found) return;
    // The generator's owner collects it.
    while (waitpid(pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
    }
    lcd_state_remove_busy_icon();
}

void lcd_pump_generators_tick() {
    const auto now = std::chrono::steady_clock::now();
    for (Generator &g : gens.slot)
        if (g.pid > 0 && now - g.started >= gens.time) endSlot(g, "it ran out of time");
}

void lcd_pump_children_reset() {
    gens = Generators{};
}

void lcd_end_playlist_generators(int dev_id) {
    for (Generator &g : gens.slot)
        if (g.pid > 0 && (dev_id < 0 || g.dev == dev_id))
            endSlot(g, dev_id < 0 ? "the interface ends" : "its drive is ejected");
}

void lcd_pump_set_generator_time(std::chrono::milliseconds time) {
    gens.time = time.count() > 0 ? time : kGeneratorTimeDefault;
}
