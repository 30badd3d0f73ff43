// The puppets of the unit's modules and the table that puts them in place of the modules.
#include "bgn/faults/puppet_modules.h"

#include "bgn/faults/puppet.h"
#include "sys/dispatch/dispatch_timed.h"
#include "sys/dispatch/systime.h"
#include "sys/hotplug/usbblock.h"
#include "sys/proc/verbose.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// ---- Music library: logs the drive reports it takes and frees them ----------------------------
//   "db block added kernel=<k> mountpoint=<m> friendly=<f> uuid=<u> readonly=<0|1>"
//   "db block removed ..." (the same fields), "db all devices loaded"

constexpr u16 kDriveMsgs[] = {mBlockDevAdded, mBlockDevRemoved, mAllDevicesLoaded};

void takeDriveReport(puppet &, const msg &m) {
    const u16 name = msg_get_name(&m);
    if (name == mAllDevicesLoaded) {
        puppet_log("db all devices loaded");
        return;
    }
    if (name != mBlockDevAdded && name != mBlockDevRemoved) return;
    usb_block_info *info = m.sysex.body.block.info;
    if (info == nullptr) return;
    puppet_log("db %s kernel=%s mountpoint=%s friendly=%s uuid=%s readonly=%d",
               name == mBlockDevAdded ? "block added" : "block removed", info->kernel, info->mountpoint,
               info->friendly, info->uuid, info->readonly ? 1 : 0);
    usb_block_info_destroy(info);
}

puppet library{.name = "db",
               .code = MODULE_DB,
               .queue_name = "@db_in_q",
               .joinable = true,
               .message = takeDriveReport,
               .more_msgs = kDriveMsgs,
               .more_count = static_cast<int>(std::size(kDriveMsgs))};

int dbInit() {
    puppet_log("db_init");
    if (verbose) std::printf("DB: initializing\n");
    if (puppet_start(library)) return 0;
    std::printf("Error creating DB Thread\n");
    return -1;
}

void dbDestroy() {
    puppet_log("db_destroy");
    puppet_stop(library);
}

int demoContent() {
    puppet_log("db_demo_content_init");
    msg m{};
    msg_stuff_sysex0(&m, mDemoDeviceAdded);
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
    return 0;
}

// ---- User interface ---------------------------------------------------------------------------
// Besides the common behaviour it takes
//   DECKHOST_STANDIN_LCD_OPEN_DELAY_MS=n  the display takes n ms to open (beyond 4000 the
//                                         display watchdog fires)
//   DECKHOST_STANDIN_LCD_MIDI_CHANNEL=n   the MIDI channel chosen for controller mode
//   DECKHOST_STANDIN_LCD_POPUP_ROW=n      every pop-up is answered with row n (0 to 255); unset,
//                                         pop-ups stay unanswered
// Each pop-up shown is logged as "lcd popup <id> <text>".

constexpr u32 kDisplayWatchdogMs = 4000;
constexpr u16 kPopupMsgs[] = {mDisplayPopupCmd};

u32 open_delay_ms = 0;
int midi_channel = 0;
int popup_row = -1; // none

// The display watchdog is armed before the display is first opened and cancelled once it is.
void openDisplay(puppet &) {
    msg wake{};
    msg_stuff_sysex(&wake, mModuleWake, MODULE_LCD);
    const qticket_t ticket = q_timedput(nullptr, &wake, Q_PRIORITY, kDisplayWatchdogMs);
    if (open_delay_ms > 0) sys_sleep(open_delay_ms);
    q_cancel_timedput(ticket);
}

void readyForPopups(puppet &) {
    msg m{};
    msg_stuff_sysex0(&m, mReadyForPopups);
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
}

// Shows the pop-up (frees its text) and answers it as the user was told to.
void showPopup(puppet &, const msg &m) {
    if (msg_get_name(&m) != mDisplayPopupCmd) return;
    char *text = m.sysex.body.pop_up.param;
    puppet_log("lcd popup %u %s", static_cast<unsigned>(m.sysex.id), text != nullptr ? text : "");
    std::free(text);
    if (popup_row < 0) return;
    msg answer{};
    msg_stuff_popup(&answer, mPopupResponse, m.sysex.id, static_cast<u8>(popup_row), m.sysex.body.pop_up.data_id,
                    nullptr, 0, 0);
    q_put(nullptr, &answer, Q_PRIORITY, Q_WAIT_FOREVER);
}

puppet ui{.name = "lcd",
          .code = MODULE_LCD,
          .queue_name = "@lcd_in_q",
          .joinable = false,
          .opening = openDisplay,
          .announced = readyForPopups,
          .message = showPopup,
          .more_msgs = kPopupMsgs,
          .more_count = static_cast<int>(std::size(kPopupMsgs))};

int lcdInit() {
    puppet_log("lcd_init");
    setenv("DISPLAY", ":0", 0);
    const long delay = puppet_number(ui, "OPEN_DELAY_MS", 0);
    open_delay_ms = delay > 0 ? static_cast<u32>(delay) : 0;
    midi_channel = static_cast<int>(puppet_number(ui, "MIDI_CHANNEL", 0));
    const long row = puppet_number(ui, "POPUP_ROW", -1);
    popup_row = row >= 0 && row <= 255 ? static_cast<int>(row) : -1;
    if (!puppet_start(ui)) {
        std::printf("Error creating LCD Thread\n");
        return 1;
    }
    if (verbose) std::printf("LCD: Thread Created.\n");
    return 0;
}

int lcdMidiChannel() {
    return midi_channel;
}

// ---- Sound engine, player, controls, analysis scheduler ----------------------------------------

// Under the name of the engine's ring, so that what waits on it is named as on the unit.
puppet engine{.name = "snd", .code = MODULE_SND, .queue_name = "@snd_rt", .joinable = true};
puppet player{.name = "ply", .code = MODULE_PLY, .queue_name = "@ply_in_q", .joinable = false};
puppet controls{.name = "dek", .code = MODULE_DEK, .queue_name = "@dek_in_q", .joinable = false};
puppet scheduler{.name = "bak", .code = MODULE_BAK, .queue_name = "@bak_in_q", .joinable = false};

int sndInit() {
    puppet_log("snd_init");
    if (puppet_start(engine)) return 0;
    std::printf("Failed to create mixer\n");
    return -1;
}

void sndDestroy() {
    puppet_log("snd_destroy");
    puppet_stop(engine);
}

int plyInit() {
    puppet_log("ply_init");
    if (puppet_start(player)) return 0;
    if (verbose) std::printf("Error creating PLY msg_in Thread\n");
    raise(SIGABRT);
    return 0;
}

int dekInit() {
    puppet_log("dek_init");
    if (puppet_start(controls)) return 0;
    std::printf("Error creating DEK msg_in Thread\n");
    raise(SIGABRT);
    return 0;
}

int bakInit() {
    puppet_log("bak_init");
    if (verbose) std::printf("BAK: initalizing BAK Module\n");
    if (puppet_start(scheduler)) return 0;
    if (verbose) std::printf("Error creating BAK listener Thread\n");
    return -1;
}

// The rows the puppets take over, by the unit table's row names; order, waits and failure texts
// stay the unit's.
struct replacement {
    const char *name;
    int (*init)();
    void (*destroy)();
    int (*midi_channel)();
};
constexpr replacement kReplacements[] = {
    {"db", dbInit, dbDestroy, nullptr},  {"lcd", lcdInit, nullptr, lcdMidiChannel},
    {"snd", sndInit, sndDestroy, nullptr}, {"ply", plyInit, nullptr, nullptr},
    {"demo", demoContent, nullptr, nullptr}, {"dek", dekInit, nullptr, nullptr},
    {"bak", bakInit, nullptr, nullptr},
};

} // namespace

std::vector<bgn_module> puppet_module_table(std::span<const bgn_module> unit) {
    std::vector<bgn_module> table(unit.begin(), unit.end());
    for (bgn_module &row : table) {
        for (const replacement &r : kReplacements) {
            if (std::strcmp(row.name, r.name) != 0) continue;
            row.init = r.init;
            row.destroy = r.destroy;
            row.midi_channel = r.midi_channel;
        }
    }
    return table;
}
