// bus_trace: runs the player between the fake engine and the recorder and plays a script of
// messages against them, printing every message on the bus as a trace line.
//   bus_trace [--controls] --script FILE [NAME=VALUE ...]
//   bus_trace --expand FILE [NAME=VALUE ...]
// The parameters are those of script.h; --expand prints a file (an expected trace) as they make
// it, without its comment lines.
// With --controls the control module runs too, its panel line on DECKHOST_PANEL_TTY (panelsim
// plays the board there); it starts once the player has announced itself.
// Exit status: 0 when every expect line was seen, 1 when one was not, 2 for a bad command line
// or script.
#include "harness/fake_engine.h"
#include "dek/dek.h"
#include "harness/recorder.h"
#include "neighbours/neighbours.h"
#include "ply/ply.h"
#include "script.h"
#include "sys/dispatch/dispatch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kExpectMs = 5000;

// Waits until the line is recorded at or after *cursor; moves the cursor past it.
bool expectLine(const std::string &line, std::size_t *cursor) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExpectMs);
    do {
        const auto lines = recorder_lines();
        for (std::size_t i = *cursor; i < lines.size(); ++i) {
            if (lines[i] == line) {
                *cursor = i + 1;
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Prints a failure where both the trace's reader and the log see it.
void fail(const std::string &text) {
    std::printf("bus_trace: %s\n", text.c_str());
    std::fprintf(stderr, "bus_trace: %s\n", text.c_str());
}

std::string describe(const long long n[8]) {
    return "cue=" + std::to_string(n[1]) + " t1=" + std::to_string(n[2]) + " t2=" + std::to_string(n[3]) +
           " t3=" + std::to_string(n[4]) + " gain=" + std::to_string(n[5]) + " writes=" + std::to_string(n[6]);
}

// Waits until the library holds what the line gives for its song.
bool storedAsExpected(const script_line &s) {
    const u32 song = static_cast<u32>(s.n[0]);
    long long seen[8] = {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExpectMs);
    do {
        const fake_song_cursors c = fake_library_cursors(song);
        seen[0] = song;
        for (int i = 0; i < 4; ++i) seen[1 + i] = c.cursors[i];
        seen[5] = c.gain;
        seen[6] = c.writes;
        if (std::equal(seen, seen + 7, s.n)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    fail("stored " + std::to_string(song) + " {" + describe(seen) + "}, expected {" + describe(s.n) + "}");
    return false;
}

// Waits until the library holds a tapped tempo within 10 BPM of the line's and its type for the
// song (taps come from a board in real time: on a loaded host a tap read some tens of ms late
// moves the tempo by a few BPM; the arithmetic itself is checked on the test clock).
bool tappedAsExpected(const script_line &s) {
    const u32 song = static_cast<u32>(s.n[0]);
    float bpm = 0;
    int type = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExpectMs);
    do {
        bpm = fake_library_tapped_bpm(song);
        type = fake_library_tapped_type(song);
        if (std::fabs(bpm - static_cast<float>(s.n[1])) <= 10.0f && type == s.n[2]) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    fail("tapped " + std::to_string(song) + " " + std::to_string(bpm) + " type " + std::to_string(type) +
         ", expected " + std::to_string(s.n[1]) + " type " + std::to_string(s.n[2]));
    return false;
}

bool controls = false;

bool shutdownPlayer(std::size_t *cursor) {
    msg stop{};
    msg_stuff_sysex(&stop, mShutdownCmd, 0);
    q_put(nullptr, &stop, Q_PRIORITY, Q_WAIT_FOREVER);
    ply_destroy();
    // Both modules end on the one command, in either order.
    std::size_t controls_cursor = *cursor;
    const bool player_ended = expectLine("mModuleDeath 4", cursor);
    if (!controls) return player_ended;
    const bool controls_ended = expectLine("mModuleDeath 1", &controls_cursor);
    dek_destroy();
    *cursor = std::max(*cursor, controls_cursor);
    return player_ended && controls_ended;
}

int run(const std::vector<script_line> &script) {
    dispatch_init();
    recorder_start(true, stdout);
    fake_engine_start();
    ply_init();
    std::size_t cursor = 0;
    // The player asks for its two settings right after announcing itself; a script starts once
    // it has, so that its first lines never mix with them.
    int status = expectLine("mModuleInit 4", &cursor) && expectLine("mSettingGetAutoCue 0 {value=0}", &cursor) ? 0 : 1;
    if (status == 0 && controls) dek_init();
    bool running = true;
    for (const script_line &s : script) {
        if (status != 0) break;
        switch (s.op) {
        case script_op::Post: q_put(nullptr, &s.message, Q_PRIORITY, Q_WAIT_FOREVER); break;
        case script_op::Sleep: std::this_thread::sleep_for(std::chrono::milliseconds(s.a)); break;
        case script_op::Expect:
            if (!expectLine(s.text, &cursor)) {
                fail("not seen: " + s.text);
                status = 1;
            }
            break;
        case script_op::Policy: fake_engine_set_policy(s.command, s.policy); break;
        case script_op::Rbox: db_append_rbox_entry(s.a); break;
        case script_op::Setting: fake_library_set_setting(s.a, s.b); break;
        case script_op::Cursors:
            fake_library_store_cursors(static_cast<u32>(s.n[0]), static_cast<u32>(s.n[1]), static_cast<u32>(s.n[2]),
                                       static_cast<u32>(s.n[3]), static_cast<u32>(s.n[4]), static_cast<u32>(s.n[5]),
                                       static_cast<u32>(s.n[6]));
            break;
        case script_op::Stored:
            if (!storedAsExpected(s)) status = 1;
            break;
        case script_op::Sync:
            fake_sound_set_sync(static_cast<DeckCode>(s.n[0]), static_cast<frac_t>(s.n[1]), s.n[2] != 0);
            break;
        case script_op::Position:
            fake_sound_set_position(static_cast<DeckCode>(s.n[0]), static_cast<int>(s.n[1]),
                                    static_cast<s32>(s.n[2]), static_cast<s32>(s.n[3]));
            break;
        case script_op::Tapped:
            if (!tappedAsExpected(s)) status = 1;
            break;
        case script_op::Shutdown:
            if (running && !shutdownPlayer(&cursor)) status = 1;
            running = false;
            break;
        case script_op::None: break;
        }
    }
    if (running && !shutdownPlayer(&cursor) && status == 0) status = 1;
    fake_engine_stop();
    recorder_stop();
    dispatch_destroy();
    return status;
}

struct FileLine {
    int number;
    std::string text;
};

bool isComment(const std::string &line) {
    const auto first = line.find_first_not_of(" \t");
    return first != std::string::npos && line[first] == '#';
}

// Reads the file's lines as the parameters make them, without the lines that do not count.
bool readExpanded(const char *path, const script_params &params, std::vector<FileLine> *lines) {
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "bus_trace: cannot open %s\n", path);
        return false;
    }
    std::string line, text, error;
    for (int number = 1; std::getline(file, line); ++number) {
        bool kept = true;
        if (!script_expand(line, params, &text, &kept, &error)) {
            std::fprintf(stderr, "bus_trace: %s:%d: %s\n", path, number, error.c_str());
            return false;
        }
        if (kept) lines->push_back({number, text});
    }
    return true;
}

void usage() {
    std::fprintf(stderr, "usage: bus_trace [--controls] --script FILE [NAME=VALUE ...]\n"
                         "       bus_trace --expand FILE [NAME=VALUE ...]\n");
}

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--controls") == 0) {
        controls = true;
        first = 2;
    }
    const bool expand = argc > first && std::strcmp(argv[first], "--expand") == 0;
    if (argc < first + 2 || (!expand && std::strcmp(argv[first], "--script") != 0) || (expand && controls)) {
        usage();
        return 2;
    }
    script_params params;
    for (int i = first + 2; i < argc; ++i) {
        if (!script_param(argv[i], &params)) {
            usage();
            return 2;
        }
    }
    const char *path = argv[first + 1];
    std::vector<FileLine> lines;
    if (!readExpanded(path, params, &lines)) return 2;
    if (expand) {
        for (const FileLine &line : lines)
            if (!isComment(line.text)) std::printf("%s\n", line.text.c_str());
        return 0;
    }
    std::vector<script_line> script;
    std::string error;
    for (const FileLine &line : lines) {
        script_line parsed;
        if (!script_parse(line.text, &parsed, &error)) {
            std::fprintf(stderr, "bus_trace: %s:%d: %s\n", path, line.number, error.c_str());
            return 2;
        }
        if (parsed.op != script_op::None) script.push_back(parsed);
    }
    return run(script);
}
