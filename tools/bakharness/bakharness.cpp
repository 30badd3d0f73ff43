// bakharness: runs the analysis scheduler as deckhost does (signals turned into messages, the
// dispatcher, the scheduler's thread) on a library of drive folders, and prints one line per
// broadcast the scheduler sends: "NAME id=ID a=A b=B". It answers the scheduler's question for
// the Analyze setting, as the library thread would. It ends once it has seen the message named
// by --until (exit 0) or when the time limit passes (exit 1), after a shutdown that waits for
// the scheduler's end.
#include "bakharness.h"
#include "bak/bak.h"
#include "bak/bak_timing.h"

#include "sys/dispatch/dispatch.h"
#include "sys/proc/globals.h"
#include "sys/msg/msg.h"
#include "sys/msg/msgnames.h"
#include "sys/proc/sighand.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns 2 so that main can return its value directly as the exit code.
int usage() {
    std::fprintf(stderr,
                 "usage: bakharness --app DIR --drive ID:ROOT [--drive ID:ROOT...] [options]\n"
                 "  --app DIR           the application folder (local.db), made when missing\n"
                 "  --drive ID:ROOT     a drive folder; without songs, its audio files become its songs\n"
                 "  --tools DIR         external tools (md5sum) from DIR only, and DIR/trackscan\n"
                 "  --trackscan PATH    the analysis program\n"
                 "  --analyze on|off    the Analyze setting (on)\n"
                 "  --clear-hashes      forget every song's analysis first (the files stay)\n"
                 "  --until NAME        end once this message is seen (mEndAnalysis)\n"
                 "  --time-limit S      end after S seconds at most (600)\n"
                 "  --resume-ms N       the idle and retry resumes (10000 and 20000)\n"
                 "  --watchdog-ms N     the analysis time limit (600000; SIGKILL 20000 later)\n");
    return 2;
}

// The watch queue registers for these messages, and each one received is printed. Of them,
// mSettingGetAnalyze, the --until message and mModuleDeath also drive the main loop.
constexpr u16 kPrinted[] = {mModuleInit,          mModuleDeath,          mSettingGetAnalyze,
                            mConfirmSongAnalysis, mEndAnalysis,          mRefreshOnAnalyzed,
                            mUpdateDeviceSpace,   mConfirmDevRemovalBAK, mStartSongAnalysis};

// Searches every message id for the one whose text matches. It returns 0 when none does, and main
// treats that as an unknown --until name.
u16 nameOf(const char *text) {
    for (u16 id = 0; id < mMSG_NAME_COUNT; ++id) {
        const char *name = msg_name_text(id);
        if (name != nullptr && std::strcmp(name, text) == 0) return id;
    }
    return 0;
}

// The a and b fields are the track body's track_id and rbox_id, printed whatever kind the message
// is.
void print(const msg &m) {
    const char *name = msg_name_text(msg_get_name(&m));
    std::printf("%s id=%u a=%u b=%u\n", name != nullptr ? name : "?", m.sysex.id, m.sysex.body.track.track_id,
                m.sysex.body.track.rbox_id);
}

} // namespace

int main(int argc, char **argv) {
    // Line buffering sends each printed line out as soon as it is complete, so a program reading
    // through a pipe sees broadcasts while the run goes on.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::pair<u32, std::string>> drives;
    std::string app, tools, trackscan, until = "mEndAnalysis";
    bool analyze = true, clear = false;
    long limitS = 600;
    bak_timing timing;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        // Every option except --clear-hashes takes a value. This check makes any of them a usage
        // error when it comes last, and it keeps argv[++i] within argc.
        if (next == nullptr && a != "--clear-hashes") return usage();
        if (a == "--app") {
            app = argv[++i];
        } else if (a == "--drive") {
            const std::string d = argv[++i];
            const std::size_t colon = d.find(':');
            if (colon == std::string::npos) return usage();
            // The id is the text before the first colon, read as decimal. The root is everything
            // after that colon, so "3:/mnt/a:b" gives id 3 and root /mnt/a:b.
            drives.emplace_back(static_cast<u32>(std::strtoul(d.substr(0, colon).c_str(), nullptr, 10)),
                                d.substr(colon + 1));
        } else if (a == "--tools") {
            tools = argv[++i];
        } else if (a == "--trackscan") {
            trackscan = argv[++i];
        } else if (a == "--analyze") {
            analyze = std::strcmp(argv[++i], "off") != 0;
        } else if (a == "--clear-hashes") {
            clear = true;
        } else if (a == "--until") {
            until = argv[++i];
        } else if (a == "--time-limit") {
            limitS = std::strtol(argv[++i], nullptr, 10);
        } else if (a == "--resume-ms") {
            timing.idle_resume_ms = timing.retry_resume_ms =
                static_cast<u32>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--watchdog-ms") {
            timing.watchdog_term_ms = static_cast<s32>(std::strtol(argv[++i], nullptr, 10));
            // The kill limit always follows the term limit by 20000 ms, as the usage text states.
            timing.watchdog_kill_ms = timing.watchdog_term_ms + 20000;
        } else {
            return usage();
        }
    }
    const u16 untilId = nameOf(until.c_str());
    if (app.empty() || drives.empty() || untilId == 0) return usage();
    setenv("DECKHOST_APP_DIR", app.c_str(), 1);
    if (std::getenv("DECKHOST_RESOURCE_DIR") == nullptr)
        setenv("DECKHOST_RESOURCE_DIR", ORV_STAGED_RESOURCE_DIR, 1);
    if (!tools.empty()) {
        setenv("DECKHOST_TOOL_DIR", tools.c_str(), 1);
        // An explicit --trackscan takes precedence. Otherwise the tools folder supplies
        // DIR/trackscan.
        if (trackscan.empty()) trackscan = tools + "/trackscan";
    }
    if (!trackscan.empty()) setenv("DECKHOST_TRACKSCAN", trackscan.c_str(), 1);
    // The timing is set and the drives are added before bak_init below starts the scheduler.
    bak_set_timing(timing);

    for (const auto &[id, root] : drives)
        if (!harness_add_drive(id, root)) return 1;
    if (clear) harness_clear_hashes();

    // Signals and the dispatcher come up first. The watch queue is registered before bak_init, so
    // it can receive broadcasts sent as soon as the scheduler starts.
    sighand_init();
    dispatch_init();
    msgq *watch = q_create("@bakharness", Q_TYPE_FAST, 256);
    q_register(watch, kPrinted, static_cast<int>(std::size(kPrinted)));
    bak_init();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitS);
    bool reached = false, shutdown = false, ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        msg m{};
        // While time is left, a wait lasts until the deadline; for example, 2500 ms left gives a
        // wait of up to 2500 ms. Past the deadline, 100 ms waits keep the loop checking for the
        // scheduler's end and the hard stop.
        const u32 wait = left.count() > 0 ? static_cast<u32>(left.count()) : 100;
        const bool got = q_get(watch, &m, nullptr, wait) >= 0;
        if (got) {
            print(m);
            const u16 name = msg_get_name(&m);
            if (name == mSettingGetAnalyze) {
                msg answer{};
                // The answer carries 0 for on and 1 for off.
                msg_stuff_setting(&answer, mSettingConfirmAnalyze, analyze ? 0 : 1);
                q_put(nullptr, &answer, Q_PRIORITY, Q_WAIT_FOREVER);
            }
            if (name == untilId) reached = true;
            // Only the scheduler's own mModuleDeath ends the loop. Deaths of other modules are
            // just printed.
            if (name == mModuleDeath && m.sysex.id == MODULE_BAK) ended = true;
        }
        // The shutdown command is sent once, when the --until message arrives or at the deadline.
        // The loop then keeps reading until the scheduler dies or the hard stop is reached.
        if (!shutdown && (reached || std::chrono::steady_clock::now() >= deadline)) {
            shutdown = true;
            msg stop{};
            msg_stuff_sysex(&stop, mShutdownCmd, 0);
            q_put(nullptr, &stop, Q_PRIORITY, Q_WAIT_FOREVER);
        }
        // The scheduler's own shutdown may take its child's end; past twice the limit it is stuck.
        if (std::chrono::steady_clock::now() >= deadline + std::chrono::seconds(limitS)) break;
    }
    q_unregister(watch, kPrinted, static_cast<int>(std::size(kPrinted)));
    sighand_destroy();
    // Exit 0 requires both conditions: the --until message was seen and the scheduler ended. A
    // shutdown at the time limit, or the hard break, gives 1.
    return reached && ended ? 0 : 1;
}
