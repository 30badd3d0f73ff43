// Case scripts. Set-up commands come before "run"; every other command needs padbridge started.
//   sys_cfg TEXT            a line of the system configuration (the first replaces the default)
//   without control_config | label_text | tool NAME     (NAME: a stand-in tool)
//   ps_prints TEXT          the ps stand-in prints TEXT
//   run [ARG...]            starts padbridge with these arguments
//   started [S]             the start-up drew the labels and the serial thread owns the line,
//                           within S seconds (20 unless given)
//   exits STATUS            padbridge ends within 20 s with STATUS
//   stop                    ends padbridge by its pid
//   panel_send HEX...       the panel board sends these bytes; computer_send likewise
//   panel_expect MS HEX...  the panel gets this message within MS, others skipped; computer_expect
//   mark                    notes the time for the *_between commands
//   panel_expect_between MIN MAX HEX...   the message comes MIN..MAX ms after the mark
//   tool_between MIN MAX LINE             a stand-in tool logs LINE MIN..MAX ms after the mark
//   wait MS                 lets time pass (to give a wrong reaction the chance to show)
//   hang_up panel|computer  that far end closes its pseudo-terminal; nothing is at the path
//   restore panel|computer  a new pseudo-terminal stands at the device's path
//   panel_drain MS          drops what the panel gets until it is quiet for MS
//   panel_quiet MS          the panel gets nothing for MS
//   startup_panel MSG | MSG ...    the start-up's panel messages (traffic LED aside) begin so
//   startup_panel_count N HEX...   ... and hold this message N times
//   release_after_deckhost_killed  90 00 05 came after killall deckhost ran
//   tools_equal FILE | tools_empty | tools_lack WORD     the stand-in tools' log
//   tool_count N LINE       the log holds LINE N times
// A LINE is a tool's name and its arguments, a quoted one for an argument with spaces; it is
// matched as the stand-ins log it (stub_tool.sh: each argument in square brackets).
//   console_starts TOKEN... | console_is TOKEN... | console_empty
//   fb_is labelled | wide | empty
//   stdout_has TEXT | stdout_starts TEXT | stderr_has TEXT | stderr_starts TEXT
//   stdout_count N TEXT     standard output holds TEXT N times
// In the outputs and the tool log the tree's root is written as ROOT.
// A TOKEN is two hex digits (a byte) or a "quoted text"; a TEXT is quoted; in quotes \n, \t,
// \\, \" and \xHH stand for their bytes.
#include "case_script.h"

#include <memory>
#include <optional>

namespace pbrig {
namespace {

struct ScriptError {
    std::string what;
};

// Splits a line into words; a quoted word keeps its spaces and has its escapes applied, and
// is marked by a leading '\0' so a quoted "90" is not taken for a byte.
std::vector<std::string> words(const std::string &line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        if (line[i] != '"') {
            const size_t end = line.find_first_of(" \t", i);
            out.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
            i = end == std::string::npos ? line.size() : end;
            continue;
        }
        std::string text(1, '\0');
        for (++i;; ++i) {
            if (i >= line.size()) throw ScriptError{"unterminated quote"};
            const char c = line[i];
            if (c == '"') {
                ++i;
                break;
            }
            if (c != '\\') {
                text += c;
                continue;
            }
            if (++i >= line.size()) throw ScriptError{"escape at the end of the line"};
            switch (line[i]) {
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case 'x':
                if (i + 2 >= line.size()) throw ScriptError{"short \\x escape"};
                text += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                i += 2;
                break;
            default: text += line[i]; break;
            }
        }
        out.push_back(text);
    }
    return out;
}

bool isQuoted(const std::string &w) { return !w.empty() && w[0] == '\0'; }

uint8_t byteOf(const std::string &w) {
    if (w.size() != 2 || !std::isxdigit(static_cast<unsigned char>(w[0])) || !std::isxdigit(static_cast<unsigned char>(w[1])))
        throw ScriptError{"not a byte: " + w};
    return static_cast<uint8_t>(std::stoi(w, nullptr, 16));
}

// Bytes and texts from words[from..].
std::string tokens(const std::vector<std::string> &w, size_t from) {
    std::string out;
    for (size_t i = from; i < w.size(); ++i) out += isQuoted(w[i]) ? w[i].substr(1) : std::string(1, static_cast<char>(byteOf(w[i])));
    return out;
}

Bytes bytesOf(const std::vector<std::string> &w, size_t from) {
    const std::string s = tokens(w, from);
    return {s.begin(), s.end()};
}

std::string textOf(const std::vector<std::string> &w, size_t at) {
    if (at >= w.size() || !isQuoted(w[at])) throw ScriptError{"a quoted text is wanted"};
    return w[at].substr(1);
}

long numberOf(const std::vector<std::string> &w, size_t at) {
    if (at >= w.size()) throw ScriptError{"a number is wanted"};
    size_t used = 0;
    const long n = std::stol(w[at], &used);
    if (used != w[at].size()) throw ScriptError{"not a number: " + w[at]};
    return n;
}

std::string printable(const std::string &s) {
    std::string out;
    for (const char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += c;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(c));
            out += buf;
        }
    }
    return out;
}

// A tool's log line from words[from..]: the name, then each argument as the stand-ins log it.
std::string toolLine(const std::vector<std::string> &w, size_t from) {
    if (from >= w.size()) throw ScriptError{"a tool's line is wanted"};
    std::string line = isQuoted(w[from]) ? w[from].substr(1) : w[from];
    for (size_t i = from + 1; i < w.size(); ++i) line += loggedArg(isQuoted(w[i]) ? w[i].substr(1) : w[i]);
    return line;
}

Peer peerOf(const std::vector<std::string> &w) {
    const std::string what = w.size() > 1 ? w[1] : "";
    if (what == "panel") return Peer::panel;
    if (what == "computer") return Peer::computer;
    throw ScriptError{"panel or computer, not " + what};
}

long msSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

class Player {
  public:
    explicit Player(const Options &opt) : opt_(opt) {}

    void play(const std::vector<std::string> &w) {
        const std::string &cmd = w[0];
        if (cmd == "sys_cfg") {
            if (rig_) throw ScriptError{"sys_cfg after run"};
            if (!customCfg_) setup_.sys_cfg.clear();
            customCfg_ = true;
            setup_.sys_cfg += textOf(w, 1) + "\n";
        } else if (cmd == "without") {
            if (rig_) throw ScriptError{"without after run"};
            const std::string what = w.size() > 1 ? w[1] : "";
            if (what == "control_config") setup_.control_config = false;
            else if (what == "label_text") setup_.label_text = false;
            else if (what == "tool" && w.size() > 2) setup_.missing_tools.push_back(w[2]);
            else throw ScriptError{"without what: " + what};
        } else if (cmd == "ps_prints") {
            if (rig_) throw ScriptError{"ps_prints after run"};
            setup_.ps_output = textOf(w, 1);
        } else if (cmd == "run") {
            if (rig_) throw ScriptError{"run twice"};
            rig_ = std::make_unique<Rig>(opt_, setup_);
            if (!rig_->ok()) throw ScriptError{"the rig could not be set up"};
            rig_->start({w.begin() + 1, w.end()});
        } else {
            playRunning(w);
        }
    }

  private:
    Rig &rig() {
        if (!rig_) throw ScriptError{"padbridge is not running: run first"};
        return *rig_;
    }

    // The start-up's panel messages: those seen until the serial thread asked for the report,
    // then the rest until the panel is quiet for 300 ms.
    const std::vector<Bytes> &startupPanel() {
        if (!startupPanel_) {
            startupPanel_ = rig().startup_panel;
            for (auto &m : panelMessages(rig(), 300ms)) startupPanel_->push_back(std::move(m));
        }
        return *startupPanel_;
    }

    void playRunning(const std::vector<std::string> &w) {
        const std::string &cmd = w[0];
        Rig &r = rig();
        if (cmd == "started") {
            check(r.waitStarted(std::chrono::seconds(w.size() > 1 ? numberOf(w, 1) : 20)), "start-up finished");
        } else if (cmd == "exits") {
            const long want = numberOf(w, 1);
            const int status = r.wait(20s);
            check(status == want, "ends with status " + std::to_string(want) + ", got " + std::to_string(status));
        } else if (cmd == "stop") {
            r.stop();
        } else if (cmd == "panel_send" || cmd == "computer_send") {
            (cmd == "panel_send" ? r.panel() : r.computer()).send(bytesOf(w, 1));
        } else if (cmd == "panel_expect" || cmd == "computer_expect") {
            const Bytes want = bytesOf(w, 2);
            check(Rig::expectMessage(cmd == "panel_expect" ? r.panel() : r.computer(), want, std::chrono::milliseconds(numberOf(w, 1))),
                  (cmd == "panel_expect" ? "panel gets " : "computer gets ") + hex(want));
        } else if (cmd == "mark") {
            mark_ = Clock::now();
        } else if (cmd == "panel_expect_between") {
            const long lo = numberOf(w, 1), hi = numberOf(w, 2);
            const Bytes want = bytesOf(w, 3);
            const long left = std::max(0L, hi + 1500 - msSince(mark_));
            const bool got = Rig::expectMessage(r.panel(), want, std::chrono::milliseconds(left));
            const long after = msSince(mark_);
            check(got, "panel gets " + hex(want));
            check(!got || (after >= lo && after <= hi), hex(want) + "after " + std::to_string(after) + " ms");
        } else if (cmd == "tool_between") {
            const long lo = numberOf(w, 1), hi = numberOf(w, 2);
            const std::string line = toolLine(w, 3);
            long seen = -1;
            while (msSince(mark_) <= hi + 1000) {
                if (r.toolLog().find(line + "\n") != std::string::npos) {
                    seen = msSince(mark_);
                    break;
                }
                std::this_thread::sleep_for(2ms);
            }
            check(seen >= 0, line + " runs");
            check(seen < 0 || (seen >= lo && seen <= hi), line + " after " + std::to_string(seen) + " ms");
        } else if (cmd == "hang_up") {
            r.hangUp(peerOf(w));
        } else if (cmd == "restore") {
            check(r.restore(peerOf(w)), std::string("a new ") + Rig::name(peerOf(w)) + " pseudo-terminal");
        } else if (cmd == "wait") {
            std::this_thread::sleep_for(std::chrono::milliseconds(numberOf(w, 1)));
        } else if (cmd == "panel_drain") {
            panelMessages(r, std::chrono::milliseconds(numberOf(w, 1)));
        } else if (cmd == "panel_quiet") {
            Bytes msg;
            check(!r.panel().next_message(&msg, std::chrono::milliseconds(numberOf(w, 1))), "panel untouched, got " + hex(msg));
        } else if (cmd == "startup_panel") {
            const auto &got = startupPanel();
            std::vector<Bytes> want(1);
            for (size_t i = 1; i < w.size(); ++i) {
                if (w[i] == "|") want.emplace_back();
                else want.back().push_back(byteOf(w[i]));
            }
            std::string seen;
            for (const auto &m : got) seen += hex(m) + "| ";
            check(got.size() >= want.size() && std::equal(want.begin(), want.end(), got.begin()),
                  "start-up panel messages begin as the script says: " + seen);
        } else if (cmd == "startup_panel_count") {
            const auto &got = startupPanel();
            const Bytes want = bytesOf(w, 2);
            std::string seen;
            for (const auto &m : got) seen += hex(m) + "| ";
            check(std::count(got.begin(), got.end(), want) == numberOf(w, 1),
                  hex(want) + "at start-up " + w[1] + " times: " + seen);
        } else if (cmd == "release_after_deckhost_killed") {
            check(r.release_after_deckhost_killed == true, "90 00 05 came after killall deckhost");
        } else if (cmd == "tool_count") {
            const long want = numberOf(w, 1);
            const std::string line = toolLine(w, 2);
            const std::string log = r.toolLog();
            long got = 0;
            for (size_t p = 0; (p = log.find(line + "\n", p)) != std::string::npos; p += line.size())
                if (p == 0 || log[p - 1] == '\n') ++got;
            check(got == want, line + " runs " + std::to_string(want) + " times, got " + std::to_string(got) + ":\n" + log);
        } else if (cmd == "tools_equal") {
            const std::string want = readFile(fs::path(opt_.expect) / w.at(1));
            check(r.toolLog() == want, "tool log:\n" + r.toolLog());
        } else if (cmd == "tools_empty") {
            check(r.toolLog().empty(), "no tool runs:\n" + r.toolLog());
        } else if (cmd == "tools_lack") {
            check(r.toolLog().find(w.at(1)) == std::string::npos, "no " + w.at(1) + " in the tool log:\n" + r.toolLog());
        } else if (cmd == "console_starts" || cmd == "console_is" || cmd == "console_empty") {
            const std::string want = tokens(w, 1), got = r.file("console");
            const bool ok = cmd == "console_starts" ? got.compare(0, want.size(), want) == 0 : got == want;
            check(ok, cmd + ": the console holds " + printable(got));
        } else if (cmd == "fb_is") {
            const std::string what = w.size() > 1 ? w[1] : "";
            std::string want;
            if (what == "labelled") want = rgb565(0, 255, 0);
            else if (what == "wide") want = rgb565(0, 0, 255);
            else if (what != "empty") throw ScriptError{"fb_is what: " + what};
            check(r.file("fb0") == want, "framebuffer holds the " + what + " picture");
        } else if (cmd == "stdout_has" || cmd == "stdout_starts" || cmd == "stderr_has" || cmd == "stderr_starts") {
            const std::string got = r.output(cmd.rfind("stdout", 0) == 0 ? "stdout" : "stderr");
            const std::string want = textOf(w, 1);
            const bool ok = cmd.ends_with("_has") ? got.find(want) != std::string::npos : got.rfind(want, 0) == 0;
            check(ok, cmd + " \"" + printable(want) + "\": got \"" + printable(got) + "\"");
        } else if (cmd == "stdout_count") {
            const long want = numberOf(w, 1);
            const std::string text = textOf(w, 2), got = r.output("stdout");
            if (text.empty()) throw ScriptError{"stdout_count of an empty text"};
            long n = 0;
            for (size_t p = got.find(text); p != std::string::npos; p = got.find(text, p + text.size())) ++n;
            check(n == want, "stdout holds \"" + printable(text) + "\" " + std::to_string(want) + " times, got " +
                                 std::to_string(n) + ": \"" + printable(got) + "\"");
        } else {
            throw ScriptError{"unknown command " + cmd};
        }
    }

    const Options &opt_;
    Setup setup_;
    bool customCfg_ = false;
    std::unique_ptr<Rig> rig_;
    std::optional<std::vector<Bytes>> startupPanel_;
    Clock::time_point mark_ = Clock::now();
};

} // namespace

int runCaseScript(const Options &opt, const fs::path &path) {
    std::ifstream in(path);
    if (!in) {
        std::printf("pbrig: cannot read %s\n", path.c_str());
        return 2;
    }
    Player player(opt);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        try {
            const auto w = words(line);
            if (w.empty() || (!isQuoted(w[0]) && w[0][0] == '#')) continue;
            const int before = failures;
            player.play(w);
            if (failures != before) std::printf("  at %s:%d: %s\n", path.filename().c_str(), number, line.c_str());
        } catch (const ScriptError &e) {
            std::printf("pbrig: %s:%d: %s\n", path.filename().c_str(), number, e.what.c_str());
            return 2;
        } catch (const std::exception &e) {
            std::printf("pbrig: %s:%d: %s\n", path.filename().c_str(), number, e.what());
            return 2;
        }
    }
    return 0;
}

} // namespace pbrig
