// pbrig --padbridge PATH --fbsplash PATH --fixtures DIR --expect DIR --case NAME
// Runs padbridge in a temporary tree: resources from the fixture folder (with generated splash
// pictures and a system configuration), app/ as its working folder, stand-in tools that log
// their arguments, a console file, a framebuffer file, and two pseudo-terminals whose other
// ends pbrig plays: the panel board and the computer. padbridge runs in a PID namespace of
// its own where unshare allows it, and is always ended by its pid. Exit status 0 when the
// case holds; each failed check is printed.
#include "ptypeer/pty_peer.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::string padbridge, fbsplash, fixtures, expect, name;
};

struct Setup {
    std::vector<std::string> args;
    std::string sys_cfg = "vendor_id=0x1d6b\nproduct_id=0x0104\nmanufacturer=Quilo\n"
                          "product_name=Quilo Four MIDI\nmidi_channel=3\n";
    bool control_config = true;
    bool label_text = true;
};

int failures = 0;

void check(bool ok, const std::string &what) {
    if (!ok) {
        ++failures;
        std::printf("FAIL: %s\n", what.c_str());
    }
}

std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path &p, const std::string &text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string hex(const Bytes &b) {
    std::string s;
    char buf[4];
    for (uint8_t c : b) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        s += buf;
    }
    return s;
}

// A tiny picture of one colour per name, so the framebuffer shows which one was drawn.
std::string ppm(uint8_t r, uint8_t g, uint8_t b) {
    std::string s = "P6\n4 2\n255\n";
    for (int i = 0; i < 8; ++i) s += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
    return s;
}

std::string rgb565(uint8_t r, uint8_t g, uint8_t b) {
    const uint16_t px = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    std::string s;
    for (int i = 0; i < 8; ++i) s += {static_cast<char>(px & 0xFF), static_cast<char>(px >> 8)};
    return s;
}

// Returns: whether pid no longer runs (gone, or a zombie waiting for its reaper).
bool isZombieGone(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

class Rig {
  public:
    Rig(const Options &opt, const Setup &setup) : opt_(opt) {
        char tmpl[] = "/tmp/pbrig.XXXXXX";
        root_ = mkdtemp(tmpl) != nullptr ? fs::path(tmpl) : fs::path();
        const fs::path res = root_ / "resources";
        fs::create_directories(res);
        fs::create_directories(root_ / "app");
        fs::create_directories(root_ / "tools");
        for (const auto &e : fs::directory_iterator(opt.fixtures)) fs::copy(e.path(), res / e.path().filename());
        if (!setup.control_config) fs::remove(res / "quiloset.midictl.cfg");
        // The sources the check script validates at start.
        fs::rename(res / "quiloset.miditxt.cfg0.txt.ok", res / "quiloset.miditxt.cfg0.txt");
        if (!setup.label_text) fs::remove(res / "quiloset.miditxt.cfg0.txt");
        writeFile(res / "quiloset.midictl.cfg0.txt", "# name app_cc\n");
        writeFile(res / "quiloset.sys.cfg", setup.sys_cfg);
        writeFile(res / "quilofour_midi_screen.ppm", ppm(0, 255, 0));
        writeFile(res / "quilofour_midi_screen_wide.ppm", ppm(0, 0, 255));
        constexpr auto kExec = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
        for (const char *tool : {"killall", "ps", "fbset", "modprobe", "poweroff"}) {
            fs::copy_file(PBRIG_STUB, root_ / "tools" / tool);
            fs::permissions(root_ / "tools" / tool, kExec);
        }
        fs::copy_file(PBRIG_STUB, res / "check_field_num.sh");
        fs::permissions(res / "check_field_num.sh", kExec);
        fs::copy_file(opt.fbsplash, root_ / "tools" / "fbsplash");
        writeFile(root_ / "console", "");
        writeFile(root_ / "fb0", "");
        writeFile(root_ / "tools.log", "");
    }

    ~Rig() {
        stop();
        std::error_code ec;
        if (!root_.empty() && std::getenv("PBRIG_KEEP") == nullptr) fs::remove_all(root_, ec);
    }

    bool ok() const { return !root_.empty() && panel.ok() && computer.ok(); }

    // Starts padbridge; every device variable is set, whatever the caller's environment.
    void start(const std::vector<std::string> &args) {
        const bool isolate = std::system("unshare --pid --fork --mount-proc --kill-child true >/dev/null 2>&1") == 0;
        pid_ = fork();
        if (pid_ != 0) return;
        if (chdir((root_ / "app").c_str()) != 0) _exit(126);
        setenv("DECKHOST_TOOL_DIR", (root_ / "tools").c_str(), 1);
        setenv("DECKHOST_PANEL_TTY", panel.slave_path().c_str(), 1);
        setenv("DECKHOST_MIDI_DEV", computer.slave_path().c_str(), 1);
        setenv("DECKHOST_CONSOLE", (root_ / "console").c_str(), 1);
        setenv("DECKHOST_FB0", (root_ / "fb0").c_str(), 1);
        setenv("PBRIG_LOG", (root_ / "tools.log").c_str(), 1);
        setenv("PBRIG_RELEASE_SEEN", (root_ / "release-seen").c_str(), 1);
        const int out = open((root_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open((root_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<std::string> argv;
        if (isolate) argv = {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child"};
        argv.push_back(opt_.padbridge);
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> cargv;
        for (auto &a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }

    // Returns: the exit status when padbridge ended within timeout, else -1.
    int wait(std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (pid_ > 0) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (Clock::now() >= end) return -1;
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }

    // Ends padbridge by pid: under unshare it is the child of the started process, which the
    // kernel would only end asynchronously after its parent; wait until it is gone.
    void stop() {
        if (pid_ <= 0) return;
        std::vector<pid_t> children;
        std::istringstream list(readFile("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children"));
        for (pid_t child; list >> child;) children.push_back(child);
        for (const pid_t child : children) kill(child, SIGKILL);
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        const auto end = Clock::now() + 5s;
        for (const pid_t child : children)
            while (Clock::now() < end && kill(child, 0) == 0 && !isZombieGone(child)) std::this_thread::sleep_for(2ms);
    }

    std::string file(const char *name) const { return readFile(root_ / name); }

    // Returns: the pid of padbridge itself (under unshare, the started process's child).
    pid_t programPid() const {
        std::istringstream list(readFile("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children"));
        pid_t child = 0;
        return list >> child ? child : pid_;
    }

    // The tool log with the tree's root written as "ROOT".
    std::string toolLog() const {
        std::string log = file("tools.log");
        const std::string root = fs::canonical(root_).string();
        for (size_t p; (p = log.find(root)) != std::string::npos;) log.replace(p, root.size(), "ROOT");
        return log;
    }

    // Waits until the start-up has drawn the labels and the serial thread owns the panel line:
    // it flushes the line's input when it opens it, so anything the panel sends earlier is
    // lost. The serial thread's own report request (the second 90 00 00) marks that moment.
    // The panel messages seen meanwhile, traffic LED aside, are kept in startup_panel; the
    // display release (90 00 05) is marked for the stub killall that waits for it.
    bool waitStarted(std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        const Bytes report = {0x90, 0x00, 0x00};
        int reports = 0;
        Bytes msg;
        while (reports < 2 && Clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (!panel.next_message(&msg, std::min<std::chrono::milliseconds>(left, 100ms))) continue;
            if (msg.size() == 3 && msg[0] == 0x90 && msg[1] == 0x38) continue;
            startup_panel.push_back(msg);
            if (msg == report) ++reports;
            if (msg == Bytes{0x90, 0x00, 0x05}) writeFile(root_ / "release-seen", "");
        }
        while (Clock::now() < end) {
            if (toolLog().find("fbsplash") != std::string::npos && !file("console").empty()) {
                std::this_thread::sleep_for(200ms);
                return reports == 2;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Returns: the time the wanted message came from the program, skipping others; nothing
    // when it did not come in time.
    static bool expectMessage(orvtest::PtyPeer &peer, const Bytes &want, std::chrono::milliseconds timeout,
                              std::vector<Bytes> *skipped = nullptr) {
        const auto end = Clock::now() + timeout;
        Bytes msg;
        while (Clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (!peer.next_message(&msg, left)) return false;
            if (msg == want) return true;
            if (skipped) skipped->push_back(msg);
        }
        return false;
    }

    orvtest::PtyPeer panel;
    orvtest::PtyPeer computer;
    std::vector<Bytes> startup_panel;

  private:
    const Options &opt_;
    fs::path root_;
    pid_t pid_ = -1;
};

bool isTrafficLed(const Bytes &m) { return m.size() == 3 && m[0] == 0x90 && m[1] == 0x38; }

// The messages the panel got, without the traffic LED's.
std::vector<Bytes> panelMessages(Rig &rig, std::chrono::milliseconds quiet) {
    std::vector<Bytes> out;
    Bytes msg;
    while (rig.panel.next_message(&msg, quiet))
        if (!isTrafficLed(msg)) out.push_back(msg);
    return out;
}

int caseStartup(const Options &opt, bool labels) {
    Setup setup;
    setup.label_text = labels;
    Rig rig(opt, setup);
    if (!rig.ok()) return 2;
    rig.start({});
    check(rig.waitStarted(20s), "start-up finished");
    auto panel = rig.startup_panel;
    for (auto &m : panelMessages(rig, 300ms)) panel.push_back(std::move(m));
    rig.stop();
    if (labels) {
        check(rig.toolLog() == readFile(fs::path(opt.expect) / "startup.tools"), "tool log:\n" + rig.toolLog());
        const std::string console = rig.file("console");
        const std::string head = "\x1b[2J\n\x1b[2;5H\x1b[31mPLAY MODE\x1b[0m";
        check(console.compare(0, head.size(), head) == 0, "console starts with the clear and the first label");
        check(rig.file("fb0") == rgb565(0, 255, 0), "framebuffer holds the labelled picture");
    } else {
        check(rig.file("fb0") == rgb565(0, 0, 255), "framebuffer holds the wide picture");
        check(rig.file("console") == "\x1b[2J\n", "console holds only the clear");
    }
    const Bytes release = {0x90, 0x00, 0x05}, report = {0x90, 0x00, 0x00};
    check(panel.size() >= 2 && panel[0] == release && panel[1] == report, "panel gets 90 00 05 then 90 00 00");
    std::string seen;
    for (const auto &m : panel) seen += hex(m) + "| ";
    check(std::count(panel.begin(), panel.end(), report) == 2, "takeover and serial line each ask once: " + seen);
    return 0;
}

int caseChannel(const Options &opt, std::vector<std::string> args, const char *file_channel, uint8_t status) {
    Setup setup;
    setup.args = std::move(args);
    if (file_channel != nullptr)
        setup.sys_cfg = std::string("# channel\nmidi_channel=") + file_channel + "\n";
    Rig rig(opt, setup);
    if (!rig.ok()) return 2;
    rig.start(setup.args);
    check(rig.waitStarted(20s), "start-up finished");
    rig.panel.send(Bytes{0x90, 0x05, 0x40});
    const Bytes want = {status, 0x05, 0x7F};
    std::vector<Bytes> other;
    check(Rig::expectMessage(rig.computer, want, 3000ms, &other), "computer gets " + hex(want));
    rig.stop();
    return 0;
}

int caseExits(const Options &opt, const std::vector<std::string> &args, bool control_config) {
    Setup setup;
    setup.control_config = control_config;
    Rig rig(opt, setup);
    if (!rig.ok()) return 2;
    rig.start(args);
    const int status = rig.wait(20s);
    const std::string out = rig.file("stdout"), err = rig.file("stderr");
    if (args == std::vector<std::string>{"-c"}) {
        check(status == 1, "-c ends with status 1");
        check(out.rfind("Quilo Four MIDI padbridge compiled ", 0) == 0, "-c prints the product line: " + out);
        check(rig.toolLog().empty(), "-c runs no tool");
    } else if (args == std::vector<std::string>{"-x"}) {
        check(status == 1, "-x ends with status 1");
        check(err.rfind("\npadbridge [-m midi-channel] [-d level] [-v] [-c] [-s]\n\n    -m\t\t\tset midi channel", 0) == 0,
              "-x prints the usage: " + err);
        check(err.find("compiled ") != std::string::npos, "usage ends with the build time");
        check(rig.toolLog().empty(), "-x runs no tool");
    } else {
        check(status == 0, "missing control configuration ends with status 0");
        check(out.find("error in open ../resources/quiloset.midictl.cfg\n") != std::string::npos, "names the file: " + out);
        check(rig.toolLog().find("modprobe") == std::string::npos, "no modprobe");
    }
    check(rig.file("console").empty() && rig.file("fb0").empty(), "screen untouched");
    Bytes msg;
    check(!rig.panel.next_message(&msg, 100ms), "panel untouched");
    return 0;
}

int casePower(const Options &opt) {
    Rig rig(opt, Setup{});
    if (!rig.ok()) return 2;
    rig.start({});
    check(rig.waitStarted(20s), "start-up finished");
    rig.panel.send(Bytes{0x80, 0x60, 0x00});
    std::this_thread::sleep_for(200ms);
    check(rig.toolLog().find("poweroff") == std::string::npos, "a release without a press does nothing");
    rig.panel.send(Bytes{0x90, 0x60, 0x7F});
    std::this_thread::sleep_for(50ms);
    const auto released = Clock::now();
    rig.panel.send(Bytes{0x80, 0x60, 0x00});
    check(Rig::expectMessage(rig.panel, {0x90, 0x00, 0x5A}, 2000ms), "panel gets 90 00 5A");
    auto seen = Clock::time_point{};
    while (Clock::now() - released < 3s) {
        if (rig.toolLog().find("poweroff\n") != std::string::npos) {
            seen = Clock::now();
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    check(seen != Clock::time_point{}, "poweroff runs");
    check(seen - released >= 100ms, "poweroff at least 100 ms after the release");
    rig.stop();
    return 0;
}

int caseIdentity(const Options &opt) {
    Rig rig(opt, Setup{});
    if (!rig.ok()) return 2;
    rig.start({"-m", "5"});
    check(rig.waitStarted(20s), "start-up finished");
    panelMessages(rig, 100ms);
    const Bytes request = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    rig.computer.send(request);
    check(Rig::expectMessage(rig.panel, request, 2000ms), "identity request reaches the panel");
    const auto asked = Clock::now();
    const Bytes reply = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x20, 0x33, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0xF7};
    rig.panel.send(reply);
    check(Rig::expectMessage(rig.computer, reply, 2000ms), "the board's reply reaches the computer intact");
    const bool reported = Rig::expectMessage(rig.panel, {0x90, 0x00, 0x00}, 6000ms);
    const auto after = Clock::now() - asked;
    check(reported, "90 00 00 follows");
    check(after >= 3400ms && after <= 4500ms,
          "90 00 00 after " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(after).count()) + " ms");
    rig.stop();
    return 0;
}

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
    const auto ours = latencies(rig.panel, rig.computer, kNotes, true);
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

struct Case {
    const char *name;
    std::function<int(const Options &)> run;
};

const std::vector<Case> &cases() {
    static const std::vector<Case> table = {
        {"startup", [](const Options &o) { return caseStartup(o, true); }},
        {"wide", [](const Options &o) { return caseStartup(o, false); }},
        {"channel_m5", [](const Options &o) { return caseChannel(o, {"-m", "5"}, nullptr, 0x95); }},
        {"channel_m16", [](const Options &o) { return caseChannel(o, {"-m", "16"}, nullptr, 0x93); }},
        {"channel_m261", [](const Options &o) { return caseChannel(o, {"-m", "261"}, nullptr, 0x95); }},
        {"channel_file_negative", [](const Options &o) { return caseChannel(o, {}, "-5", 0x90); }},
        {"check", [](const Options &o) { return caseExits(o, {"-c"}, true); }},
        {"usage", [](const Options &o) { return caseExits(o, {"-x"}, true); }},
        {"no_config", [](const Options &o) { return caseExits(o, {}, false); }},
        {"power", casePower},
        {"identity", caseIdentity},
        {"bench_idle", benchIdle},
        {"bench_latency", benchLatency},
    };
    return table;
}

} // namespace

int main(int argc, char **argv) {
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
    // padbridge runs in the tree's app/ folder.
    for (std::string *path : {&opt.padbridge, &opt.fbsplash, &opt.fixtures, &opt.expect})
        if (!path->empty()) *path = fs::absolute(*path).string();
    for (const Case &c : cases()) {
        if (opt.name != c.name) continue;
        const int rc = c.run(opt);
        if (rc != 0) {
            std::printf("pbrig: the rig could not be set up\n");
            return rc;
        }
        std::printf("%s: %s\n", c.name, failures == 0 ? "ok" : "FAILED");
        return failures == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "usage: pbrig --padbridge PATH --fbsplash PATH --fixtures DIR --expect DIR --case NAME\n");
    return 2;
}
