// The panel line end to end: panelsim plays the board on a pty, the probe is the host.
#include "support/runtool.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Result {
    int status;
    std::string output;
};

Result panelsim(const std::string &script, bool split_identity) {
    orvtest::TempDir dir;
    std::vector<std::string> argv{ORV_BINARY_DIR "/tools/panelsim", "--script",
                                  ORV_SOURCE_DIR "/tests/dek/scripts/" + script};
    if (split_identity) argv.push_back("--split-identity");
    argv.insert(argv.end(), {"--", ORV_BINARY_DIR "/tests/dek_panel_probe"});
    const std::string log = dir.file("log");
    Result run{orvtest::runTool(argv, log), ""};
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    run.output = text.str();
    return run;
}

TEST(DekPanel, ARestartedBoardGetsTheMirrorBack) {
    const Result run = panelsim("repaint.txt", false);
    EXPECT_EQ(run.status, 0) << run.output;
    // panelsim's log and the probe's lines share the output, so each is looked for alone.
    EXPECT_NE(run.output.find("probe: note_on 36 127\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("probe: note_off 36\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("WARNING COLDFIRE RESET"), std::string::npos) << run.output;
}

TEST(DekPanel, TheVersionCountsOnlyWhenTheIdentityReplyComesInOneRead) {
    const Result whole = panelsim("identity.txt", false);
    EXPECT_EQ(whole.status, 0) << whole.output;
    EXPECT_NE(whole.output.find("probe: version 01 02 03 04\n"), std::string::npos) << whole.output;
    // The control report that answers 90 00 00 reaches the host as controls.
    EXPECT_NE(whole.output.find("probe: control 65 128\n"), std::string::npos) << whole.output;
    const Result split = panelsim("identity.txt", true);
    EXPECT_EQ(split.status, 0) << split.output;
    EXPECT_NE(split.output.find("probe: version none\n"), std::string::npos) << split.output;
}

TEST(DekPanel, AFailedExpectEndsWithADiffLine) {
    orvtest::TempDir dir;
    const std::string script = dir.file("wrong.txt");
    std::ofstream(script) << "expect 90 00 00\n";
    const std::string log = dir.file("log");
    const int status = orvtest::runTool({ORV_BINARY_DIR "/tools/panelsim", "--script", script, "--timeout", "3000",
                                         "--", ORV_BINARY_DIR "/tests/dek_panel_probe"},
                                        log);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.str().find("-want 90 00 00\n+got  F0 7E 7F\n"), std::string::npos) << text.str();
}

// Returns: the time panelsim logged for the first message of the host with those bytes, or -1.
double hostTime(const std::string &log, const std::string &bytes) {
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find(" host:  " + bytes + "  ");
        if (at != std::string::npos) return std::stod(line.substr(0, at));
    }
    return -1;
}

TEST(DekPanel, TheControlModuleStartsAndEndsWithItsBytesAndSettingRequests) {
    orvtest::TempDir dir;
    setenv("DECKHOST_RT_SCHED", "0", 1);
    const std::string log = dir.file("log");
    const int status = orvtest::runTool({ORV_BINARY_DIR "/tools/panelsim", "--script",
                                         ORV_SOURCE_DIR "/tests/dek/scripts/controls_start.txt", "--",
                                         ORV_BINARY_DIR "/tools/bus_trace", "--controls", "--script",
                                         ORV_SOURCE_DIR "/tests/dek/scripts/controls_start.bus"},
                                        log);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(status, 0) << text.str();
    const double identity = hostTime(text.str(), "F0 7E 7F 06 01 F7");
    const double report = hostTime(text.str(), "90 00 00");
    ASSERT_GE(identity, 0) << text.str();
    ASSERT_GE(report, 0) << text.str();
    // panelsim stamps a message when it reads it, so only the order is certain; the 10 ms pause
    // between the two writes is not measured here (a loaded host reads late).
    EXPECT_GE(report, identity) << text.str();
}

// Returns: the times panelsim logged for the board's messages that mean what (" press tap_a").
std::vector<double> boardTimes(const std::string &log, const std::string &what) {
    std::vector<double> times;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find(" board: ");
        if (at != std::string::npos && line.ends_with("  " + what)) times.push_back(std::stod(line.substr(0, at)));
    }
    return times;
}

TEST(DekPanel, ClicksInATempoKeepTheirDeadlinesFromTheFirst) {
    const Result run = panelsim("tempo.txt", false);
    EXPECT_EQ(run.status, 0) << run.output;
    const std::vector<double> presses = boardTimes(run.output, "press tap_a");
    const std::vector<double> releases = boardTimes(run.output, "release tap_a");
    ASSERT_EQ(presses.size(), 4u) << run.output;
    ASSERT_EQ(releases.size(), 4u) << run.output;
    // Each click k at or after its deadline, k x 250 ms after the first (the log has whole
    // milliseconds); a loaded host may wake late, so only the early side is bounded.
    for (std::size_t k = 0; k < presses.size(); ++k) {
        EXPECT_GE(presses[k] - presses[0], 0.250 * static_cast<double>(k) - 0.0015) << "click " << k << "\n" << run.output;
        EXPECT_GE(releases[k], presses[k]) << run.output;
        if (k + 1 < presses.size()) {
            EXPECT_LE(releases[k], presses[k + 1]) << run.output;
        }
    }
    std::size_t ons = 0, offs = 0;
    for (std::size_t at = 0; (at = run.output.find("probe: note_on 42 127\n", at)) != std::string::npos; ++at) ++ons;
    for (std::size_t at = 0; (at = run.output.find("probe: note_off 42\n", at)) != std::string::npos; ++at) ++offs;
    EXPECT_EQ(ons, 4u) << run.output;
    EXPECT_EQ(offs, 4u) << run.output;
}

// Returns: whether the host wrote first and then, as its very next message, second.
bool hostWroteInTurn(const std::string &log, const std::string &first, const std::string &second) {
    std::istringstream in(log);
    bool previous = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find(" host:  ") == std::string::npos) continue;
        if (previous && line.find(" host:  " + second + "  ") != std::string::npos) return true;
        previous = line.find(" host:  " + first + "  ") != std::string::npos;
    }
    return false;
}

TEST(DekPanel, PitchLoopAndTapThroughTheBoard) {
    orvtest::TempDir dir;
    setenv("DECKHOST_RT_SCHED", "0", 1);
    const std::string log = dir.file("log");
    const int status = orvtest::runTool({ORV_BINARY_DIR "/tools/panelsim", "--script",
                                         ORV_SOURCE_DIR "/tests/dek/scripts/mapping.txt", "--timeout", "10000", "--",
                                         ORV_BINARY_DIR "/tools/bus_trace", "--controls", "--script",
                                         ORV_SOURCE_DIR "/tests/dek/scripts/mapping.bus"},
                                        log);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string out = text.str();
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(hostWroteInTurn(out, "90 12 01", "90 18 66")) << out;
    // The tempo goes out once, from the taps, as a tap's (type 0), 2 s after the last one.
    const std::size_t at = out.find("mBPMChange 0 {bpm=");
    ASSERT_NE(at, std::string::npos) << out;
    const double bpm = std::stod(out.substr(at + 18));
    // Real-time taps: a loaded host reads some late; the tap arithmetic is checked on the test clock.
    EXPECT_NEAR(bpm, 120.0, 10.0) << out;
    EXPECT_NE(out.find(" type=0}", at), std::string::npos) << out;
}

} // namespace
