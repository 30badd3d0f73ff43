// The two loops. While a tick has work (traffic LED counters, a pending report or request,
// unsent USB data, a pot in motion or within its minimum ticks) each waits on its descriptor for
// at most 1 ms, the tick of every timing; otherwise it waits up to 100 ms, woken at once by
// input or by an event descriptor for what the other thread hands over. A device that fails or
// hangs up is closed and reopened every 500 ms, its error printed once.
#include "padbridge/app/pb_app.h"
#include "padbridge/com_ring.h"
#include "padbridge/host/pb_host.h"
#include "padbridge/padb_debug.h"
#include "padbridge/padb_output.h"
#include "padbridge/pot_table.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <pthread.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC
constexpr int kPollMs = 1;
// Idle waits end on input or a wake-up; the limit only bounds a wake-up that never came.
constexpr int kIdleMs = 100;
constexpr std::chrono::milliseconds kReopenEvery{500};
constexpr std::chrono::milliseconds kReportDelay{3600};

// Opens, closes and reopens one device; the first failure of a streak is printed.
struct Reopener {
    Clock::time_point next{};
    bool reported = false;

    bool due() const { return Clock::now() >= next; }
    void failed() { next = Clock::now() + kReopenEvery; }
    // Returns: the wait in ms until the next attempt, at most limit.
    int msLeft(int limit) const {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        return static_cast<int>(std::clamp<int64_t>(left, 0, limit));
    }
};

// Waits up to timeout_ms for bytes on fd (none when fd is -1) or a wake-up on wake, which is
// consumed. Returns: whether fd has bytes; closed (false) sets lost when the device failed or
// hung up.
bool waitReadable(int fd, int wake, int timeout_ms, bool &lost) {
    pollfd p[2] = {{wake, POLLIN, 0}, {fd, POLLIN, 0}};
    const int rc = poll(p, fd >= 0 ? 2 : 1, timeout_ms);
    if (rc <= 0) return false;
    if ((p[0].revents & POLLIN) != 0) {
        uint64_t count = 0;
        if (read(wake, &count, sizeof count) < 0) count = 0;
    }
    if (fd < 0) return false;
    if ((p[1].revents & POLLIN) != 0) return true;
    lost = (p[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    return false;
}

void closePanel(pb_app &app) {
    std::lock_guard lock(app.panel_lock);
    const int fd = app.fd_tty.exchange(-1);
    if (fd >= 0) close(fd);
}

void closeMidi(pb_app &app) {
    std::lock_guard lock(app.midi_lock);
    const int fd = app.fd_midi.exchange(-1);
    if (fd >= 0) close(fd);
}

void openPanel(pb_app &app, Reopener &reopen) {
    std::string error;
    const int fd = pb_open_panel(app.panel_path, error);
    if (fd < 0) {
        if (!reopen.reported) padb_print(app.core, "%s", error.c_str());
        reopen.reported = true;
        reopen.failed();
        return;
    }
    reopen.reported = false;
    app.fd_tty.store(fd);
    // The takeover's report request went out while nobody read the line: ask again.
    tty_send(app.core, sysex_reset);
}

void openMidi(pb_app &app, Reopener &reopen) {
    const int fd = pb_open_midi(app.midi_path);
    if (fd < 0) {
        if (!reopen.reported) padb_print(app.core, "error in opening %s \n", app.midi_path.c_str());
        reopen.reported = true;
        reopen.failed();
        return;
    }
    reopen.reported = false;
    app.midi_failed.store(false);
    app.fd_midi.store(fd);
}

// The full control report the computer asked for, 3.6 s after its request.
struct ReportTimer {
    bool started = false;
    Clock::time_point since{};

    void check(padb_core &core) {
        if ((core.task_mask.load(std::memory_order_relaxed) & PADB_TASK_REPORT) == 0) return;
        if (!started) {
            started = true;
            since = Clock::now();
            return;
        }
        if (Clock::now() - since < kReportDelay) return;
        core.task_mask.fetch_and(~PADB_TASK_REPORT, std::memory_order_relaxed);
        started = false;
        tty_send(core, sysex_reset);
    }
};

void *serialLoop(void *arg) {
    pb_app &app = *static_cast<pb_app *>(arg);
    padb_core &core = app.core;
    Reopener reopen;
    ReportTimer report;
    openPanel(app, reopen);
    std::array<uint8_t, PADB_RING_SIZE> buf;
    bool busy = true;
    for (;;) {
        traffic_idle_tick(core, PADB_PANEL);
        const int fd = app.fd_tty.load();
        if (fd < 0) {
            bool lost = false;
            waitReadable(-1, app.serial_wake, busy ? kPollMs : reopen.msLeft(kIdleMs), lost);
            if (reopen.due()) openPanel(app, reopen);
        } else if (const int room = com_rx_room(core, PADB_PANEL); room > 0) {
            bool lost = false;
            if (waitReadable(fd, app.serial_wake, busy ? kPollMs : kIdleMs, lost)) {
                const ssize_t n = read(fd, buf.data(), static_cast<size_t>(room));
                if (n > 0)
                    com_rx_from_panel(core, {buf.data(), static_cast<size_t>(n)});
                else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    lost = true;
            }
            if (lost) {
                padb_print(core, "panel line %s lost, reopening\n", app.panel_path.c_str());
                closePanel(app);
                reopen.failed();
            }
        }
        padb_task_take_request(core);
        Com_ProcessComBuf(core, PADB_PANEL);
        busy = pot_check_all(core, PADB_PANEL);
        if (!midi_flush(core)) traffic_idle_tick(core, PADB_COMPUTER);
        traffic_show(core);
        report.check(core);
        // Panel writes of the USB thread need no wake-up: while the LED's counters run this
        // thread ticks anyway, and after them its next tick only clears the flag unshown.
        busy = busy || midi_pending(core) > 0 || traffic_pending(core) ||
               (core.task_mask.load(std::memory_order_relaxed) & (PADB_TASK_REPORT | PADB_TASK_REQUEST)) != 0;
    }
    return nullptr;
}

void *usbLoop(void *arg) {
    pb_app &app = *static_cast<pb_app *>(arg);
    padb_core &core = app.core;
    Reopener reopen;
    openMidi(app, reopen);
    bool busy = true;
    for (;;) {
        if (app.midi_failed.load() && app.fd_midi.load() >= 0) {
            closeMidi(app);
            reopen.failed();
        }
        const int fd = app.fd_midi.load();
        if (fd < 0) {
            bool lost = false;
            waitReadable(-1, app.usb_wake, busy ? kPollMs : reopen.msLeft(kIdleMs), lost);
            if (reopen.due()) openMidi(app, reopen);
        } else {
            bool lost = false;
            if (waitReadable(fd, app.usb_wake, busy ? kPollMs : kIdleMs, lost)) {
                for (;;) {
                    const int room = std::min(3, com_rx_room(core, PADB_COMPUTER));
                    if (room <= 0) break;
                    uint8_t bytes[3];
                    const ssize_t n = read(fd, bytes, static_cast<size_t>(room));
                    if (n > 0) {
                        com_rx_from_computer(core, {bytes, static_cast<size_t>(n)});
                        continue;
                    }
                    if (n < 0 && errno == EINTR) continue;
                    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) lost = true;
                    break;
                }
            }
            if (lost) {
                padb_print(core, "midi device %s lost, reopening\n", app.midi_path.c_str());
                closeMidi(app);
                reopen.failed();
            }
        }
        const bool asked = (core.task_mask.load(std::memory_order_relaxed) & PADB_TASK_REQUEST) != 0;
        Com_ProcessComBuf(core, PADB_COMPUTER);
        if (!asked && (core.task_mask.load(std::memory_order_relaxed) & PADB_TASK_REQUEST) != 0)
            pb_wake(app.serial_wake);
        busy = pot_check_all(core, PADB_COMPUTER);
        // A write failure on the serial thread is handled at the top of the next round.
        busy = busy || (app.midi_failed.load() && app.fd_midi.load() >= 0);
    }
    return nullptr;
}

} // namespace

void pb_wake(int wake) {
    if (wake < 0) return;
    const uint64_t one = 1;
    while (write(wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool pb_run_threads(pb_app &app) {
    app.serial_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    app.usb_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (app.serial_wake < 0 || app.usb_wake < 0) return false;
    pthread_t serial;
    pthread_t usb;
    if (pthread_create(&serial, nullptr, serialLoop, &app) != 0) return false;
    if (pthread_create(&usb, nullptr, usbLoop, &app) != 0) return false;
    pthread_join(serial, nullptr);
    pthread_join(usb, nullptr);
    return true;
}
