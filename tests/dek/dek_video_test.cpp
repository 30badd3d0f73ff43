// The video thread against the fake player: the file it picks and hands over open, the player's
// command line, the commands it passes and the player's end in every way it can come; what a
// stranger's drive plants at the chosen video's path. The controls thread's demo sequence runs
// at the end.
#include "dek_rig.h"

#include "dek/dek_video.h"
#include "dek/dek_video_player.h"
#include "orvsys/driveopen.h"
#include "support/plants.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <tuple>

namespace {

using namespace dekrig;

constexpr const char *kPlayerArgs =
    "args mplayer -vo x11 -display :0 -ao alsa:device=route2 -slave -quiet -framedrop -autosync 5 ";
// The player is handed the opened file, never a path of the drive.
constexpr const char *kHanded = "/proc/self/fd/3";

std::atomic<s64> fakeNow{0};
s64 fakeClock() {
    return fakeNow.load();
}

class DekVideo : public testing::Test {
  protected:
    void SetUp() override {
        files_.writeFile("app/resources/video/default.avi", "default");
        files_.writeFile("app/resources/video/countdown.avi", "countdown");
        std::filesystem::create_directories(files_.file("drive"));
        files_.writeFile("drive/chosen.avi", "chosen");
        // The chosen video lies on a drive in use, as the library registers it.
        orv_drive_roots_add(files_.file("drive").c_str());
        recorder_start(false);
    }
    void TearDown() override {
        dek_video_join();
        recorder_stop();
        dek_video_set_clock(nullptr);
        orv_drive_roots_remove(files_.file("drive").c_str());
    }

    // The link the library leaves when the user chooses a video: to a path on the drive.
    void linkChosen(const std::string &name = "drive/chosen.avi") {
        std::filesystem::create_symlink(files_.file(name), files_.file("app/video_link.slink"));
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
    const char *content; // of the file the player is handed
    bool idle;
};

class DekVideoChoice : public DekVideo, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(DekVideoChoice, StartsThePlayerOnTheRightFile) {
    const ChoiceCase &c = GetParam();
    if (c.link) linkChosen();
    dek_video_start(c.demo);
    const std::vector<std::string> args = awaitLines("args ");
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0], kPlayerArgs + std::string(c.idle ? "-idle " : "") + kHanded);
    EXPECT_EQ(awaitLines("read "), std::vector<std::string>{"read " + std::string(c.content)});
    dek_video_quit();
    EXPECT_TRUE(finished(0));
}

INSTANTIATE_TEST_SUITE_P(Cases, DekVideoChoice,
                         testing::Values(ChoiceCase{"Chosen", 0, true, "chosen", false},
                                         ChoiceCase{"ChosenMissing", 0, false, "default", false},
                                         ChoiceCase{"Countdown", 2, true, "countdown", false},
                                         ChoiceCase{"DemoLoop", 1, true, "chosen", true},
                                         ChoiceCase{"DemoLoopDefault", 1, false, "default", true}),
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
    const std::vector<std::string> want = {"cmd volume 100 1", "cmd loadfile " + std::string(kHanded),
                                           "cmd volume 0 1", "cmd volume 0 1", "cmd volume 0 1"};
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5), want);
    // Each playback of the loop reads the file handed at the start.
    EXPECT_EQ(files_.playerLines("read "), (std::vector<std::string>(2, "read chosen")));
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

// What a stranger's drive (or another drive plugged in at the same place) holds where the saved
// link points: nothing is waited on, nothing off the drive is opened or read (its access time
// stays two days back), the player plays the default video, handed over open, and the refusal
// names the file. Both kinds of playback that open the link: the Video Player's choice and the
// demo loop.
struct PlantCase {
    const char *name;
    const char *linked; // what the saved link names, below the scratch folder
    const char *plant;  // "fifo", "node", "link" (to the file off the drive), "folder" (drive/sub
                        // linked to the folder off the drive), "" (the link names the file off the
                        // drive itself)
    const char *why;    // the refusal's words, "" for none
};

void PrintTo(const PlantCase &c, std::ostream *os) {
    *os << c.name;
}

class DekVideoPlant : public DekVideo, public testing::WithParamInterface<std::tuple<PlantCase, int>> {};

TEST_P(DekVideoPlant, PlaysTheDefaultAndLeavesWhatIsPlantedAlone) {
    const auto &[c, demo] = GetParam();
    namespace fs = std::filesystem;
    fs::create_directories(files_.file("outside"));
    files_.writeFile("outside/secret.avi", "secret");
    ASSERT_TRUE(orvtest::readsMoveAccessTimes(files_.file("outside")));
    const std::string planted = files_.file(c.linked);
    const std::string plant = c.plant;
    if (plant == "fifo") ASSERT_EQ(mkfifo(planted.c_str(), 0644), 0);
    if (plant == "link") fs::create_symlink(files_.file("outside/secret.avi"), planted);
    if (plant == "folder") fs::create_symlink(files_.file("outside"), files_.file("drive/sub"));
    if (plant == "node") {
        // A device that reads as nothing at all: the player would get it in place of a video.
        if (mknod(planted.c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0) GTEST_SKIP() << "no device nodes here";
        const int probe = open(planted.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) GTEST_SKIP() << "device nodes do not open here (nodev)";
        close(probe);
    }
    orvtest::ageAccess(files_.file("outside/secret.avi"));
    linkChosen(c.linked);
    testing::internal::CaptureStdout();
    dek_video_start(demo);
    std::vector<std::string> read = awaitLines("read ");
    const bool waited = read.empty();
    // A thread that waits in an open of the pipe is let go, open by open, so that the test ends.
    for (int i = 0; read.empty() && plant == "fifo" && i < 100; ++i) {
        const int writer = open(planted.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) close(writer);
        std::this_thread::sleep_for(100ms);
        read = files_.playerLines("read ");
    }
    dek_video_quit();
    EXPECT_TRUE(finished(0));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(waited);
    EXPECT_EQ(read, std::vector<std::string>{"read default"});
    EXPECT_EQ(files_.playerLines("args ").size(), 1u);
    EXPECT_NE(printed.find("VID: Selected file missing, playing default.\n"), std::string::npos) << printed;
    if (*c.why != '\0')
        EXPECT_NE(printed.find(files_.file(c.linked) + " is refused: " + c.why), std::string::npos) << printed;
    EXPECT_TRUE(orvtest::unreadSinceAged(files_.file("outside/secret.avi")));
    EXPECT_EQ(readText(files_.file("outside/secret.avi")), "secret");
    struct stat st {};
    ASSERT_EQ(lstat(planted.c_str(), &st), 0);
    if (plant == "fifo") EXPECT_TRUE(S_ISFIFO(st.st_mode));
    if (plant == "node") EXPECT_TRUE(S_ISCHR(st.st_mode));
    if (plant == "link") EXPECT_TRUE(S_ISLNK(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DekVideoPlant,
    testing::Combine(testing::Values(PlantCase{"Fifo", "drive/planted.avi", "fifo", "it is no regular file"},
                                     PlantCase{"DeviceNode", "drive/planted.avi", "node", "it is no regular file"},
                                     PlantCase{"LinkOffTheDrive", "drive/planted.avi", "link", "it is a symbolic link"},
                                     PlantCase{"FolderLinkedOffTheDrive", "drive/sub/secret.avi", "folder", ""},
                                     PlantCase{"NotOnADriveInUse", "outside/secret.avi", "", ""}),
                     testing::Values(0, 1)),
    [](const auto &p) {
        return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) == 1 ? "DemoLoop" : "Chosen");
    });

// The chosen video's folder swapped, again and again, with a link off the drive while playbacks
// open it: each plays the video really on the drive or the default, never the file off the drive.
TEST_F(DekVideo, AFolderSwappedMidWalkNeverLeadsOffTheDrive) {
    namespace fs = std::filesystem;
    setenv("FAKEPLAYER_LENGTH_MS", "0", 1);
    fs::create_directories(files_.file("outside"));
    fs::create_directories(files_.file("drive/sub"));
    files_.writeFile("outside/chosen.avi", "secret");
    files_.writeFile("drive/sub/chosen.avi", "chosen");
    ASSERT_TRUE(orvtest::readsMoveAccessTimes(files_.file("outside")));
    orvtest::ageAccess(files_.file("outside/chosen.avi"));
    fs::create_symlink(files_.file("outside"), files_.file("drive/swap"));
    linkChosen("drive/sub/chosen.avi");
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        const std::string a = files_.file("drive/sub"), b = files_.file("drive/swap");
        while (!stop.load()) {
            if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) swaps.fetch_add(1);
        }
    });
    testing::internal::CaptureStdout();
    constexpr int kPlaybacks = 8;
    for (int n = 1; n <= kPlaybacks; ++n) {
        dek_video_start(0);
        if (!eventually([&] { return count("mVideoFinished 0") >= n; })) break;
    }
    stop.store(true);
    swapper.join();
    testing::internal::GetCapturedStdout();
    EXPECT_GT(swaps.load(), 0);
    const std::vector<std::string> read = files_.playerLines("read ");
    EXPECT_EQ(read.size(), static_cast<std::size_t>(kPlaybacks));
    for (const std::string &line : read) EXPECT_TRUE(line == "read chosen" || line == "read default") << line;
    EXPECT_TRUE(orvtest::unreadSinceAged(files_.file("outside/chosen.avi")));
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
    const char *loop_content; // of the file the demo loop's player is handed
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
    EXPECT_EQ(args[0], kPlayerArgs + std::string(kHanded));
    EXPECT_EQ(args[1], kPlayerArgs + std::string("-idle ") + kHanded);
    EXPECT_EQ(awaitLines("read ", 2), (std::vector<std::string>{"read countdown", "read " + std::string(c.loop_content)}));
    const bool saidDefault = printed.find("VID: Selected file missing, playing default.\n") != std::string::npos;
    EXPECT_EQ(saidDefault, !c.link) << printed;
    EXPECT_EQ(recorder_count("mVideoSoundRelease "), 0);
    EXPECT_TRUE(dek_get_lock());
    dek_video_quit();
    EXPECT_TRUE(seen("mVideoSoundRelease 0"));
    EXPECT_TRUE(eventually([] { return !dek_get_lock(); }));
}

INSTANTIATE_TEST_SUITE_P(Cases, DekDemoSequence,
                         testing::Values(DemoCase{"ChosenVideo", true, "chosen"},
                                         DemoCase{"DefaultVideo", false, "default"}),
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
    EXPECT_EQ(args[2], kPlayerArgs + std::string("-idle ") + kHanded);
    EXPECT_EQ(files_.playerLines("read ").back(), "read chosen");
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
