// The rig pbrig plays padbridge in: a temporary tree (resources from the fixture folder with
// generated splash pictures and a system configuration, app/ as the working folder, stand-in
// tools that log their arguments, console and framebuffer files) and two pseudo-terminals
// whose other ends the rig plays: the panel board and the computer. padbridge opens them through
// links in the tree, so that either can hang up and a new one stand at the same path. padbridge
// runs in a PID namespace of its own where unshare allows it, and is always ended by its pid.
#pragma once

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
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pbrig {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

struct Options {
    std::string padbridge, fbsplash, fixtures, expect, name;
};

struct Setup {
    std::vector<std::string> args;
    std::string sys_cfg = "vendor_id=0x1d6b\nproduct_id=0x0104\nmanufacturer=Quilo\n"
                          "product_name=Quilo Four MIDI\nmidi_channel=3\n";
    bool control_config = true;
    bool label_text = true;
    std::vector<std::string> missing_tools;  // stand-ins left out of the tool folder
    std::string ps_output;                   // what the ps stand-in prints
};

inline int failures = 0;

inline void check(bool ok, const std::string &what) {
    if (!ok) {
        ++failures;
        std::printf("FAIL: %s\n", what.c_str());
    }
}

inline std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const fs::path &p, const std::string &text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// An argument as the stand-in tools log it: " [ARG]", with backslashes, brackets and line ends
// in it escaped (stub_tool.sh).
inline std::string loggedArg(const std::string &arg) {
    std::string out = " [";
    for (const char c : arg) {
        if (c == '\\' || c == '[' || c == ']') out += '\\';
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out + "]";
}

// The two devices whose far ends the rig plays.
enum class Peer { panel, computer };

inline std::string hex(const Bytes &b) {
    std::string s;
    char buf[4];
    for (uint8_t c : b) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        s += buf;
    }
    return s;
}

// A tiny picture of one colour per name, so the framebuffer shows which one was drawn.
inline std::string ppm(uint8_t r, uint8_t g, uint8_t b) {
    std::string s = "P6\n4 2\n255\n";
    for (int i = 0; i < 8; ++i) s += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
    return s;
}

inline std::string rgb565(uint8_t r, uint8_t g, uint8_t b) {
    const uint16_t px = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    std::string s;
    for (int i = 0; i < 8; ++i) s += {static_cast<char>(px & 0xFF), static_cast<char>(px >> 8)};
    return s;
}

// Returns: whether pid no longer runs (gone, or a zombie waiting for its reaper).
inline bool isZombieGone(pid_t pid) {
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
        for (const Peer peer : {Peer::panel, Peer::computer}) fs::create_symlink(slot(peer)->slave_path(), linkOf(peer));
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
            if (std::ranges::find(setup.missing_tools, tool) != setup.missing_tools.end()) continue;
            fs::copy_file(PBRIG_STUB, root_ / "tools" / tool);
            fs::permissions(root_ / "tools" / tool, kExec);
        }
        fs::copy_file(PBRIG_STUB, res / "check_field_num.sh");
        fs::permissions(res / "check_field_num.sh", kExec);
        fs::copy_file(opt.fbsplash, root_ / "tools" / "fbsplash");
        writeFile(root_ / "console", "");
        writeFile(root_ / "fb0", "");
        writeFile(root_ / "tools.log", "");
        if (!setup.ps_output.empty()) writeFile(root_ / "ps.out", setup.ps_output);
    }

    ~Rig() {
        stop();
        std::error_code ec;
        if (!root_.empty() && std::getenv("PBRIG_KEEP") == nullptr) fs::remove_all(root_, ec);
    }

    bool ok() const { return !root_.empty() && panel_->ok() && computer_->ok(); }

    // The far ends; a hung-up one is an error until it is restored.
    orvtest::PtyPeer &panel() { return peer(Peer::panel); }
    orvtest::PtyPeer &computer() { return peer(Peer::computer); }
    orvtest::PtyPeer &peer(Peer which) {
        if (!slot(which)) throw std::runtime_error(std::string(name(which)) + " is hung up: restore it first");
        return *slot(which);
    }

    // The far end closes its pseudo-terminal (padbridge's end sees a hang-up) and nothing stands
    // at the device's path until restore.
    void hangUp(Peer which) {
        std::error_code ec;
        fs::remove(linkOf(which), ec);
        slot(which).reset();
    }

    // A new pseudo-terminal stands at the device's path. Returns: false when none could be made.
    bool restore(Peer which) {
        auto next = std::make_unique<orvtest::PtyPeer>();
        if (!next->ok()) return false;
        std::error_code ec;
        fs::remove(linkOf(which), ec);
        fs::create_symlink(next->slave_path(), linkOf(which), ec);
        slot(which) = std::move(next);
        return !ec;
    }

    static const char *name(Peer which) { return which == Peer::panel ? "panel" : "computer"; }

    // Starts padbridge; every device variable is set, whatever the caller's environment.
    void start(const std::vector<std::string> &args) {
        const bool isolate = std::system("unshare --pid --fork --mount-proc --kill-child true >/dev/null 2>&1") == 0;
        pid_ = fork();
        if (pid_ != 0) return;
        if (chdir((root_ / "app").c_str()) != 0) _exit(126);
        setenv("DECKHOST_TOOL_DIR", (root_ / "tools").c_str(), 1);
        setenv("DECKHOST_PANEL_TTY", linkOf(Peer::panel).c_str(), 1);
        setenv("DECKHOST_MIDI_DEV", linkOf(Peer::computer).c_str(), 1);
        setenv("DECKHOST_CONSOLE", (root_ / "console").c_str(), 1);
        setenv("DECKHOST_FB0", (root_ / "fb0").c_str(), 1);
        setenv("PBRIG_LOG", (root_ / "tools.log").c_str(), 1);
        setenv("PBRIG_RELEASE_SEEN", (root_ / "release-seen").c_str(), 1);
        setenv("PBRIG_DECKHOST_KILLED", (root_ / "deckhost-killed").c_str(), 1);
        setenv("PBRIG_PS_OUT", (root_ / "ps.out").c_str(), 1);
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
    std::string toolLog() const { return rootless(file("tools.log")); }

    // A file of the tree (stdout, stderr) with the tree's root written as "ROOT".
    std::string output(const char *name) const { return rootless(file(name)); }

    // Waits until the start-up has drawn the labels and the serial thread owns the panel line:
    // it flushes the line's input when it opens it, so anything the panel sends earlier is
    // lost. The serial thread's own report request (the second 90 00 00) marks that moment.
    // The panel messages seen meanwhile, traffic LED aside, are kept in startup_panel; the
    // display release (90 00 05) is marked for the stub killall that waits for it, and whether
    // killall deckhost had run by then is kept in release_after_deckhost_killed.
    bool waitStarted(std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        const Bytes report = {0x90, 0x00, 0x00};
        int reports = 0;
        Bytes msg;
        while (reports < 2 && Clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (!panel().next_message(&msg, std::min<std::chrono::milliseconds>(left, 100ms))) continue;
            if (msg.size() == 3 && msg[0] == 0x90 && msg[1] == 0x38) continue;
            startup_panel.push_back(msg);
            if (msg == report) ++reports;
            if (msg == Bytes{0x90, 0x00, 0x05}) {
                release_after_deckhost_killed = fs::exists(root_ / "deckhost-killed");
                writeFile(root_ / "release-seen", "");
            }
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

    std::vector<Bytes> startup_panel;
    std::optional<bool> release_after_deckhost_killed;  // unset: no release seen

  private:
    std::unique_ptr<orvtest::PtyPeer> &slot(Peer which) { return which == Peer::panel ? panel_ : computer_; }
    fs::path linkOf(Peer which) const { return root_ / (which == Peer::panel ? "panel-tty" : "midi-dev"); }

    std::string rootless(std::string text) const {
        const std::string root = fs::canonical(root_).string();
        for (size_t p; (p = text.find(root)) != std::string::npos;) text.replace(p, root.size(), "ROOT");
        return text;
    }

    std::unique_ptr<orvtest::PtyPeer> panel_ = std::make_unique<orvtest::PtyPeer>();
    std::unique_ptr<orvtest::PtyPeer> computer_ = std::make_unique<orvtest::PtyPeer>();
    const Options &opt_;
    fs::path root_;
    pid_t pid_ = -1;
};

inline bool isTrafficLed(const Bytes &m) { return m.size() == 3 && m[0] == 0x90 && m[1] == 0x38; }

// The messages the panel got, without the traffic LED's.
inline std::vector<Bytes> panelMessages(Rig &rig, std::chrono::milliseconds quiet) {
    std::vector<Bytes> out;
    Bytes msg;
    while (rig.panel().next_message(&msg, quiet))
        if (!isTrafficLed(msg)) out.push_back(msg);
    return out;
}

} // namespace pbrig
