// pbrig --padbridge PATH --fbsplash PATH --fixtures DIR --expect DIR --case NAME
// Runs padbridge in its rig (rig.h) and plays the case script DIR/NAME.case (case_script.cpp),
// or measures: bench_idle (processor load at rest) and bench_latency (panel to computer).
// Exit status 0 when the case holds; each failed check is printed with its script line.
#include "case_script.h"
#include "rig.h"

#include <atomic>
#include <ctime>
#include <poll.h>

namespace pbrig {
namespace {

// Returns: the processor time pid used so far, in clock ticks.
long cpuTicks(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return -1;
    std::istringstream in(stat.substr(paren + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) stime = std::atol(field.c_str());
    }
    return utime + stime;
}

// Returns: the processor load of two threads that only poll an idle pipe with a 1 ms timeout
// for 5 s, the floor under padbridge's two loops on this host.
double barePollPercent() {
    int fds[2];
    if (pipe(fds) != 0) return -1.0;
    std::atomic<bool> stop{false};
    const auto loop = [&] {
        while (!stop.load()) {
            pollfd p{fds[0], POLLIN, 0};
            poll(&p, 1, 1);
        }
    };
    timespec before{}, after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    std::thread a(loop), b(loop);
    std::this_thread::sleep_for(5s);
    stop.store(true);
    a.join();
    b.join();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    close(fds[0]);
    close(fds[1]);
    const double used = static_cast<double>(after.tv_sec - before.tv_sec) + 1e-9 * static_cast<double>(after.tv_nsec - before.tv_nsec);
    return 100.0 * used / 5.0;
}

// Figures, not checks: the idle processor load over 5 s after start-up.
int benchIdle(const Options &opt) {
    Rig rig(opt, Setup{});
    if (!rig.ok()) return 2;
    rig.start({"-m", "5"});
    check(rig.waitStarted(20s), "start-up finished");
    std::this_thread::sleep_for(500ms);
    const pid_t pid = rig.programPid();
    const long before = cpuTicks(pid);
    std::this_thread::sleep_for(5s);
    const long used = cpuTicks(pid) - before;
    const double percent = 100.0 * static_cast<double>(used) / static_cast<double>(sysconf(_SC_CLK_TCK)) / 5.0;
    std::printf("idle cpu over 5 s: %.2f %% (goal below 2 %%)\n", percent);
    rig.stop();
    std::printf("two bare threads polling an idle pipe every 1 ms on this host: %.2f %%\n", barePollPercent());
    return 0;
}

// Returns: latencies in microseconds of count notes sent on from's master and read on to's.
std::vector<double> latencies(orvtest::PtyPeer &from, orvtest::PtyPeer &to, int count, bool mapped) {
    std::vector<double> out;
    Bytes msg;
    for (int i = 0; i < count; ++i) {
        const Bytes note = i % 2 == 0 ? Bytes{0x90, 0x05, 0x40} : Bytes{0x80, 0x05, 0x00};
        const uint8_t want = mapped ? static_cast<uint8_t>((note[0] & 0xF0) | 5) : note[0];
        const auto t0 = Clock::now();
        from.send(note);
        bool got = false;
        while (to.next_message(&msg, 1000ms))
            if (msg.size() == 3 && msg[0] == want && msg[1] == 0x05) {
                got = true;
                break;
            }
        if (!got) continue;
        out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        std::this_thread::sleep_for(2ms);
    }
    std::sort(out.begin(), out.end());
    return out;
}

double percentile(const std::vector<double> &v, double p) {
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Figures: panel-to-computer latency of padbridge beside socat relaying the same ptys.
int benchLatency(const Options &opt) {
    constexpr int kNotes = 1000;
    Rig rig(opt, Setup{});
    if (!rig.ok()) return 2;
    rig.start({"-m", "5"});
    check(rig.waitStarted(20s), "start-up finished");
    const auto ours = latencies(rig.panel(), rig.computer(), kNotes, true);
    rig.stop();

    orvtest::PtyPeer a, b;
    const std::string cmd = "socat FILE:" + a.slave_path() + ",raw,echo=0 FILE:" + b.slave_path() + ",raw,echo=0";
    const pid_t socat = fork();
    if (socat == 0) {
        execlp("sh", "sh", "-c", ("exec " + cmd).c_str(), nullptr);
        _exit(127);
    }
    std::this_thread::sleep_for(300ms);
    const auto peer = latencies(a, b, kNotes, false);
    kill(socat, SIGTERM);
    waitpid(socat, nullptr, 0);

    std::printf("padbridge: %zu notes, p50 %.0f us, p99 %.0f us\n", ours.size(), percentile(ours, 0.5), percentile(ours, 0.99));
    std::printf("socat:     %zu notes, p50 %.0f us, p99 %.0f us\n", peer.size(), percentile(peer, 0.5), percentile(peer, 0.99));
    if (!peer.empty() && !ours.empty())
        std::printf("ratio padbridge/socat: p50 %.2f, p99 %.2f\n", percentile(ours, 0.5) / percentile(peer, 0.5),
                    percentile(ours, 0.99) / percentile(peer, 0.99));
    return 0;
}

} // namespace
} // namespace pbrig

int main(int argc, char **argv) {
    using namespace pbrig;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options opt;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string o = argv[i];
        if (o == "--padbridge") opt.padbridge = argv[i + 1];
        else if (o == "--fbsplash") opt.fbsplash = argv[i + 1];
        else if (o == "--fixtures") opt.fixtures = argv[i + 1];
        else if (o == "--expect") opt.expect = argv[i + 1];
        else if (o == "--case") opt.name = argv[i + 1];
    }
    if (opt.padbridge.empty() || opt.fbsplash.empty() || opt.fixtures.empty() || opt.expect.empty() || opt.name.empty()) {
        std::fprintf(stderr, "usage: pbrig --padbridge PATH --fbsplash PATH --fixtures DIR --expect DIR --case NAME\n");
        return 2;
    }
    // padbridge runs in the tree's app/ folder.
    for (std::string *path : {&opt.padbridge, &opt.fbsplash, &opt.fixtures, &opt.expect})
        *path = fs::absolute(*path).string();
    int rc;
    if (opt.name == "bench_idle") rc = benchIdle(opt);
    else if (opt.name == "bench_latency") rc = benchLatency(opt);
    else rc = runCaseScript(opt, fs::path(opt.expect) / (opt.name + ".case"));
    if (rc != 0) return rc;
    std::printf("%s: %s\n", opt.name.c_str(), failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
