// The start-up of deckhost in the order of its module table, the supervisor's loop and the
// teardown.
#include "bgn/bgn.h"

#include "bak/bak.h"
#include "bgn/bgn_exit.h"
#include "bgn/bgn_modules.h"
#include "bgn/bgn_startup.h"
#include "platform/platform.h"
#include "sys/proc/globals.h"
#include "sys/proc/sighand.h"
#include "sys/proc/verbose.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <unistd.h>

namespace {

constexpr int kBgnMsgCount = static_cast<int>(std::size(bgn_msgs));

void checkAnalysisProgram() {
    if (bgn_check_trackscan(bak_get_trackscan_path()) == BGN_TRACKSCAN_COMPATIBLE) return;
    std::fflush(stdout);
    raise(SIGABRT);
}

void setUpProcess() {
    bgn_reset();
    bgn_set_stack_limit();
    bgn_set_locale();
    bgn_set_io_priority();
}

msgq *createQueue() {
    msgq *qin = q_create(BGN_QUEUE_NAME, Q_TYPE_POLLABLE, BGN_QUEUE_DEPTH);
    q_register(qin, bgn_msgs, kBgnMsgCount);
    return qin;
}

// Supervises until the module's ready bit is set; shutdown ids met on the way are not acted on.
void waitForModule(msgq *qin, ModuleCode module) {
    while ((bgn_module_ready() & (1u << module)) == 0) bgn_loop(qin);
}

u16 superviseUntilShutdown(msgq *qin) {
    for (;;) {
        const u16 id = bgn_loop(qin);
        if (id != SHUTDOWN_ID_NOT_YET) return id;
    }
}

// A module failed to start. The modules already running end through the ordinary shutdown
// handshake before anything they use is torn down.
u16 failStart(msgq *qin, const char *text) {
    std::printf("%s\n", text);
    bgn_request_shutdown(BGN_SHUTDOWN_START_FAILED);
    if (bgn_module_ready() == (1u << MODULE_BGN)) return BGN_SHUTDOWN_START_FAILED;
    return superviseUntilShutdown(qin);
}

// Starts the rows in order; *started is how many of them ran (their init succeeded or cannot
// fail), so the teardown stops those and no other.
u16 startModulesAndSupervise(msgq *qin, std::span<const bgn_module> modules, std::size_t *started) {
    *started = 0;
    for (const bgn_module &module : modules) {
        if (module.after_ready >= 0) waitForModule(qin, static_cast<ModuleCode>(module.after_ready));
        const int rc = module.init();
        if (rc != 0 && module.failure_text != nullptr) return failStart(qin, module.failure_text);
        ++*started;
    }
    // A shutdown that came while modules were still starting missed the ones started after it,
    // and its forced shutdown may have passed unheeded in a wait: it goes out again.
    if (bgn_shutdown_state() != SHUTDOWN_ID_NOT_YET) bgn_request_shutdown(bgn_shutdown_state());
    return superviseUntilShutdown(qin);
}

int midiChannel(std::span<const bgn_module> modules) {
    for (const bgn_module &module : modules)
        if (module.midi_channel != nullptr) return module.midi_channel();
    return 0;
}

// The exit code is fixed before anything is torn down, so a crash or a hang of the teardown
// still ends the program with it.
int tearDown(msgq *qin, int lock_fd, u16 shutdown_id, std::span<const bgn_module> modules, std::size_t started) {
    const int midi_channel = shutdown_id == SHUTDOWN_ID_MIDI_LAUNCH ? midiChannel(modules) : 0;
    const int code = bgn_exit_code(shutdown_id, midi_channel);
    bgn_teardown_begin(shutdown_id == SHUTDOWN_ID_NOT_YET ? -1 : code, code,
                       bgn_shutdown_forced() ? BGN_FORCED_TEARDOWN_MS : BGN_TEARDOWN_WATCHDOG_MS);
    for (std::size_t i = started; i-- > 0;) {
        if (modules[i].destroy == nullptr) continue;
        modules[i].destroy();
        // Which part of the teardown holds the end up, when one does.
        if (verbose)
            std::printf("BGN: %s torn down, %lld ms after the shutdown began.\n", modules[i].name,
                        static_cast<long long>(bgn_shutdown_elapsed_ms()));
    }

    q_unregister(qin, bgn_msgs, kBgnMsgCount);
    q_destroy(qin);
    sighand_destroy();
    dispatch_destroy();
    close(lock_fd);
    bgn_teardown_end();
    // How much of the forced shutdown's time the end left unused: on a slower unit it must
    // still be wide.
    if (const s64 took = bgn_shutdown_elapsed_ms(); took >= 0)
        std::printf("BGN: The end took %lld ms from the shutdown's start, %lld ms before the forced shutdown.\n",
                    static_cast<long long>(took), static_cast<long long>(BGN_FORCE_SHUTDOWN_MS) - took);

    bgn_print_exit_diagnostics();
    return code;
}

} // namespace

int bgn_run(int argc, char **argv, std::span<const bgn_module> modules) {
    if (geteuid() != 0) return 0;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // A request for the usage starts nothing: no waiting for the lock, no picture.
    if (!bgn_parse_options(argc, argv)) return 0;
    const std::string host_note = platform_host_note();
    if (!host_note.empty()) std::printf("%s\n", host_note.c_str());
    const int lock_fd = bgn_lock_wait(platform_path(PLATFORM_LOCK_FILE));
    const std::string folder = bgn_link_folder("/proc/self/exe");
    bgn_show_startup_picture(folder);
    WORKING_PATH = strdup(folder.c_str());
    std::printf("\nQuilo4\n");
    checkAnalysisProgram();

    setUpProcess();
    sighand_init();
    dispatch_init();
    msgq *qin = createQueue();
    std::size_t started = 0;
    const u16 shutdown_id = startModulesAndSupervise(qin, modules, &started);
    return tearDown(qin, lock_fd, shutdown_id, modules, started);
}
