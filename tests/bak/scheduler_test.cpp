// The scheduler's thread on a real library, with the system's MD5 tool and fake-trackscan as
// the analysis program, in an IPC namespace of its own ("/bak_analysis" is a system-wide name).
// Each test watches the scheduler's broadcasts on a queue of its own and drives it with the
// messages the other modules would send.
#include "bak/bak.h"
#include "bak/bak_timing.h"
#include "drive_env.h"
#include "neighbours/fake_player_tracks.h"
#include "platform/platform.h"
#include "support/runtool.h"
#include "sys/dispatch/dispatch.h"
#include "sys/dispatch/dispatch_timed.h"
#include "sys/msg/msg.h"
#include "sys/proc/sighand.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Every wait for the scheduler ends after this: long enough for any loaded machine (a CI run
// on two shared processors once left 30 s between two of its messages). A wait that is met
// returns at once, so only a failing case pays for it.
constexpr u32 kPatienceMs = 120000;

class SchedulerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        setenv("DECKHOST_TRACKSCAN", ORV_FAKE_TRACKSCAN, 1);
        unsetenv("DECKHOST_TOOL_DIR");
        setenv("FAKE_TRACKSCAN_CONTROL", dir.file("control").c_str(), 1);
        setenv("FAKE_TRACKSCAN_LOG", dir.file("runs").c_str(), 1);
        setenv("FAKE_TRACKSCAN_PID", dir.file("pid").c_str(), 1);
        sighand_init();
        dispatch_init();
    }
    void TearDown() override {
        sighand_destroy();
        dispatch_destroy();
    }
    orvtest::TempDir dir;
};
SchedulerEnvironment *const env =
    static_cast<SchedulerEnvironment *>(::testing::AddGlobalTestEnvironment(new SchedulerEnvironment));

// A clock the watchdog test moves: while steps are left, every reading is 10 s after the one
// before; then it stands still.
std::atomic<s64> fakeNow{0};
std::atomic<int> clockSteps{0};
s64 steppingClock() {
    if (clockSteps.fetch_sub(1) > 0) return fakeNow.fetch_add(10000) + 10000;
    clockSteps.store(0);
    return fakeNow.load();
}
s64 noCpu() {
    return 0;
}
s64 noChildCpu(pid_t) {
    return -1;
}
// deckhost busy for all of each 10 s window, and the child for 9.5 s of it.
std::atomic<s64> busyNow{0}, busyChildNow{0};
s64 busyCpu() {
    return busyNow.fetch_add(10000) + 10000;
}
s64 busyChildCpu(pid_t) {
    return busyChildNow.fetch_add(9500) + 9500;
}

constexpr u16 kWatched[] = {mModuleInit,  mModuleDeath,       mSettingGetAnalyze,   mConfirmSongAnalysis,
                            mEndAnalysis, mRefreshOnAnalyzed, mConfirmDevRemovalBAK};

class Scheduler : public dbtest::DriveEnv {
  protected:
    void SetUp() override {
        DriveEnv::SetUp();
        fake_player_reset();
        std::ofstream(env->dir.file("control"), std::ios::trunc);
        std::ofstream(env->dir.file("runs"), std::ios::trunc);
        bak_timing t;
        t.idle_resume_ms = 300;
        t.retry_resume_ms = 300;
        t.device_space_ms = 10;
        bak_set_timing(t);
        watcher = q_create("@bak_watch", Q_TYPE_FAST, 256);
        q_register(watcher, kWatched, static_cast<int>(std::size(kWatched)));
        addDrive(1);
        addDrive(2);
        for (u32 id = 1; id <= 3; ++id) addSongFile(1, id, "/Music/song" + std::to_string(id) + ".mp3");
        addSongFile(2, 1, "/other.mp3");
        ASSERT_EQ(dbtest::Connection(ldbPath()).exec("UPDATE Devices SET do_analysis=0 WHERE id=2;"),
                  SQLITE_OK);
    }
    void TearDown() override {
        if (running) stop();
        q_unregister(watcher, kWatched, static_cast<int>(std::size(kWatched)));
        q_destroy(watcher);
        bak_set_timing({});
        DriveEnv::TearDown();
    }

    static constexpr u32 song(u32 drive, u32 id) { return db_make_unique_id(id, drive); }

    void addSongFile(u32 drive, u32 id, const std::string &path) {
        const fs::path file = rootOf(drive) / path.substr(1);
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << "song " << drive << "/" << id << " bytes";
        addSong(drive, dbtest::SongRow(id, path));
    }

    // Scripts the next runs of the analysis program, one behaviour a line.
    void script(const std::vector<std::string> &lines) const {
        std::ofstream out(env->dir.file("control"), std::ios::app);
        for (const std::string &line : lines) out << line << '\n';
    }
    // The runs so far: "SONG-PATH HASH" each.
    std::vector<std::string> runs() const {
        std::ifstream in(env->dir.file("runs"));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::string runPath(std::size_t i) const { return runs().at(i).substr(0, runs().at(i).find(' ')); }
    std::string songPath(u32 drive, u32 id) const {
        return (rootOf(drive) / ("Music/song" + std::to_string(id) + ".mp3")).string();
    }
    // The latest analysis child's process id.
    pid_t childPid() const {
        pid_t pid = -1;
        std::ifstream(env->dir.file("pid")) >> pid;
        return pid;
    }
    static bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }
    bool waitForRuns(std::size_t n) const {
        for (u32 waited = 0; waited < kPatienceMs; waited += 10) {
            if (runs().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void broadcast(u16 name, u16 id, u32 first = 0, u32 second = 0) const {
        msg m{};
        msg_stuff_track(&m, name, id, first, second);
        q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
    }
    void setting(bool analyze) const {
        msg m{};
        msg_stuff_setting(&m, mSettingConfirmAnalyze, analyze ? 0 : 1);
        q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
    }

    // Waits for a broadcast of name (and id, when given); every message taken is kept in seen.
    bool expect(u16 name, int id = -1) {
        for (;;) {
            msg m{};
            if (q_get(watcher, &m, nullptr, kPatienceMs) < 0) return false;
            seen.push_back(m);
            if (msg_get_name(&m) == name && (id < 0 || m.sysex.id == id)) return true;
        }
    }
    int count(u16 name, int id = -1) const {
        int n = 0;
        for (const msg &m : seen) n += msg_get_name(&m) == name && (id < 0 || m.sysex.id == id) ? 1 : 0;
        return n;
    }
    // Every message the scheduler took before this call has been handled once it returns: the
    // eject of a drive without a song in hand is confirmed in order.
    void barrier() {
        broadcast(mRequestDevRemovalBAK, 77);
        ASSERT_TRUE(expect(mConfirmDevRemovalBAK, 77));
    }

    void start(bool analyze) {
        ASSERT_EQ(bak_init(), 0);
        running = true;
        ASSERT_TRUE(expect(mModuleInit, MODULE_BAK));
        ASSERT_TRUE(expect(mSettingGetAnalyze));
        setting(analyze);
    }
    void stop() {
        broadcast(mShutdownCmd, 0);
        EXPECT_TRUE(expect(mModuleDeath, MODULE_BAK));
        running = false;
    }

    std::string driveCell(u32 drive, u32 id, const std::string &column) const {
        const auto rows =
            onDrive(drive, "SELECT " + column + " FROM Songs WHERE songid=" + std::to_string(id) + ";");
        return rows.empty() ? "<no row>" : rows[0];
    }
    std::string localCell(u32 drive, u32 id, const std::string &column) const {
        const auto rows =
            onLocal("SELECT " + column + " FROM Songs WHERE songid=" + std::to_string(song(drive, id)) + ";");
        return rows.empty() ? "<no row>" : rows[0];
    }

    msgq *watcher = nullptr;
    std::vector<msg> seen;
    bool running = false;
};

TEST_F(Scheduler, WithAnalyzeOffNothingStarts) {
    start(false);
    ASSERT_TRUE(expect(mEndAnalysis));
    broadcast(mStartSongAnalysis, MSG_NO_ID);
    barrier();
    stop();
    EXPECT_EQ(count(mConfirmSongAnalysis), 0);
    EXPECT_TRUE(runs().empty());
}

// Every song of the drives with analysis on is analysed in id order, then the pass ends; the
// drive with analysis off is left alone.
TEST_F(Scheduler, APassAnalysesEverySongAndEnds) {
    script({"post 120.5", "post 99", "post 140"});
    start(true);
    ASSERT_TRUE(expect(mConfirmSongAnalysis));
    ASSERT_TRUE(expect(mEndAnalysis));
    EXPECT_EQ(count(mRefreshOnAnalyzed), 3);
    ASSERT_EQ(runs().size(), 3u);
    for (u32 id = 1; id <= 3; ++id) {
        EXPECT_EQ(runPath(id - 1), songPath(1, id));
        EXPECT_EQ(localCell(1, id, "is_analysed"), "1") << id;
    }
    EXPECT_EQ(driveCell(1, 1, "bpm"), "120.5");
    EXPECT_EQ(localCell(2, 1, "is_analysed"), "0");
    // The hash handed to the program is the file's own.
    ASSERT_EQ(orvtest::runTool({"md5sum"}, env->dir.file("md5"), songPath(1, 2)), 0);
    std::string hash;
    std::getline(std::ifstream(env->dir.file("md5")), hash);
    EXPECT_EQ(runs().at(1).substr(runs().at(1).find(' ') + 1), hash.substr(0, 32));
    EXPECT_EQ(driveCell(1, 2, "analysis_hash"), hash.substr(0, 32));
    stop();
    EXPECT_EQ(count(mConfirmSongAnalysis), 1) << "the pass's end starts no other";
}

struct LoadCase {
    const char *what;
    DeckCode deck;
    u32 loaded;      // the song the load confirms
    u32 onOtherDeck; // what the player has on the other main deck
    bool loadedAnalysed;
    bool stops;
};

// While song 1 is analysed, a load on a main deck of another song without analysis stops it
// and the song just loaded comes next.
TEST_F(Scheduler, ALoadStopsTheAnalysisOnlyForAnotherUnanalysedSongOnAMainDeck) {
    const std::vector<LoadCase> cases = {
        {"unanalysed song on deck A", DECK_A, song(1, 3), 0, false, true},
        {"unanalysed song on deck B", DECK_B, song(1, 3), 0, false, true},
        {"analysed song", DECK_A, song(1, 3), 0, true, false},
        {"sample deck", DECK_S1, song(1, 3), 0, false, false},
        {"the song in hand itself", DECK_A, song(1, 1), 0, false, false},
        {"the song in hand is on the other deck", DECK_A, song(1, 3), song(1, 1), false, false},
    };
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(env->dir.file("runs"), std::ios::trunc);
        ASSERT_EQ(dbtest::Connection(ldbPath()).exec("UPDATE Songs SET is_analysed=0;"), SQLITE_OK);
        if (c.loadedAnalysed) {
            ASSERT_EQ(dbtest::Connection(ldbPath()).exec(
                          "UPDATE Songs SET is_analysed=1 WHERE songid=" + std::to_string(c.loaded) + ";"),
                      SQLITE_OK);
        }
        script({"hang", "hang"});
        fake_player_reset();
        start(true);
        ASSERT_TRUE(waitForRuns(1));
        EXPECT_EQ(runPath(0), songPath(1, 1));
        fake_player_set_track(c.deck, c.loaded);
        if (c.deck == DECK_A || c.deck == DECK_B) {
            fake_player_set_track(c.deck == DECK_A ? DECK_B : DECK_A, c.onOtherDeck);
        }
        broadcast(mLoadConfirm, c.deck, c.loaded, 0);
        barrier();
        if (c.stops) {
            ASSERT_TRUE(waitForRuns(2));
            EXPECT_EQ(runPath(1), songPath(1, 3));
        }
        stop();
        EXPECT_EQ(runs().size(), c.stops ? 2u : 1u);
        // A stopped song counts nothing against itself.
        EXPECT_EQ(driveCell(1, 1, "error_count"), "0");
        std::ofstream(env->dir.file("control"), std::ios::trunc);
    }
}

TEST_F(Scheduler, AnEjectIsConfirmedAtOnceUnlessItTakesTheSongInHand) {
    script({"ignore-term", "hang"});
    start(true);
    ASSERT_TRUE(waitForRuns(1));
    const pid_t child = childPid();
    broadcast(mRequestDevRemovalBAK, 2, 2);
    ASSERT_TRUE(expect(mConfirmDevRemovalBAK, 2)) << "another drive";
    broadcast(mRequestDevRemovalBAK, 1, 1);
    // The song's drive: nothing is confirmed while the child (deaf to SIGTERM) runs, and the
    // confirmation follows its end.
    barrier();
    EXPECT_EQ(count(mConfirmDevRemovalBAK, 1), 0);
    ASSERT_TRUE(alive(child));
    kill(child, SIGKILL);
    ASSERT_TRUE(expect(mConfirmDevRemovalBAK, 1));
    EXPECT_EQ(driveCell(1, 1, "error_count"), "0");
    // The search resumes later, with the next song.
    ASSERT_TRUE(waitForRuns(2));
    stop();
}

TEST_F(Scheduler, ARemovedDriveStopsItsSong) {
    script({"hang", "post 120", "post 120", "post 120"});
    start(true);
    ASSERT_TRUE(waitForRuns(1));
    broadcast(mRemovalNotification, 0, 1);
    ASSERT_TRUE(waitForRuns(2));
    EXPECT_EQ(driveCell(1, 1, "error_count"), "0");
    ASSERT_TRUE(expect(mEndAnalysis));
    stop();
}

// The free-space updates armed after each stored analysis do not outlive the shutdown command:
// each that reached the library then would put off its end by its quiet wait, song after song of
// a long session. The timed messages are delivered in the order they fall due, so a marker put
// at the shutdown with the updates' delay comes after every update armed before it. When the
// machine was too slow for the analyses to end before the first update fell due, the round is
// run again with a longer delay.
TEST_F(Scheduler, TheShutdownCancelsTheFreeSpaceUpdatesToCome) {
    const u16 updates[] = {mUpdateDeviceSpace};
    q_register(watcher, updates, 1);
    bool checked = false;
    for (u32 delay = 4000; !checked && delay <= 64000; delay *= 2) {
        SCOPED_TRACE("updates " + std::to_string(delay) + " ms after each analysis");
        std::ofstream(env->dir.file("runs"), std::ios::trunc);
        ASSERT_EQ(dbtest::Connection(ldbPath()).exec("UPDATE Songs SET is_analysed=0;"), SQLITE_OK);
        bak_timing t = bak_get_timing();
        t.device_space_ms = delay;
        bak_set_timing(t);
        script({"post 120", "post 120", "post 120"});
        seen.clear();
        const auto firstDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
        start(true);
        ASSERT_TRUE(expect(mEndAnalysis));
        ASSERT_EQ(count(mRefreshOnAnalyzed), 3);
        const bool noneDue = std::chrono::steady_clock::now() + std::chrono::seconds(1) < firstDue;
        stop();
        const std::size_t ended = seen.size();
        msg marker{};
        msg_stuff_sysex(&marker, mModuleWake, MODULE_BAK);
        ASSERT_NE(q_timedput(watcher, &marker, Q_PRIORITY, delay), 0);
        ASSERT_TRUE(expect(mModuleWake, MODULE_BAK));
        std::ofstream(env->dir.file("control"), std::ios::trunc);
        if (!noneDue) continue;
        int late = 0;
        for (std::size_t i = ended; i < seen.size(); ++i) late += msg_get_name(&seen[i]) == mUpdateDeviceSpace ? 1 : 0;
        EXPECT_EQ(late, 0) << "free-space updates after the scheduler's end";
        checked = true;
    }
    EXPECT_TRUE(checked) << "no round ended its analyses before their updates fell due";
    q_unregister(watcher, updates, 1);
}

// The shutdown waits for the child's end: one that ends on SIGTERM, one that ignores it and is
// killed 2 s later, and one the scheduler is still waiting for until it is killed from outside.
// Whichever, the child is gone before the scheduler's end is announced.
TEST_F(Scheduler, AShutdownEndsAfterTheChild) {
    struct ShutdownCase {
        const char *behaviour;
        bool killedHere;
    };
    for (const ShutdownCase &c : {ShutdownCase{"hang", false}, ShutdownCase{"ignore-term", false},
                                  ShutdownCase{"ignore-term", true}}) {
        SCOPED_TRACE(std::string(c.behaviour) + (c.killedHere ? ", killed here" : ""));
        std::ofstream(env->dir.file("runs"), std::ios::trunc);
        bak_timing t = bak_get_timing();
        t.shutdown_kill_ms = c.killedHere ? 1000000 : bak_timing{}.shutdown_kill_ms;
        bak_set_timing(t);
        script({c.behaviour});
        seen.clear();
        start(true);
        ASSERT_TRUE(waitForRuns(1));
        const pid_t child = childPid();
        if (c.killedHere) {
            broadcast(mShutdownCmd, 0);
            barrier();
            EXPECT_EQ(count(mModuleDeath, MODULE_BAK), 0);
            ASSERT_TRUE(alive(child));
            kill(child, SIGKILL);
        }
        stop();
        EXPECT_FALSE(alive(child));
        EXPECT_EQ(driveCell(1, 1, "error_count"), "0");
        EXPECT_EQ(runs().size(), 1u);
        std::ofstream(env->dir.file("control"), std::ios::trunc);
    }
}

// A child that never ends gets SIGTERM once the watchdog's estimate passes its limit, SIGKILL
// past the second, and its song is bad at once. The estimate is 90 % of the wall time less
// deckhost's own processor time, or the child's own processor time where that is more (on a
// host with several cores deckhost may be as busy as the child).
TEST_F(Scheduler, AHungChildTimesOutAndItsSongIsBad) {
    // Windows of 10 s: an idle deckhost counts 9 s of each for the child, past 30 s after the
    // fourth window; a busy one counts the child's own 9.5 s.
    struct ClockCase {
        const char *what;
        s64 (*process)();
        s64 (*child)(pid_t);
        const char *timedOut;
    };
    for (const ClockCase &c :
         {ClockCase{"an idle deckhost", noCpu, noChildCpu, "BAK: Analysis timed out: 36000 ms (latest CPU 0/10000)"},
          ClockCase{"a deckhost as busy as the child", busyCpu, busyChildCpu,
                    "BAK: Analysis timed out: 38000 ms (latest CPU 10000/10000)"}}) {
        SCOPED_TRACE(c.what);
        std::ofstream(env->dir.file("runs"), std::ios::trunc);
        std::ofstream(env->dir.file("control"), std::ios::trunc);
        ASSERT_EQ(
            dbtest::Connection(ddbOf(1)).exec("UPDATE Songs SET is_bad=0, error_count=0, error_text='';"),
            SQLITE_OK);
        ASSERT_EQ(dbtest::Connection(ldbPath()).exec(
                      "DELETE FROM Songs WHERE songid=" + std::to_string(song(1, 1)) +
                      "; UPDATE Songs SET is_analysed=0; INSERT INTO Songs (songid, "
                      "file_path, title, artist, album, is_analysed) VALUES (" +
                      std::to_string(song(1, 1)) +
                      ", '/Music/song1.mp3', 'T', 'A', "
                      "'B', 0);"),
                  SQLITE_OK);
        bak_timing t;
        t.idle_resume_ms = t.retry_resume_ms = 300;
        t.watchdog_wake_ms = 20;
        t.watchdog_term_ms = 30000;
        t.watchdog_kill_ms = 40000;
        t.monotonic_ms = steppingClock;
        t.process_cpu_ms = c.process;
        t.child_cpu_ms = c.child;
        t.shutdown_kill_ms = 1000000;
        bak_set_timing(t);
        script({"ignore-term", "post 120", "post 120"});
        clockSteps = 0;
        testing::internal::CaptureStdout();
        start(true);
        ASSERT_TRUE(waitForRuns(1));
        // Five windows of 9 s or more: SIGTERM past 30 s, SIGKILL past 40 s; then the clock
        // stands still.
        clockSteps = 6;
        ASSERT_TRUE(expect(mEndAnalysis));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.timedOut), std::string::npos) << out;
        EXPECT_EQ(driveCell(1, 1, "is_bad"), "1");
        EXPECT_EQ(driveCell(1, 1, "error_text"), "Song Analysis Timeout");
        EXPECT_EQ(localCell(1, 1, "is_analysed"), "<no row>");
        EXPECT_EQ(runs().size(), 3u);
        stop();
    }
}

struct FailureCase {
    const char *what;
    std::vector<std::string> script;
    const char *errorText; // the bad song's text after three failures
};

// Three failed runs mark the song bad; the pass goes on with the next song.
TEST_F(Scheduler, ThreeFailuresMarkTheSongBad) {
    const std::vector<FailureCase> cases = {
        {"exit 3", {"exit 3", "exit 3", "exit 3"}, "Song Analysis Failed"},
        {"crash", {"crash", "crash", "crash"}, "Song Analysis Failed"},
        {"exit 0 without a record", {"nopost", "nopost", "nopost"}, "Song Analysis data not received"},
        // A record left by a failed run is not the next run's.
        {"stale record", {"post-exit 3", "nopost", "nopost"}, "Song Analysis data not received"},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(env->dir.file("runs"), std::ios::trunc);
        ASSERT_EQ(
            dbtest::Connection(ddbOf(1)).exec("UPDATE Songs SET is_bad=0, error_count=0, error_text='';"),
            SQLITE_OK);
        script(c.script);
        script({"post 120", "post 120"});
        seen.clear();
        start(true);
        ASSERT_TRUE(expect(mEndAnalysis));
        EXPECT_EQ(runs().size(), 5u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(runPath(i), songPath(1, 1)) << i;
        EXPECT_EQ(driveCell(1, 1, "is_bad"), "1");
        EXPECT_EQ(driveCell(1, 1, "error_text"), c.errorText);
        EXPECT_EQ(driveCell(1, 1, "analysis_hash"), "<null>") << "nothing stored";
        EXPECT_EQ(localCell(1, 2, "is_analysed"), "1");
        stop();
        std::ofstream(env->dir.file("control"), std::ios::trunc);
        // The bad song comes back for the next case.
        ASSERT_EQ(dbtest::Connection(ldbPath()).exec("UPDATE Songs SET is_analysed=0;"), SQLITE_OK);
        ASSERT_EQ(dbtest::Connection(ldbPath()).exec(
                      "INSERT INTO Songs (songid, file_path, title, artist, album, is_analysed) VALUES (" +
                      std::to_string(song(1, 1)) + ", '/Music/song1.mp3', 'T', 'A', 'B', 0);"),
                  SQLITE_OK);
    }
}

struct ToggleCase {
    const char *what;
    std::vector<std::string> script;
    bool idle;            // off while no child runs: the song's file is missing, a retry is pending
    bool onBeforeTheEnd;  // on again while the stopped child still runs
};

// Switching the setting off stops the song and the pending resume; switching it on again
// starts a new pass: at once from idle, or once the stopped child has ended.
TEST_F(Scheduler, AnalyzeOffThenOnStartsAgain) {
    const std::vector<ToggleCase> cases = {
        {"a child running, on after its end and past any resume", {"hang", "post 120", "post 120", "post 120"},
         false, false},
        {"a child running, on before its end", {"ignore-term", "post 120", "post 120", "post 120"}, false, true},
        {"from idle", {}, true, false},
    };
    const std::string first = songPath(1, 1);
    for (const ToggleCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(env->dir.file("runs"), std::ios::trunc);
        std::ofstream(env->dir.file("control"), std::ios::trunc);
        ASSERT_EQ(dbtest::Connection(ddbOf(1)).exec("UPDATE Songs SET error_count=0;"), SQLITE_OK);
        if (c.idle) fs::rename(first, first + ".away");
        // Idle stays idle: the retry after the failed hash is not due during the case.
        bak_timing t = bak_get_timing();
        t.retry_resume_ms = c.idle ? 600000 : 300;
        bak_set_timing(t);
        script(c.script);
        seen.clear();
        start(true);
        ASSERT_TRUE(expect(mConfirmSongAnalysis));
        if (c.idle) {
            barrier();
        } else {
            ASSERT_TRUE(waitForRuns(1));
        }
        const pid_t child = childPid();
        setting(false);
        ASSERT_TRUE(expect(mEndAnalysis));
        barrier();
        if (c.onBeforeTheEnd) {
            setting(true);
            barrier();
            EXPECT_EQ(count(mConfirmSongAnalysis), 1) << "a pass started beside the child";
            ASSERT_TRUE(alive(child));
            kill(child, SIGKILL);
        } else {
            if (!c.idle) {
                // Longer than any resume: nothing starts while the setting is off.
                std::this_thread::sleep_for(std::chrono::milliseconds(3 * bak_get_timing().retry_resume_ms));
                barrier();
            }
            EXPECT_EQ(runs().size(), c.idle ? 0u : 1u);
            if (c.idle) {
                EXPECT_EQ(driveCell(1, 1, "error_count"), "1");
            }
            setting(true);
        }
        ASSERT_TRUE(expect(mConfirmSongAnalysis));
        if (c.idle) {
            // The new pass tried the song again.
            barrier();
            EXPECT_EQ(driveCell(1, 1, "error_count"), "2");
            fs::rename(first + ".away", first);
        } else {
            ASSERT_TRUE(expect(mEndAnalysis));
            EXPECT_EQ(runs().size(), 4u);
            EXPECT_EQ(driveCell(1, 1, "error_count"), "0");
        }
        stop();
        EXPECT_EQ(count(mConfirmSongAnalysis), 2) << "one pass after the on, none after its end";
        ASSERT_EQ(dbtest::Connection(ldbPath()).exec("UPDATE Songs SET is_analysed=0;"), SQLITE_OK);
    }
}

// A file whose hash cannot be made counts against its song; the others go on.
TEST_F(Scheduler, AMissingFileCountsAHashFailure) {
    fs::remove(songPath(1, 1));
    start(true);
    // The pass keeps coming back to the song until it is bad, then ends.
    ASSERT_TRUE(expect(mEndAnalysis));
    EXPECT_EQ(driveCell(1, 1, "error_text"), "MD5 calculation failed");
    EXPECT_EQ(runs().size(), 2u);
    stop();
}

// Songs whose path names no regular file on their drive (rows an older unit merged, or a file
// replaced since): none is hashed or analysed, none holds the pass, each is bad at once, and a
// file outside the drive that one names is left as it was.
TEST_F(Scheduler, ASongThatIsNoFileOnItsDriveIsNeitherHashedNorAnalysed) {
    const fs::path outside = env->dir.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "secret.mp3", std::ios::binary) << "the unit's own bytes";
    const fs::path music = rootOf(1) / "Music";
    fs::create_symlink("/dev/zero", music / "zero.mp3");
    ASSERT_EQ(mkfifo((music / "pipe.mp3").c_str(), 0644), 0);
    fs::create_symlink(outside / "secret.mp3", music / "link.mp3");
    fs::create_directory_symlink(outside, rootOf(1) / "Out");
    const std::vector<std::string> paths = {"/../outside/secret.mp3", "/Music/zero.mp3", "/Music/pipe.mp3",
                                            "/Music/link.mp3", "/Out/secret.mp3"};
    ASSERT_EQ(dbtest::Connection(ldbPath()).exec("UPDATE Songs SET is_analysed=1;"), SQLITE_OK);
    for (std::size_t i = 0; i < paths.size(); ++i) addSong(1, dbtest::SongRow(static_cast<u32>(10 + i), paths[i]));
    testing::internal::CaptureStdout();
    start(true);
    ASSERT_TRUE(expect(mEndAnalysis));
    const std::string out = testing::internal::GetCapturedStdout();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(driveCell(1, static_cast<u32>(10 + i), "is_bad"), "1");
        EXPECT_EQ(driveCell(1, static_cast<u32>(10 + i), "error_text"), "Song is no file on its drive");
        EXPECT_NE(out.find("cannot be hashed"), std::string::npos);
    }
    EXPECT_TRUE(runs().empty());
    std::ifstream in(outside / "secret.mp3", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the unit's own bytes");
    stop();
}

// A hash that never ends (a drive that stalls) is stopped after the time the song's size allows,
// and its song is bad; the pass goes on and ends.
TEST_F(Scheduler, AHashThatNeverEndsIsStopped) {
    const fs::path tools = env->dir.path() / "tools";
    fs::create_directories(tools);
    std::ofstream(tools / "md5sum") << "#!/bin/sh\nexec sleep 3600\n";
    fs::permissions(tools / "md5sum", fs::perms::owner_all);
    setenv("DECKHOST_TOOL_DIR", tools.c_str(), 1);
    platform_reload();
    bak_timing t;
    t.idle_resume_ms = t.retry_resume_ms = 300;
    t.hash_base_ms = 200;
    bak_set_timing(t);
    ASSERT_EQ(dbtest::Connection(ldbPath()).exec("UPDATE Songs SET is_analysed=1 WHERE songid != " +
                                                 std::to_string(song(1, 1)) + ";"),
              SQLITE_OK);
    testing::internal::CaptureStdout();
    start(true);
    const bool ended = expect(mEndAnalysis);
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("DECKHOST_TOOL_DIR");
    platform_reload();
    ASSERT_TRUE(ended);
    EXPECT_NE(out.find("BAK: The hash of " + songPath(1, 1) + " timed out"), std::string::npos) << out;
    EXPECT_EQ(driveCell(1, 1, "is_bad"), "1");
    EXPECT_EQ(driveCell(1, 1, "error_text"), "Song Analysis Timeout");
    EXPECT_TRUE(runs().empty());
    stop();
}

// The synchronous hash: the file's bytes, whatever its name holds.
TEST_F(Scheduler, ASongsHashIsThatOfItsBytes) {
    addSongFile(1, 9, "/Music/a\\b\nc.mp3");
    const std::string file = (rootOf(1) / "Music/a\\b\nc.mp3").string();
    ASSERT_EQ(orvtest::runTool({"md5sum"}, env->dir.file("md5"), file), 0);
    std::string expected;
    std::getline(std::ifstream(env->dir.file("md5")), expected);
    char hash[33];
    ASSERT_EQ(bak_get_song_hash(song(1, 9), hash, sizeof hash), 0);
    EXPECT_EQ(std::string(hash), expected.substr(0, 32));
    EXPECT_EQ(bak_get_song_hash(song(1, 50), hash, sizeof hash), -1) << "no such song";
    EXPECT_STREQ(hash, "");
}

// 1000 requests through "@bak_in_q" (24 places): each is answered, in order, none lost.
TEST_F(Scheduler, ThousandRequestsAreEachAnswered) {
    start(false);
    ASSERT_TRUE(expect(mEndAnalysis));
    std::thread sender([this] {
        for (u32 i = 0; i < 1000; ++i) broadcast(mRequestDevRemovalBAK, static_cast<u16>(100 + i), 100 + i);
    });
    u32 next = 100;
    for (msg m{}; next < 1100 && q_get(watcher, &m, nullptr, kPatienceMs) >= 0;) {
        if (msg_get_name(&m) != mConfirmDevRemovalBAK) continue;
        EXPECT_EQ(m.sysex.id, next);
        EXPECT_EQ(m.sysex.body.track.track_id, next);
        ++next;
    }
    sender.join();
    EXPECT_EQ(next, 1100u);
    stop();
}

} // namespace
