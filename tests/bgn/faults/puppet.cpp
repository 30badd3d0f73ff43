#include "bgn/faults/puppet.h"

#include "sys/dispatch/dispatch_timed.h"
#include "sys/dispatch/systime.h"
#include "support/wallclock.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

constexpr u32 kFailWaitMs = 5000;
constexpr u32 kClockMoveDelayMs = 1000;

std::string log_path;
std::once_flag log_path_read;

// Ready bits of the modules whose threads were started, and of those that announced
// themselves: a module acts on the whole start-up only once both agree.
std::atomic<u32> started_modules{0};
std::atomic<u32> announced_modules{0};

bool allAnnounced() {
    return announced_modules.load(std::memory_order_acquire) == started_modules.load(std::memory_order_acquire);
}

// The start-up is complete, as a module sees it, once the analysis scheduler runs and the
// module knows of the announcement of every module started: those made before its queue was
// registered from their flags, the later ones from the messages its queue delivered. Judging
// by the others' flags alone, a module could handle the last announcement just before its
// sender set the flag and then wait for a message that never comes, while a shutdown another
// module asked for overtook it.
bool startUpComplete(const puppet &p) {
    const u32 started = started_modules.load(std::memory_order_acquire);
    return (started & (1u << MODULE_BAK)) != 0 && (started & ~p.announcements_seen) == 0;
}

bool isSet(const char *value) {
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

puppet &of(standin_module &module) {
    return *static_cast<puppet *>(module.context);
}

// The clock set a moment after the request, with the forced shutdown pending: it must still
// come on time, neither late nor early. A timer of the module's own follows the move, as the
// unit's timers keep running (the controls' tick): the timed delivery looks at its clock again.
void moveWallClock(const puppet &p) {
    const char *value = std::getenv("DECKHOST_STANDIN_WALL_CLOCK_SHIFT_S");
    if (value == nullptr || *value == '\0') return;
    const long long seconds = std::strtoll(value, nullptr, 10);
    sys_sleep(kClockMoveDelayMs);
    orvtest::move_wall_clock(seconds);
    puppet_log("wall clock moved by %lld s", seconds);
    msg tick{};
    msg_stuff_sysex(&tick, mVUpdate, 0);
    q_timedput(p.thread.queue, &tick, Q_PRIORITY, 0);
}

void requestShutdown(const puppet &p) {
    if (p.behaviour.shutdown_delay_ms > 0) sys_sleep(p.behaviour.shutdown_delay_ms);
    puppet_log("%s requests shutdown %d", p.name, p.behaviour.shutdown_id);
    msg m{};
    msg_stuff_sysex(&m, mShutdownReq, static_cast<u16>(p.behaviour.shutdown_id));
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
    moveWallClock(p);
}

void beforeAnnounce(standin_module &module) {
    puppet &p = of(module);
    // The queue is registered by now: an announcement whose flag is not yet set arrives in it.
    p.announcements_seen |= announced_modules.load(std::memory_order_acquire);
    if (p.opening != nullptr) p.opening(p);
    if (p.behaviour.announce_delay_ms > 0) sys_sleep(p.behaviour.announce_delay_ms);
    puppet_log("%s ready", p.name);
    announced_modules.fetch_or(1u << p.code, std::memory_order_acq_rel);
}

[[noreturn]] void hang();

void afterAnnounce(standin_module &module) {
    puppet &p = of(module);
    p.announcements_seen |= 1u << p.code;
    if (p.behaviour.hold_queue) {
        puppet_log("%s holds its queue", p.name);
        hang();
    }
    if (p.announced != nullptr) p.announced(p);
    if (p.behaviour.shutdown_early && p.behaviour.shutdown_id >= 0) {
        p.request_sent = true;
        requestShutdown(p);
    }
}

void onMessage(standin_module &module, const msg &m) {
    puppet &p = of(module);
    if (msg_get_name(&m) == mModuleInit) {
        if (m.sysex.id < 32) p.announcements_seen |= 1u << m.sysex.id;
        if (p.behaviour.shutdown_id >= 0 && !p.request_sent && startUpComplete(p)) {
            p.request_sent = true;
            requestShutdown(p);
        }
    }
    if (p.message != nullptr) p.message(p, m);
}

bool beforeEnd(standin_module &module) {
    const puppet &p = of(module);
    if (p.behaviour.never_die) return false;
    puppet_log("%s death", p.name);
    return true;
}

void readBehaviour(puppet &p) {
    puppet_behaviour &b = p.behaviour;
    b.fail_init = isSet(puppet_env(p, "FAIL_INIT"));
    b.never_die = isSet(puppet_env(p, "NEVER_DIE"));
    b.crash_destroy = isSet(puppet_env(p, "CRASH_DESTROY"));
    b.hang_destroy = isSet(puppet_env(p, "HANG_DESTROY"));
    b.hold_queue = isSet(puppet_env(p, "HOLD_QUEUE"));
    const long delay = puppet_number(p, "ANNOUNCE_DELAY_MS", 0);
    b.announce_delay_ms = delay > 0 ? static_cast<u32>(delay) : 0;
    const long id = puppet_number(p, "SHUTDOWN_ID", -1);
    b.shutdown_id = id >= 0 && id <= 0xFFFF ? static_cast<int>(id) : -1;
    b.shutdown_early = isSet(puppet_env(p, "SHUTDOWN_EARLY"));
    const long shutdownDelay = puppet_number(p, "SHUTDOWN_DELAY_MS", 0);
    b.shutdown_delay_ms = shutdownDelay > 0 ? static_cast<u32>(shutdownDelay) : 0;
}

[[noreturn]] void crash() {
    // An address that is mapped nowhere, not null, so the fault is a real segmentation fault.
    volatile std::uintptr_t wild = 16;
    *reinterpret_cast<volatile int *>(wild) = 1;
    std::abort();
}

[[noreturn]] void hang() {
    for (;;) sys_sleep(1000);
}

} // namespace

const char *puppet_env(const puppet &p, const char *what) {
    std::string name = "DECKHOST_STANDIN_";
    for (const char *c = p.name; *c != '\0'; ++c) name += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    name += '_';
    name += what;
    return std::getenv(name.c_str());
}

long puppet_number(const puppet &p, const char *what, long fallback) {
    const char *value = puppet_env(p, what);
    if (value == nullptr || *value == '\0') return fallback;
    char *end = nullptr;
    const long number = std::strtol(value, &end, 0);
    return *end == '\0' ? number : fallback;
}

void puppet_log(const char *fmt, ...) {
    std::call_once(log_path_read, [] {
        const char *path = std::getenv("DECKHOST_STANDIN_LOG");
        if (path != nullptr) log_path = path;
    });
    if (log_path.empty()) return;
    char line[1024];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(line, sizeof line - 1, fmt, args);
    va_end(args);
    if (n < 0) return;
    std::size_t len = std::min(static_cast<std::size_t>(n), sizeof line - 2);
    line[len++] = '\n';
    const int fd = open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write per line: lines of different threads never mix.
    const ssize_t ignored = write(fd, line, len);
    (void)ignored;
    close(fd);
}

bool puppet_start(puppet &p) {
    readBehaviour(p);
    if (p.behaviour.fail_init) {
        // The modules already started announce themselves first, so the failure meets a
        // start-up in a known state.
        for (u32 waited = 0; !allAnnounced() && waited < kFailWaitMs; waited += 10) sys_sleep(10);
        return false;
    }
    p.thread = standin_module{.name = p.name,
                              .code = p.code,
                              .queue_name = p.queue_name,
                              .before_announce = beforeAnnounce,
                              .after_announce = afterAnnounce,
                              .more_msgs = p.more_msgs,
                              .more_count = p.more_count,
                              .on_message = onMessage,
                              .before_end = beforeEnd,
                              .context = &p};
    started_modules.fetch_or(1u << p.code, std::memory_order_acq_rel);
    standin_start(p.thread, p.joinable);
    return true;
}

void puppet_stop(puppet &p) {
    standin_stop(p.thread);
    if (p.behaviour.crash_destroy) crash();
    if (p.behaviour.hang_destroy) hang();
}
