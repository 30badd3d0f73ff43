// panelsim: plays the front-panel board on a pseudo-terminal for a program under test.
//
//   panelsim [--script FILE] [--control FIFO] [--split-identity] [--version HEX8] [--timeout MS]
//            [-- PROGRAM ARGS...]
//
// The program runs with DECKHOST_PANEL_TTY naming the slave. panelsim answers the identity
// request with the 17-byte reply (one write, or two 300 ms apart with --split-identity) and
// 90 00 00 with B0/B1 reports from its model of the controls, keeps a model of the LEDs and
// meters and logs every message of the host with its time and meaning. A script has one
// command a line ('#' starts a comment):
//   press NAME | release NAME | click NAME   a button (play_a, tap_b, power...)
//   click NAME COUNT MS                      COUNT clicks, one every MS milliseconds from the
//                                            first, as a finger keeping a tempo
//   move NAME VALUE                          a fader or knob to 0..255 (pitch_a, xfade...)
//   turn NAME STEPS                          a jog wheel or the browse knob by -63..63 steps
//   spin NAME STEPS COUNT MS                 COUNT such turns, one every MS milliseconds, as a
//                                            wheel turned at a steady speed reports
//   restart                                  the board restarts (F0 00 01 5A 7F F7)
//   junk [COUNT]                             COUNT bytes (3) that start no message
//   hex XX XX...                             raw bytes in one write
//   sleep MS
//   expect XX XX...                          the host's next bytes are these
//   expect-file PATH                         ... those of a hex file (relative to the script)
//   expect-led NAME VALUE                    the LED model reaches VALUE (name as in the log,
//                                            "play A")
//   wait-text FILE TEXT...                   FILE holds TEXT (the rest of the line, its words
//                                            one blank apart), such as a line of the program's
//                                            log; the board is played meanwhile
// Every expect and wait-text waits at most the timeout (5000 ms). With --control, after the
// script, the same commands come one line at a time from the named pipe FIFO as a test writes
// them, so that it can look at the program between two presses; each is answered on standard
// output with "panelsim: done N" (N counts the pipe's lines), "panelsim: failed N" or
// "panelsim: bad line N", and "quit" ends the run. Exit status: 0 when every expect held and
// the program ended with 0; 1 with a line on a failed expect or a failed program; 2 for a bad
// command line or script.
#include "panel_names.h"
#include "ptypeer/pty_peer.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

const Clock::time_point kStart = Clock::now();

double seconds(Clock::time_point at = Clock::now()) {
    return std::chrono::duration<double>(at - kStart).count();
}

std::string hex(const Bytes &bytes, std::size_t limit = 64) {
    std::string out;
    char two[4];
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        if (!out.empty()) out += ' ';
        out += two;
    }
    if (bytes.size() > limit) out += " ...";
    return out;
}

std::optional<int> number(const std::string &text, int base = 10) {
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, base);
    if (text.empty() || *end != '\0' || errno != 0 || value < -100000 || value > 100000) return std::nullopt;
    return static_cast<int>(value);
}

// Hex pairs separated by white space; '#' starts a comment.
std::optional<Bytes> parseHex(std::istream &in) {
    Bytes out;
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            const std::optional<int> value = number(word, 16);
            if (word.size() != 2 || !value) return std::nullopt;
            out.push_back(static_cast<std::uint8_t>(*value));
        }
    }
    return out;
}

// Returns: whether the file holds the text (false while it cannot be read).
bool fileHolds(const std::string &path, const std::string &text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return content.find(text) != std::string::npos;
}

// A control's report: 0 to 255, the status byte's low bit the value's top bit.
Bytes controlReport(std::uint8_t control, int value) {
    return {static_cast<std::uint8_t>(value < 128 ? 0xB0 : 0xB1), control,
            static_cast<std::uint8_t>(value & 0x7F)};
}

const panelsim::Named *findButton(const std::string &name) {
    for (const auto &b : panelsim::kButtons)
        if (b.name == name) return &b;
    return nullptr;
}

const panelsim::Control *findControl(const std::string &name) {
    for (const auto &c : panelsim::kControls)
        if (c.name == name) return &c;
    return nullptr;
}

std::string ledName(std::uint8_t note) {
    for (const auto &l : panelsim::kLeds)
        if (l.number == note) return std::string(l.name);
    return "note " + std::to_string(note);
}

struct Options {
    std::string script;
    std::string control;
    bool split_identity = false;
    std::array<std::uint8_t, 4> version{0x01, 0x02, 0x03, 0x04};
    std::chrono::milliseconds timeout{5000};
    std::vector<char *> program;
};

class Board {
  public:
    explicit Board(const Options &options) : options_(options) {
        for (const auto &c : panelsim::kControls) controls_[c.number] = c.start;
        leds_.fill(-1);
    }

    orvtest::PtyPeer &peer() { return peer_; }

    // Sends bytes as the board, with a log line unless what is empty; the time it logs (taken
    // just before the write) in *stamped when given.
    bool send(const Bytes &bytes, const std::string &what, Clock::time_point *stamped = nullptr) {
        const Clock::time_point now = Clock::now();
        if (stamped != nullptr) *stamped = now;
        if (!what.empty()) std::printf("%9.3f board: %s  %s\n", seconds(now), hex(bytes).c_str(), what.c_str());
        return peer_.send(bytes);
    }

    // Handles what the host sends for at most wait; returns after the first message or the wait.
    void serve(std::chrono::milliseconds wait) {
        Bytes message;
        if (!peer_.next_message(&message, wait)) return;
        handle(message);
        while (peer_.next_message(&message, 0ms)) handle(message);
    }

    // The host's bytes not yet matched by an expect.
    Bytes &stream() { return stream_; }
    int led(std::uint8_t note) const { return leds_[note]; }
    std::uint8_t control(std::uint8_t number) const { return controls_[number]; }
    void set_control(std::uint8_t number, std::uint8_t value) { controls_[number] = value; }

  private:
    void handle(const Bytes &m) {
        stream_.insert(stream_.end(), m.begin(), m.end());
        std::printf("%9.3f host:  %s  %s\n", seconds(), hex(m).c_str(), meaning(m).c_str());
        if (m == Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}) answerIdentity();
        if (m == Bytes{0x90, 0x00, 0x00}) report();
        if (m.size() == 3 && m[0] == 0x90 && m[1] != 0) leds_[m[1]] = m[2];
        if (m.size() == 3 && m[0] == 0xB0 && (m[1] == 0x30 || m[1] == 0x31)) meters_[m[1] - 0x30] = m[2];
    }

    std::string meaning(const Bytes &m) const {
        if (m.size() == 6 && m[0] == 0xF0 && m[1] == 0x7E) return "identity request";
        if (m.size() != 3) return m[0] == 0xF0 ? "system exclusive" : "not a message";
        if (m[0] == 0x90 && m[1] == 0) {
            if (m[2] == 0x00) return "report the controls";
            if (m[2] == 0x5A) return "host going down";
            return "note 0 value " + std::to_string(m[2]);
        }
        if (m[0] == 0x90) {
            const std::string name = ledName(m[1]);
            if (m[1] == 50 || m[1] == 51 || m[1] == 56) return "LED " + name + " class " + std::to_string(m[2]);
            switch (m[2]) {
            case 0x00: return "LED " + name + " off";
            case 0x01: return "LED " + name + " on";
            case 0x56: return "LED " + name + " blinking";
            case 0x66: return "LED " + name + " reloop ready";
            default: return "LED " + name + " value " + std::to_string(m[2]);
            }
        }
        if (m[0] == 0xB0 && (m[1] == 0x30 || m[1] == 0x31))
            return std::string("meter ") + (m[1] == 0x30 ? "A " : "B ") + std::to_string(m[2]);
        return "unknown";
    }

    void answerIdentity() {
        Bytes reply{0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x01, 0x5A, 0x2C, 0x01, 0x00, 0x01};
        reply.insert(reply.end(), options_.version.begin(), options_.version.end());
        reply.push_back(0xF7);
        if (!options_.split_identity) {
            send(reply, "identity reply");
            return;
        }
        send(Bytes(reply.begin(), reply.begin() + 9), "identity reply, first part");
        std::this_thread::sleep_for(300ms);
        send(Bytes(reply.begin() + 9, reply.end()), "identity reply, second part");
    }

    void report() {
        Bytes bytes;
        for (const auto &c : panelsim::kControls) {
            if (c.relative) continue;
            const Bytes one = controlReport(c.number, controls_[c.number]);
            bytes.insert(bytes.end(), one.begin(), one.end());
        }
        send(bytes, "control report");
    }

    const Options &options_;
    orvtest::PtyPeer peer_;
    Bytes stream_;
    std::array<int, 128> leds_{};
    std::array<int, 2> meters_{};
    std::array<std::uint8_t, 128> controls_{};
};

class Run {
  public:
    Run(const Options &options, Board &board) : options_(options), board_(board) {}

    void start_program() {
        if (options_.program.empty()) return;
        setenv("DECKHOST_PANEL_TTY", board_.peer().slave_path().c_str(), 1);
        std::fflush(stdout);
        child_ = fork();
        if (child_ == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execvp(options_.program[0], options_.program.data());
            std::fprintf(stderr, "panelsim: cannot run %s: %s\n", options_.program[0], std::strerror(errno));
            _exit(127);
        }
        if (child_ < 0) std::fprintf(stderr, "panelsim: cannot start %s\n", options_.program[0]);
    }

    // Serves the host for the wait; notices the program's end.
    void serve(std::chrono::milliseconds wait) {
        board_.serve(std::min(wait, std::chrono::milliseconds(50)));
        reap();
    }

    // Serves the host until the time.
    void serveUntil(Clock::time_point until) {
        while (Clock::now() < until)
            serve(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
    }

    // Calls send(k) for each k below count, each at its deadline k x ms after the first went out
    // (the time send returns), serving the host in between: a late wake-up delays that one
    // alone, and the pace the host counts stays the one asked for.
    void paced(int count, int ms, const auto &send) {
        Clock::time_point first{};
        for (int k = 0; k < count; ++k) {
            if (k > 0) serveUntil(first + std::chrono::milliseconds(k * ms));
            const Clock::time_point sent = send(k);
            if (k == 0) first = sent;
        }
    }

    // Returns: 0 once the program has ended (1 when it failed or had to be stopped).
    int finish(std::chrono::milliseconds limit) {
        const Clock::time_point deadline = Clock::now() + limit;
        while (child_ > 0 && Clock::now() < deadline) serve(50ms);
        if (child_ > 0) {
            std::printf("panelsim: the program did not end; stopping it\n");
            kill(child_, SIGTERM);
            waitpid(child_, nullptr, 0);
            child_ = -1;
            return 1;
        }
        // What it wrote last.
        board_.serve(100ms);
        return status_ == 0 ? 0 : 1;
    }

    bool running() const { return child_ > 0; }

    bool waitUntil(const auto &done) {
        const Clock::time_point deadline = Clock::now() + options_.timeout;
        while (!done()) {
            if (Clock::now() >= deadline) return false;
            serve(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        }
        return true;
    }

    // Returns: 0, 1 for a failed expect, 2 for a bad line.
    int line(const std::vector<std::string> &w, const std::string &folder) {
        const std::string &cmd = w[0];
        if ((cmd == "press" || cmd == "release" || cmd == "click") && w.size() == 2) {
            const panelsim::Named *b = findButton(w[1]);
            if (b == nullptr) return 2;
            if (cmd != "release") board_.send({0x90, b->number, 0x7F}, "press " + w[1]);
            if (cmd != "press") board_.send({0x80, b->number, 0x00}, "release " + w[1]);
            return 0;
        }
        if ((cmd == "move" || cmd == "turn") && w.size() == 3) {
            const panelsim::Control *c = findControl(w[1]);
            const std::optional<int> v = number(w[2]);
            if (c == nullptr || !v || c->relative != (cmd == "turn")) return 2;
            if (cmd == "move" ? (*v < 0 || *v > 255) : (*v < -63 || *v > 63)) return 2;
            const int value = cmd == "move" ? *v : 64 + *v;
            if (cmd == "move") board_.set_control(c->number, static_cast<std::uint8_t>(value));
            board_.send(controlReport(c->number, value), cmd + " " + w[1] + " " + w[2]);
            return 0;
        }
        if (cmd == "click" && w.size() == 4) {
            const panelsim::Named *b = findButton(w[1]);
            const std::optional<int> count = number(w[2]);
            const std::optional<int> ms = number(w[3]);
            if (b == nullptr || !count || *count < 1 || *count > 100 || !ms || *ms < 1 || *ms > 10000) return 2;
            paced(*count, *ms, [&](int) {
                Clock::time_point pressed;
                board_.send({0x90, b->number, 0x7F}, "press " + w[1], &pressed);
                board_.send({0x80, b->number, 0x00}, "release " + w[1]);
                return pressed;
            });
            return 0;
        }
        if (cmd == "spin" && w.size() == 5) {
            const panelsim::Control *c = findControl(w[1]);
            const std::optional<int> steps = number(w[2]);
            const std::optional<int> count = number(w[3]);
            const std::optional<int> ms = number(w[4]);
            if (c == nullptr || !c->relative || !steps || *steps < -63 || *steps > 63 || !count ||
                *count < 1 || *count > 10000 || !ms || *ms < 1 || *ms > 1000)
                return 2;
            const Bytes report = controlReport(c->number, 64 + *steps);
            paced(*count, *ms, [&](int k) {
                Clock::time_point sent;
                board_.send(report, k == 0 ? "spin " + w[1] + " " + w[2] + " x" + w[3] : "", &sent);
                return sent;
            });
            return 0;
        }
        if (cmd == "restart" && w.size() == 1) {
            board_.send({0xF0, 0x00, 0x01, 0x5A, 0x7F, 0xF7}, "restart");
            return 0;
        }
        if (cmd == "junk" && w.size() <= 2) {
            const std::optional<int> count = w.size() == 2 ? number(w[1]) : 3;
            if (!count || *count < 1 || *count > 4096) return 2;
            constexpr std::array<std::uint8_t, 3> kJunk{0xFF, 0x12, 0xF7};
            Bytes bytes;
            for (int i = 0; i < *count; ++i) bytes.push_back(kJunk[static_cast<std::size_t>(i) % kJunk.size()]);
            board_.send(bytes, "junk");
            return 0;
        }
        if (cmd == "hex" && w.size() >= 2) {
            std::string text;
            for (std::size_t i = 1; i < w.size(); ++i) text += w[i] + " ";
            std::istringstream in(text);
            const std::optional<Bytes> bytes = parseHex(in);
            if (!bytes) return 2;
            board_.send(*bytes, "raw bytes");
            return 0;
        }
        if (cmd == "sleep" && w.size() == 2) {
            const std::optional<int> ms = number(w[1]);
            if (!ms || *ms < 0) return 2;
            serveUntil(Clock::now() + std::chrono::milliseconds(*ms));
            return 0;
        }
        if ((cmd == "expect" && w.size() >= 2) || (cmd == "expect-file" && w.size() == 2)) {
            std::optional<Bytes> want;
            if (cmd == "expect") {
                std::string text;
                for (std::size_t i = 1; i < w.size(); ++i) text += w[i] + " ";
                std::istringstream in(text);
                want = parseHex(in);
            } else {
                std::ifstream in(w[1].starts_with("/") ? w[1] : folder + w[1]);
                if (in) want = parseHex(in);
            }
            if (!want || want->empty()) return 2;
            Bytes &got = board_.stream();
            waitUntil([&] { return got.size() >= want->size(); });
            const Bytes head(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(std::min(got.size(), want->size())));
            if (head != *want) {
                std::printf("panelsim: expect failed\n-want %s\n+got  %s\n", hex(*want, 256).c_str(),
                            hex(head, 256).c_str());
                return 1;
            }
            got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(want->size()));
            return 0;
        }
        if (cmd == "wait-text" && w.size() >= 3) {
            std::string text = w[2];
            for (std::size_t i = 3; i < w.size(); ++i) text += " " + w[i];
            const std::string path = w[1].starts_with("/") ? w[1] : folder + w[1];
            if (!waitUntil([&] { return fileHolds(path, text); })) {
                std::printf("panelsim: wait failed\n-want %s in %s\n", text.c_str(), path.c_str());
                return 1;
            }
            return 0;
        }
        if (cmd == "expect-led" && w.size() >= 3) {
            // The LED's name may be several words ("play A"); the value is the last word.
            std::string name = w[1];
            for (std::size_t i = 2; i + 1 < w.size(); ++i) name += " " + w[i];
            std::optional<std::uint8_t> note;
            for (const auto &l : panelsim::kLeds)
                if (l.name == name) note = l.number;
            const std::optional<int> value = number(w.back());
            if (!note || !value) return 2;
            if (!waitUntil([&] { return board_.led(*note) == *value; })) {
                std::printf("panelsim: expect failed\n-want LED %s %d\n+got  LED %s %d\n", name.c_str(),
                            *value, name.c_str(), board_.led(*note));
                return 1;
            }
            return 0;
        }
        return 2;
    }

  private:
    void reap() {
        if (child_ <= 0) return;
        int status = 0;
        if (waitpid(child_, &status, WNOHANG) != child_) return;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::printf("%9.3f program ended with %d\n", seconds(), status_);
        child_ = -1;
    }

    const Options &options_;
    Board &board_;
    pid_t child_ = -1;
    int status_ = 0;
};

int usage() {
    std::fprintf(stderr, "usage: panelsim [--script FILE] [--control FIFO] [--split-identity] [--version HEX8] "
                         "[--timeout MS] [-- PROGRAM ARGS...]\n");
    return 2;
}

volatile std::sig_atomic_t stopped = 0;

std::vector<std::string> wordsOf(const std::string &text) {
    std::istringstream words(text.substr(0, text.find('#')));
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    return w;
}

// Plays the board and runs the commands that come through the named pipe at path until "quit",
// a signal or the end of the program it started. Returns: the exit status.
int controlLoop(Run &run, const std::string &path, bool program) {
    // Read and write: the pipe never reads as ended while no test has it open for writing.
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "panelsim: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return 2;
    }
    std::signal(SIGINT, [](int) { stopped = 1; });
    std::signal(SIGTERM, [](int) { stopped = 1; });
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    constexpr std::size_t kLongestLine = 4096;
    std::string pending;
    int n = 0;
    while (!stopped && (!program || run.running())) {
        run.serve(50ms);
        char buffer[512];
        ssize_t got = 0;
        while ((got = read(fd, buffer, sizeof buffer)) > 0) pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::vector<std::string> w = wordsOf(pending.substr(0, end));
            pending.erase(0, end + 1);
            if (w.empty()) continue;
            ++n;
            if (w[0] == "quit" && w.size() == 1) {
                std::printf("panelsim: done %d\n", n);
                close(fd);
                return program ? run.finish(std::chrono::milliseconds(30000)) : 0;
            }
            const int rc = run.line(w, folder);
            std::printf("panelsim: %s %d\n", rc == 0 ? "done" : rc == 1 ? "failed" : "bad line", n);
        }
        if (pending.size() > kLongestLine) pending.clear();
    }
    close(fd);
    return program ? run.finish(std::chrono::milliseconds(0)) : 0;
}

} // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGPIPE, SIG_IGN);
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--split-identity") {
            options.split_identity = true;
        } else if (arg == "--script" && i + 1 < argc) {
            options.script = argv[++i];
        } else if (arg == "--control" && i + 1 < argc) {
            options.control = argv[++i];
        } else if (arg == "--timeout" && i + 1 < argc) {
            const std::optional<int> ms = number(argv[++i]);
            if (!ms || *ms <= 0) return usage();
            options.timeout = std::chrono::milliseconds(*ms);
        } else if (arg == "--version" && i + 1 < argc) {
            const std::string text = argv[++i];
            if (text.size() != 8) return usage();
            for (std::size_t k = 0; k < 4; ++k) {
                const std::optional<int> byte = number(text.substr(2 * k, 2), 16);
                if (!byte || *byte > 0x7F) return usage();
                options.version[k] = static_cast<std::uint8_t>(*byte);
            }
        } else {
            return usage();
        }
    }
    for (; i < argc; ++i) options.program.push_back(argv[i]);
    options.program.push_back(nullptr);
    if (options.program.size() == 1) options.program.clear();

    std::vector<std::vector<std::string>> script;
    std::vector<int> numbers;
    std::string folder;
    if (!options.script.empty()) {
        std::ifstream in(options.script);
        if (!in) {
            std::fprintf(stderr, "panelsim: cannot read %s\n", options.script.c_str());
            return 2;
        }
        const std::size_t slash = options.script.rfind('/');
        folder = slash == std::string::npos ? "" : options.script.substr(0, slash + 1);
        std::string text;
        for (int n = 1; std::getline(in, text); ++n) {
            const std::vector<std::string> w = wordsOf(text);
            if (w.empty()) continue;
            script.push_back(w);
            numbers.push_back(n);
        }
    }

    Board board(options);
    if (!board.peer().ok()) {
        std::fprintf(stderr, "panelsim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("panelsim: panel line %s\n", board.peer().slave_path().c_str());
    Run run(options, board);
    run.start_program();
    for (std::size_t k = 0; k < script.size(); ++k) {
        const int rc = run.line(script[k], folder);
        if (rc == 2) std::printf("panelsim: %s:%d: bad line\n", options.script.c_str(), numbers[k]);
        if (rc == 1) std::printf("panelsim: %s:%d: failed\n", options.script.c_str(), numbers[k]);
        if (rc != 0) {
            run.finish(std::chrono::milliseconds(0));
            return rc;
        }
    }
    if (!options.control.empty()) return controlLoop(run, options.control, !options.program.empty());
    if (options.program.empty() && options.script.empty()) {
        // Interactive: play the board until interrupted.
        std::signal(SIGINT, [](int) { stopped = 1; });
        std::signal(SIGTERM, [](int) { stopped = 1; });
        while (!stopped) run.serve(100ms);
        return 0;
    }
    return run.finish(options.program.empty() ? std::chrono::milliseconds(0) : std::chrono::milliseconds(30000));
}
