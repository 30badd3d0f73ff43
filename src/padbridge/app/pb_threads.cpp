// The two loops. Each waits on its descriptor for at most 1 ms instead of spinning; a device
// that fails or hangs up is closed and reopened every 500 ms, its error printed once.
#include "padbridge/app/pb_app.h"
#include "padbridge/com_ring.h"
#include "padbridge/host/pb_host.h"
#include "padbridge/padb_debug.h"
#include "padbridge/padb_output.h"
#include "padbridge/pot_table.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <pthread.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC
constexpr int kPollMs = 1;
constexpr std::chrono::milliseconds kReopenEvery{500};
constexpr std::chrono::milliseconds kReportDelay{3600};

// Opens, closes and reopens one device; the first failure of a streak is printed.
struct Reopener {
    Clock::time_point next{};
    bool reported = false;

    bool due() const { return Clock::now() >= next; }
    void failed() { next = Clock::now() + kReopenEvery; }
};

// Returns: whether fd has bytes; closed (false) sets lost when the device failed or hung up.
bool waitReadable(int fd, bool &lost) {
    pollfd p{fd, POLLIN, 0};
    const int rc = poll(&p, 1, kPollMs);
    if (rc <= 0) return false;
    if ((p.revents & POLLIN) != 0) return true;
    lost = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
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
    for (;;) {
        traffic_idle_tick(core, PADB_PANEL);
        const int fd = app.fd_tty.load();
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            if (reopen.due()) openPanel(app, reopen);
        } else if (const int room = com_rx_room(core, PADB_PANEL); room > 0) {
            bool lost = false;
            if (waitReadable(fd, lost)) {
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
        pot_check_all(core, PADB_PANEL);
        if (!midi_flush(core)) traffic_idle_tick(core, PADB_COMPUTER);
        traffic_show(core);
        report.check(core);
    }
    return nullptr;
}

void *usbLoop(void *arg) {
    pb_app &app = *static_cast<pb_app *>(arg);
    padb_core &core = app.core;
    Reopener reopen;
    openMidi(app, reopen);
    for (;;) {
        if (app.midi_failed.load() && app.fd_midi.load() >= 0) {
            closeMidi(app);
            reopen.failed();
        }
        const int fd = app.fd_midi.load();
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            if (reopen.due()) openMidi(app, reopen);
        } else {
            bool lost = false;
            if (waitReadable(fd, lost)) {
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
        Com_ProcessComBuf(core, PADB_COMPUTER);
        pot_check_all(core, PADB_COMPUTER);
    }
    return nullptr;
}

} // namespace

bool pb_run_threads(pb_app &app) {
    pthread_t serial;
    pthread_t usb;
    if (pthread_create(&serial, nullptr, serialLoop, &app) != 0) return false;
    if (pthread_create(&usb, nullptr, usbLoop, &app) != 0) return false;
    pthread_join(serial, nullptr);
    pthread_join(usb, nullptr);
    return true;
}
