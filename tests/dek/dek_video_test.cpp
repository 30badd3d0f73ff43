// The video thread against the fake player: the file it picks, the player's command line, the
// commands it passes and the player's end in every way it can come. The controls thread's demo
// sequence runs at the end.
#include "dek_rig.h"

#include "dek/dek_video.h"
#include "dek/dek_video_player.h"

#include <cerrno>
#include <csignal>
#include <sys/stat.h>

namespace {

using namespace dekrig;

constexpr const char *kPlayerArgs =
    "args mplayer -vo x11 -display :0 -ao alsa:device=route2 -slave -quiet -framedrop -autosync 5 ";

std::atomic<s64> fakeNow{0};
s64 fakeClock() {
    return fakeNow.load();
}

class DekVideo : public testing::Test {
  protected:
    void SetUp() override {
        files_.writeFile("app/resources/video/default.avi", "default");
        files_.writeFile("app/resources/video/countdown.avi", "countdown");
        files_.writeFile("app/chosen.avi", "chosen");
        recorder_start(false);
    }
    void TearDown() override {
        dek_video_join();
        recorder_stop();
        dek_video_set_clock(nullptr);
    }

    void linkChosen() {
        std::filesystem::create_symlink(files_.file("app/chosen.avi"), files_.file("app/video_link.slink"));
    }
    std::string app(const std::string &name) const { return files_.file("app/" + name); }

    // The player's log lines that start with prefix, once there are at least count of them.
    std::vector<std::string> awaitLines(const std::string &prefix, std::size_t count = 1) {
        std::vector<std::string> lines;
        eventually([&] { return (lines = files_.playerLines(prefix)).size() >= count; });
        return lines;
    }
    std::size_t playerCount(const std::string &prefix) const { return files_.playerLines(prefix).size(); }

    // The pid of the player from its first log line.
    pid_t playerPid() {
        const std::vector<std::string> lines = awaitLines("pid ");
        return lines.empty() ? -1 : static_cast<pid_t>(std::stol(lines[0].substr(4)));
    }
    static bool gone(pid_t pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }

    // Every command before it has reached the player when its pause arrives.
    void pauseSync() {
        const std::size_t before = playerCount("cmd pause");
        dek_video_pause();
        ASSERT_FALSE(awaitLines("cmd pause", before + 1).size() < before + 1);
    }

    bool finished(int result) { return seen("mVideoFinished " + std::to_string(result)); }

    Files files_;
};

struct ChoiceCase {
    const char *name;
    int demo;
    bool link;
    const char *file; // under the application folder
    bool idle;
};

class DekVideoChoice : public DekVideo, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(DekVideoChoice, StartsThePlayerOnTheRightFile) {
    const ChoiceCase &c = GetParam();
    if (c.link) linkChosen();
    dek_video_start(c.demo);
    const std::vector<std::string> args = awaitLines("args ");
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0], kPlayerArgs + std::string(c.idle ? "-idle " : "") + app(c.file));
    dek_video_quit();
    EXPECT_TRUE(finished(0));
}

INSTANTIATE_TEST_SUITE_P(Cases, DekVideoChoice,
                         testing::Values(ChoiceCase{"Chosen", 0, true, "video_link.slink", false},
                                         ChoiceCase{"ChosenMissing", 0, false, "resources/video/default.avi", false},
                                         ChoiceCase{"Countdown", 2, true, "resources/video/countdown.avi", false},
                                         ChoiceCase{"DemoLoop", 1, true, "video_link.slink", true},
                                         ChoiceCase{"DemoLoopDefault", 1, false, "resources/video/default.avi", true}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(DekVideo, AMissingDefaultFileEndsWithItsErrorAndNoPlayer) {
    std::filesystem::remove(app("resources/video/default.avi"));
    dek_video_start(0);
    EXPECT_TRUE(finished(ENOENT));
    EXPECT_EQ(playerCount("args "), 0u);
}

// The controls thread starts the next playback while the last one's end report waits for room
// in its full queue: the start joins that thread, which must give up the report, not wait on
// the queue the joiner would have to empty.
TEST_F(DekVideo, StartingWhileTheLastEndReportFindsTheControlsQueueFullDoesNotHang) {
    static constexpr u16 kFinished[] = {mVideoFinished};
    msgq *controls = q_create("/dek_full_q", Q_TYPE_POLLABLE, 4);
    q_register(controls, kFinished, 1);
    msg filler{};
    msg_stuff_sysex(&filler, mVUpdate, 0);
    while (q_put_checked(controls, &filler, Q_PRIORITY, 0)) {
    }
    d.input_q = controls;
    std::filesystem::remove(app("resources/video/default.avi"));
    dek_video_start(0);
    // Every other receiver has it: the thread is at the controls queue.
    ASSERT_TRUE(finished(ENOENT));
    std::atomic<bool> started{false};
    std::thread starter([&started] {
        dek_video_start(0);
        started.store(true);
    });
    const bool returned = eventually([&started] { return started.load(); });
    // Unblocks a hung start, so the test can end.
    for (msg m{}; !started.load() && q_get(controls, &m, nullptr, 100) >= 0;) {
    }
    starter.join();
    EXPECT_TRUE(returned);
    // The second playback ran and reported its end to the others too.
    EXPECT_TRUE(eventually([] { return count("mVideoFinished " + std::to_string(ENOENT)) >= 2; }));
    dek_video_join();
    d.input_q = nullptr;
    q_unregister(controls, kFinished, 1);
    q_destroy(controls);
}

TEST_F(DekVideo, OnePlaybackAtATime) {
    linkChosen();
    dek_video_start(1);
    dek_video_start(1);
    dek_video_start(0);
    awaitLines("args ");
    dek_video_quit();
    ASSERT_TRUE(finished(0));
    EXPECT_EQ(playerCount("args "), 1u);
    // Once it has ended the next one starts.
    recorder_clear();
    dek_video_start(0);
    EXPECT_EQ(awaitLines("args ", 2).size(), 2u);
    EXPECT_TRUE(finished(0));
}

TEST_F(DekVideo, SeeksCloserThan200MsApartAreDropped) {
    setenv("FAKEPLAYER_LENGTH_MS", "600000", 1);
    linkChosen();
    dek_video_set_clock(fakeClock);
    dek_video_start(1);
    awaitLines("start ");
    const s64 base = 1000000000000;
    struct Step {
        s64 at;
        void (*command)();
    };
    const Step steps[] = {{0, dek_video_ff}, {150, dek_video_ff}, {250, dek_video_ff},
                          {300, dek_video_rew}, {460, dek_video_rew}, {520, dek_video_rew}};
    for (const Step &step : steps) {
        fakeNow.store(base + step.at);
        step.command();
        ASSERT_NO_FATAL_FAILURE(pauseSync());
    }
    EXPECT_EQ(playerCount("cmd seek 1"), 2u);
    EXPECT_EQ(playerCount("cmd seek -1"), 1u);
    dek_video_quit();
    EXPECT_TRUE(finished(0));
}

TEST_F(DekVideo, ARestartRightAfterASeekIsWrittenAndDoesNotMoveTheSeekTime) {
    setenv("FAKEPLAYER_LENGTH_MS", "600000", 1);
    linkChosen();
    dek_video_set_clock(fakeClock);
    dek_video_start(1);
    awaitLines("start ");
    const s64 base = 2000000000000;
    fakeNow.store(base);
    dek_video_ff();
    ASSERT_NO_FATAL_FAILURE(pauseSync());
    fakeNow.store(base + 100);
    dek_video_restart();
    ASSERT_NO_FATAL_FAILURE(pauseSync());
    fakeNow.store(base + 210);
    dek_video_ff();
    ASSERT_NO_FATAL_FAILURE(pauseSync());
    // The quiet periods' volume lines come at any time; the restart's own follows its seek.
    const std::vector<std::string> cmds = files_.playerLines("cmd ");
    std::vector<std::string> got;
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        if (cmds[i].rfind("cmd volume", 0) == 0) continue;
        got.push_back(cmds[i]);
        if (cmds[i] == "cmd seek 0 1") got.push_back(i + 1 < cmds.size() ? cmds[i + 1] : "");
    }
    const std::vector<std::string> want = {"cmd seek 1", "cmd pause",  "cmd seek 0 1", "cmd volume 100 1",
                                           "cmd pause",  "cmd seek 1", "cmd pause"};
    EXPECT_EQ(got, want);
    dek_video_quit();
    EXPECT_TRUE(finished(0));
}

TEST_F(DekVideo, TheDemoLoopLoadsAgainAtEachEndAndPlaysItsRepeatsMuted) {
    setenv("FAKEPLAYER_LENGTH_MS", "3000", 1);
    linkChosen();
    dek_video_start(1);
    ASSERT_EQ(awaitLines("cmd loadfile ").size(), 1u);
    std::vector<std::string> cmds;
    ASSERT_TRUE(eventually([&] {
        cmds = files_.playerLines("cmd ");
        int muted = 0;
        bool after = false;
        for (const std::string &line : cmds) {
            after = after || line.rfind("cmd loadfile ", 0) == 0;
            muted += after && line == "cmd volume 0 1";
        }
        return muted >= 3;
    }));
    dek_video_quit();
    ASSERT_TRUE(finished(0));
    // The first playback at full volume, then the reload and three muted quiet periods.
    cmds = files_.playerLines("cmd ");
    std::vector<std::string> got;
    for (const std::string &line : cmds) {
        if (line.rfind("cmd loadfile ", 0) == 0 && got.size() > 2) break;
        got.push_back(line);
    }
    const std::vector<std::string> want = {"cmd volume 100 1", "cmd loadfile " + app("video_link.slink"),
                                           "cmd volume 0 1", "cmd volume 0 1", "cmd volume 0 1"};
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5), want);
}

// The ways a playback ends: the player's end, a quit it obeys, one it ignores, a crash, and the
// shutdown command. No player outlives its playback.
struct EndCase {
    const char *name;
    const char *mode;   // FAKEPLAYER_MODE
    const char *length; // FAKEPLAYER_LENGTH_MS
    int how;            // 0 nothing, 1 quit, 2 mShutdownCmd
    bool quit_written;
    int at_least_ms; // the end comes no sooner than this after the quit
};

class DekVideoEnd : public DekVideo, public testing::WithParamInterface<EndCase> {};

TEST_P(DekVideoEnd, ReportsTheEndAndLeavesNoPlayer) {
    const EndCase &c = GetParam();
    setenv("FAKEPLAYER_MODE", c.mode, 1);
    setenv("FAKEPLAYER_LENGTH_MS", c.length, 1);
    linkChosen();
    dek_video_start(0);
    const pid_t pid = playerPid();
    ASSERT_GT(pid, 0);
    awaitLines(std::string(c.mode) == "crash" ? "crash" : "start ");
    const auto asked = std::chrono::steady_clock::now();
    if (c.how == 1) dek_video_quit();
    if (c.how == 2) post(mShutdownCmd, 0);
    ASSERT_TRUE(finished(0));
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(took, std::chrono::milliseconds(c.at_least_ms));
    EXPECT_EQ(playerCount("cmd quit"), c.quit_written ? 1u : 0u);
    EXPECT_EQ(video_demo.load(), 0);
    EXPECT_TRUE(gone(pid));
}

INSTANTIATE_TEST_SUITE_P(Cases, DekVideoEnd,
                         testing::Values(EndCase{"VideoEnds", "", "200", 0, false, 0},
                                         EndCase{"Quit", "", "600000", 1, true, 0},
                                         EndCase{"QuitIgnored", "ignore-quit", "600000", 1, true, 900},
                                         EndCase{"Shutdown", "", "600000", 2, true, 0},
                                         EndCase{"Crash", "crash", "600000", 0, false, 0}),
                         [](const auto &p) { return std::string(p.param.name); });

// A second quit moves the forced end: it comes a second after the last quit, not the first.
TEST_F(DekVideo, ASecondQuitMovesTheForcedEnd) {
    setenv("FAKEPLAYER_MODE", "ignore-quit", 1);
    setenv("FAKEPLAYER_LENGTH_MS", "600000", 1);
    linkChosen();
    dek_video_start(0);
    const pid_t pid = playerPid();
    awaitLines("start ");
    dek_video_quit();
    ASSERT_EQ(awaitLines("cmd quit").size(), 1u);
    std::this_thread::sleep_for(200ms);
    const auto second = std::chrono::steady_clock::now();
    dek_video_quit();
    ASSERT_TRUE(finished(0));
    EXPECT_GE(std::chrono::steady_clock::now() - second, 900ms);
    EXPECT_EQ(playerCount("cmd quit"), 2u);
    EXPECT_TRUE(gone(pid));
}

// A player that no longer reads its commands (its end of the command pipe is closed) ends the
// playback at the next command, without waiting for a quit's deadline.
TEST_F(DekVideo, APlayerThatClosedItsCommandPipeEndsThePlaybackAtTheNextCommand) {
    setenv("FAKEPLAYER_MODE", "close-input", 1);
    setenv("FAKEPLAYER_LENGTH_MS", "600000", 1);
    linkChosen();
    dek_video_start(0);
    const pid_t pid = playerPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(awaitLines("input closed").size(), 1u);
    dek_video_pause();
    const bool ended = finished(0);
    // A thread that went on would never end: the quit's forced end lets the test finish.
    if (!ended) dek_video_quit();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(finished(0));
    EXPECT_EQ(playerCount("cmd "), 0u);
    EXPECT_TRUE(gone(pid));
}

TEST_F(DekVideo, CommandsWaitInThePipeForAPlayerThatStartsLate) {
    setenv("FAKEPLAYER_MODE", "late", 1);
    setenv("FAKEPLAYER_LENGTH_MS", "600000", 1);
    linkChosen();
    dek_video_start(0);
    // The thread's queue is there once the player runs; the player reads nothing for a while.
    ASSERT_GT(playerPid(), 0);
    dek_video_pause();
    EXPECT_EQ(awaitLines("cmd pause").size(), 1u);
    EXPECT_LT(files_.playerLog().find("start "), files_.playerLog().find("cmd pause"));
    dek_video_quit();
    EXPECT_TRUE(finished(0));
}

TEST_F(DekVideo, WhatStandsAtThePipesPathsIsReplacedWithoutFollowingLinks) {
    files_.writeFile("fifo/mp_in", "a file");
    files_.writeFile("target", "kept");
    std::filesystem::create_symlink(files_.file("target"), files_.file("fifo/mp_out"));
    linkChosen();
    dek_video_start(0);
    EXPECT_TRUE(finished(0));
    for (const std::string &pipe : {dek_video_cmd_pipe(), dek_video_out_pipe()}) {
        struct stat st{};
        ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << pipe;
    }
    EXPECT_EQ(readText(files_.file("target")), "kept");
    EXPECT_EQ(playerCount("args "), 1u);
}

// The demo sequence through the controls thread: the countdown after the setting, then the
// demo loop on the chosen video, the panel locked throughout.
class DekDemo : public DekVideo {
  protected:
    void SetUp() override {
        DekVideo::SetUp();
        recorder_stop();
        ASSERT_NO_FATAL_FAILURE(rig_.start());
    }
    void TearDown() override {
        rig_.stop();
        dek_video_join();
        recorder_start(false);
        DekVideo::TearDown();
    }
    ControlsRig rig_{files_};
};

// Without the link the demo loop plays the default video and says so.
struct DemoCase {
    const char *name;
    bool link;
    const char *loop_file; // under the application folder
};

class DekDemoSequence : public DekDemo, public testing::WithParamInterface<DemoCase> {};

TEST_P(DekDemoSequence, CountdownThenTheDemoLoop) {
    const DemoCase &c = GetParam();
    if (c.link) linkChosen();
    testing::internal::CaptureStdout();
    postValue(mSettingConfirmDemoScreen, 0, 1);
    const bool asked = seen("mVideoSoundReq 0");
    EXPECT_TRUE(dek_get_lock());
    if (asked) post(mVideoSoundConfirm, 0);
    const std::vector<std::string> args = awaitLines("args ", 2);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(asked);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], kPlayerArgs + app("resources/video/countdown.avi"));
    EXPECT_EQ(args[1], kPlayerArgs + std::string("-idle ") + app(c.loop_file));
    const bool saidDefault = printed.find("VID: Selected file missing, playing default.\n") != std::string::npos;
    EXPECT_EQ(saidDefault, !c.link) << printed;
    EXPECT_EQ(recorder_count("mVideoSoundRelease "), 0);
    EXPECT_TRUE(dek_get_lock());
    dek_video_quit();
    EXPECT_TRUE(seen("mVideoSoundRelease 0"));
    EXPECT_TRUE(eventually([] { return !dek_get_lock(); }));
}

INSTANTIATE_TEST_SUITE_P(Cases, DekDemoSequence,
                         testing::Values(DemoCase{"ChosenVideo", true, "video_link.slink"},
                                         DemoCase{"DefaultVideo", false, "resources/video/default.avi"}),
                         [](const auto &p) { return std::string(p.param.name); });

// Once a demo video has ended, 2400 ticks (two minutes) without panel input start it again;
// a panel byte starts the count anew. Ticks the thread posts itself only bring the restart
// sooner, so the "not yet" check keeps a margin of a thousand ticks.
struct RestartCase {
    const char *name;
    int ticks_before_byte; // ticks posted before a panel byte, 0 for no byte
};

class DekDemoRestart : public DekDemo, public testing::WithParamInterface<RestartCase> {};

TEST_P(DekDemoRestart, TheDemoVideoStartsAgainAfter2400QuietTicks) {
    const RestartCase &c = GetParam();
    linkChosen();
    postValue(mSettingConfirmDemoScreen, 0, 1);
    ASSERT_TRUE(seen("mVideoSoundReq 0"));
    post(mVideoSoundConfirm, 0);
    ASSERT_EQ(awaitLines("args ", 2).size(), 2u);
    dek_video_quit();
    ASSERT_TRUE(seen("mVideoSoundRelease 0"));
    ASSERT_TRUE(eventually([] { return !dek_get_lock(); }));
    recorder_clear();
    if (c.ticks_before_byte > 0) {
        ASSERT_NO_FATAL_FAILURE(rig_.ticksWithRoom(c.ticks_before_byte));
        // The board restarts: the repaint that answers it shows that the thread has read it.
        ASSERT_TRUE(rig_.board().send(hex("F0 00 01 5A 7F F7")));
        Bytes got;
        while (rig_.nextLedMessage(&got) && got != hex("90 12 00")) {
        }
        ASSERT_EQ(got, hex("90 12 00"));
    }
    ASSERT_NO_FATAL_FAILURE(rig_.ticksWithRoom(1400));
    ASSERT_NO_FATAL_FAILURE(rig_.syncTicks());
    EXPECT_EQ(count("mPlayMovieConfirm 0"), 0);
    EXPECT_FALSE(dek_get_lock());
    ASSERT_NO_FATAL_FAILURE(rig_.ticksWithRoom(1000));
    ASSERT_TRUE(seen("mVideoSoundReq 0"));
    EXPECT_EQ(count("mPlayMovieConfirm 0"), 1);
    EXPECT_TRUE(dek_get_lock());
    // The sound granted, the demo loop plays the chosen video again.
    post(mVideoSoundConfirm, 0);
    const std::vector<std::string> args = awaitLines("args ", 3);
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[2], kPlayerArgs + std::string("-idle ") + app("video_link.slink"));
    dek_video_quit();
    EXPECT_TRUE(seen("mVideoSoundRelease 0"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DekDemoRestart,
                         testing::Values(RestartCase{"Quiet", 0}, RestartCase{"AfterAPanelByte", 2000}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(DekDemo, SwitchedOffDuringTheCountdownItAsksForNoSound) {
    postValue(mSettingConfirmDemoScreen, 0, 1);
    postValue(mSettingConfirmDemoScreen, 0, 0);
    rig_.ledsUntilMarker();
    EXPECT_FALSE(dek_get_lock());
    // Past the countdown's second no request has come.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(recorder_count("mVideoSoundReq "), 0);
    EXPECT_EQ(playerCount("args "), 0u);
}

// The setting switched off while a video of the demo plays: the video is not stopped, and once
// it has ended the demo is over: no demo loop follows the countdown, and no restart comes after
// 2400 quiet ticks (the "none" check keeps a margin of a thousand ticks). A quit stands in for
// the video's end, so that the setting always reaches the thread while the video still plays.
struct DemoOffCase {
    const char *name;
    bool loop; // the demo loop plays, else the countdown
};

class DekDemoOff : public DekDemo, public testing::WithParamInterface<DemoOffCase> {};

TEST_P(DekDemoOff, TheVideoPlaysOnAndNothingStartsAgain) {
    const DemoOffCase &c = GetParam();
    setenv("FAKEPLAYER_LENGTH_MS", "600000", 1);
    linkChosen();
    postValue(mSettingConfirmDemoScreen, 0, 1);
    ASSERT_TRUE(seen("mVideoSoundReq 0"));
    post(mVideoSoundConfirm, 0);
    std::size_t players = 1;
    if (c.loop) {
        // The countdown ends; the demo loop starts.
        ASSERT_EQ(awaitLines("start ").size(), 1u);
        dek_video_quit();
        players = 2;
    }
    ASSERT_EQ(awaitLines("start ", players).size(), players);
    postValue(mSettingConfirmDemoScreen, 0, 0);
    rig_.ledsUntilMarker();
    EXPECT_TRUE(dek_get_lock());
    EXPECT_EQ(playerCount("cmd quit"), c.loop ? 1u : 0u);
    EXPECT_EQ(recorder_count("mVideoSoundRelease "), 0);
    // The video ends.
    dek_video_quit();
    ASSERT_TRUE(seen("mVideoSoundRelease 0"));
    EXPECT_TRUE(eventually([] { return !dek_get_lock(); }));
    recorder_clear();
    ASSERT_NO_FATAL_FAILURE(rig_.ticksWithRoom(3400));
    ASSERT_NO_FATAL_FAILURE(rig_.syncTicks());
    EXPECT_EQ(count("mPlayMovieConfirm 0"), 0);
    EXPECT_EQ(recorder_count("mVideoSoundReq "), 0);
    EXPECT_FALSE(dek_get_lock());
    EXPECT_EQ(playerCount("args "), players);
}

INSTANTIATE_TEST_SUITE_P(Cases, DekDemoOff,
                         testing::Values(DemoOffCase{"DuringTheCountdown", false},
                                         DemoOffCase{"DuringTheDemoLoop", true}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(DekDemo, AVideoThatFailsEndsTheDemo) {
    std::filesystem::remove(app("resources/video/countdown.avi"));
    postValue(mSettingConfirmDemoScreen, 0, 1);
    ASSERT_TRUE(seen("mVideoSoundReq 0"));
    post(mVideoSoundConfirm, 0);
    EXPECT_TRUE(seen("mVideoSoundRelease 0"));
    EXPECT_TRUE(eventually([] { return !dek_get_lock(); }));
    EXPECT_EQ(playerCount("args "), 0u);
}

} // namespace
