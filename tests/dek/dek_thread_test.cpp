// The controls thread between a board on a pty and the bus: its start, the message table, the
// tick's idle shut-off and crossfader LEDs, the deck filter and the shutdown answer.
#include "dek_rig.h"

#include "dek/dek_link.h"
#include "dek/dek_thread.h"
#include "ply/ply.h"
#include "support/wallclock.h"

#include <condition_variable>
#include <ctime>
#include <mutex>

namespace {

using namespace dekrig;

class DekThread : public testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(rig_.start()); }
    void TearDown() override { rig_.stop(); }

    Files files_;
    ControlsRig rig_{files_};
};

// Every write to the panel line with the monotonic times around it, recorded by the writer
// itself: the pause after the identity request is a lower bound, which only the writing side
// can show (a reader may see both messages late and together).
struct PanelWrite {
    s64 entered_ns;
    s64 returned_ns;
    Bytes bytes;
};
std::mutex panelWritesLock;
std::vector<PanelWrite> panelWrites;

s64 monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<s64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

ssize_t recordingWrite(int fd, const void *bytes, size_t count) {
    const s64 entered = monotonicNs();
    const ssize_t n = ::write(fd, bytes, count);
    const s64 returned = monotonicNs();
    const u8 *first = static_cast<const u8 *>(bytes);
    std::lock_guard guard(panelWritesLock);
    panelWrites.push_back({entered, returned, Bytes(first, first + std::max<ssize_t>(n, 0))});
    return n;
}

struct RecordedPanelWrites {
    RecordedPanelWrites() {
        std::lock_guard guard(panelWritesLock);
        panelWrites.clear();
        dek_link_set_writer(recordingWrite);
    }
    ~RecordedPanelWrites() { dek_link_set_writer(nullptr); }
    std::vector<PanelWrite> taken() const {
        std::lock_guard guard(panelWritesLock);
        return panelWrites;
    }
};

TEST(DekStartUp, TheBoardGetsItsReportRequestAtLeast10MsAfterTheIdentityRequest) {
    Files files;
    ControlsRig rig(files);
    const RecordedPanelWrites recorded;
    // start() checks the bytes and their order as the board reads them.
    ASSERT_NO_FATAL_FAILURE(rig.start());
    rig.stop();
    const std::vector<PanelWrite> writes = recorded.taken();
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[0].bytes, hex("F0 7E 7F 06 01 F7"));
    EXPECT_EQ(writes[1].bytes, hex("90 00 00"));
    EXPECT_EQ(writes[2].bytes, hex("90 41 01"));
    EXPECT_GE(writes[1].entered_ns - writes[0].returned_ns, 10 * 1000000);
}

TEST_F(DekThread, AnnouncesItselfAsksForItsSettingsThenThePitchSlider) {
    const std::vector<std::string> want = {
        "mModuleInit 1",
        "mSettingGetAutoLoopLen 0 {value=0}",
        "mSettingGetSoftTakeover 0 {value=0}",
        "mSettingGetKeylockA 0 {value=0}",
        "mSettingGetKeylockB 0 {value=0}",
        "mSettingGetShutoffTime 0 {value=0}",
        "mSettingGetFirstRun 0 {value=0}",
        "mSettingGetVU 0 {value=0}",
        "mSettingGetSYNC 0 {value=0}",
        "mSettingGetSkew 0 {value=0}",
        "mSettingGetPitchSlider 0 {value=0}",
    };
    ASSERT_TRUE(recorder_wait(want.back(), kWaitMs));
    const std::vector<std::string> lines = recorder_lines();
    ASSERT_GE(lines.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(want.size())), want);
}

// The idle shut-off counts ticks only: each case posts its ticks and looks at the shutdown
// requests. Ticks the thread posts itself only bring a request sooner, never later, so the
// "none yet" checks keep a margin of a thousand ticks.
struct IdleCase {
    const char *name;
    int setting;         // mSettingConfirmShutoffTime
    bool analysis;       // an analysis runs
    int busy;            // what the engine reports
    int quiet_ticks;     // ticks after which no request may have come
    int more_ticks;      // then this many more
    int requests;        // requests seen at the end
};

class DekIdle : public DekThread, public testing::WithParamInterface<IdleCase> {};

TEST_P(DekIdle, SendsOneShutdownRequestAfterTheSetTime) {
    const IdleCase &c = GetParam();
    postValue(mSettingConfirmShutoffTime, 0, c.setting);
    if (c.analysis) post(mConfirmSongAnalysis, 0);
    fake_sound_set_busy(c.busy);
    rig_.ticks(c.quiet_ticks);
    rig_.syncTicks();
    EXPECT_EQ(recorder_count("mShutdownReq "), 0);
    rig_.ticks(c.more_ticks);
    rig_.syncTicks();
    if (c.requests > 0) {
        EXPECT_TRUE(seen("mShutdownReq 0"));
    }
    EXPECT_EQ(recorder_count("mShutdownReq "), c.requests);
}

INSTANTIATE_TEST_SUITE_P(Cases, DekIdle,
                         testing::Values(IdleCase{"ThirtyMinutes", 0, false, 0, 35000, 1000, 1},
                                         IdleCase{"Off", 2, false, 0, 36500, 0, 0},
                                         IdleCase{"DuringAnAnalysis", 0, true, 0, 36500, 0, 0},
                                         IdleCase{"WhileADeckMoves", 0, false, 1, 36500, 0, 0}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(DekThread, APanelByteStartsTheIdleCountAgain) {
    postValue(mSettingConfirmShutoffTime, 0, 0);
    rig_.ticks(20000);
    rig_.syncTicks();
    // The board restarts: its message is panel input, and the repaint that answers it shows
    // that the thread has read it.
    ASSERT_TRUE(rig_.board().send(hex("F0 00 01 5A 7F F7")));
    Bytes got;
    while (rig_.nextLedMessage(&got) && got != hex("90 12 00")) {
    }
    ASSERT_EQ(got, hex("90 12 00"));
    rig_.ticks(35000);
    rig_.syncTicks();
    EXPECT_EQ(recorder_count("mShutdownReq "), 0);
    rig_.ticks(1500);
    rig_.syncTicks();
    EXPECT_EQ(recorder_count("mShutdownReq "), 1);
}

TEST_F(DekThread, CrossfaderEndsFollowTheFaderOncePolled) {
    postValue(mLEDChange, DECK_A, 0, LED_POLL_XFADE);
    struct Step {
        int position;
        const char *leds; // what the board gets, empty for nothing
    };
    const Step steps[] = {
        {-512, "90 34 01 90 35 00"}, {-100, "90 35 00 90 34 56"}, {512, "90 34 00 90 35 01"}, {512, ""}};
    for (const Step &step : steps) {
        fake_sound_set_xfade_position(step.position);
        rig_.tick();
        Bytes got;
        for (const std::vector<u8> &m : rig_.ledsUntilMarker()) got.insert(got.end(), m.begin(), m.end());
        EXPECT_EQ(got, hex(step.leds)) << step.position;
    }
}

TEST_F(DekThread, DeckMessagesForOtherDecksChangeNothing) {
    const u16 names[] = {mLoadConfirm,    mUnloadConfirm, mPauseConfirm, mSyncConfirm,     mBPMChange,
                         mLoopConfirm,    mLoopError,     mTriggerConfirm, mTriggerError, mFxSelectConfirm,
                         mFxEnableConfirm, mTapReset,     mNoTap,        mVinylHold};
    fake_sound_set_fx(DECK_A, FX_DELAY, true);
    for (const u16 deck : {2, 3, 4, 5, 6, 200}) {
        for (const u16 name : names) postValue(name, deck, 1, 1);
        postValue(mLEDChange, deck, 1, BTN_PLAY);
        EXPECT_TRUE(rig_.ledsUntilMarker().empty()) << deck;
    }
    // Deck A still reaches the effect LEDs: the delay family lights.
    post(mFxEnableConfirm, DECK_A);
    const std::vector<Bytes> leds = rig_.ledsUntilMarker();
    ASSERT_FALSE(leds.empty());
    EXPECT_EQ(leds.back(), hex("90 10 01"));
}

TEST_F(DekThread, YesToTheShutdownQuestionRequestsTheExitAndPaintsThePicture) {
    std::string picture(261120, '\0');
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7 % 251);
    files_.writeFile("res/themes/GrayRed480x272/gtk-2.0/quilofour_shutdown_screen.rgb565", picture);
    msg m{};
    msg_stuff_popup(&m, mPopupResponse, 0, 1, 0, nullptr, 0, 0);
    post(m);
    EXPECT_TRUE(seen("mShutdownReq 0"));
    EXPECT_TRUE(eventually([&] { return readText(files_.file("fb0")) == picture; }));
}

TEST_F(DekThread, NoToTheShutdownQuestionClearsTheFlagOnly) {
    dek_set_poweroff(nullptr);
    msg m{};
    msg_stuff_popup(&m, mPopupResponse, 0, 0, 0, nullptr, 0, 0);
    post(m);
    rig_.ledsUntilMarker();
    EXPECT_EQ(d.power_flag.load(), 0);
    EXPECT_EQ(recorder_count("mShutdownReq "), 0);
}

// A receiver of the controls' keys whose queue stays full (its module has ended or is stuck):
// each key waits for it a second at most, and the thread goes on with the board and its queue.
TEST_F(DekThread, AQueueThatStaysFullHoldsTheControlsASecondAtMost) {
    msgq *stuck = q_create("@stuck", Q_TYPE_FAST, 1);
    const u16 ids[] = {mKeypressCmd};
    q_register(stuck, ids, 1);
    msg filler{};
    msg_stuff_keypress(&filler, mKeypressCmd, 0, 0);
    ASSERT_TRUE(q_put_checked(stuck, &filler, Q_PRIORITY, 0));
    // The queue screen's key twice (note 68: a key without a time limit of its own).
    ASSERT_TRUE(rig_.board().send(hex("90 44 7F 80 44 00 90 44 7F 80 44 00")));
    EXPECT_TRUE(eventually([] { return count("mKeypressCmd 65535") == 2; }));
    // The thread took the presses and goes on: a message after them reaches the board.
    EXPECT_NO_FATAL_FAILURE(rig_.ledsUntilMarker());
    q_unregister(stuck, ids, 1);
    q_destroy(stuck);
}

// The clock set an hour back, then an hour forward: the controls' own 50 ms tick keeps coming
// (the meters follow the engine's levels without a tick from the test).
TEST_F(DekThread, TheTickKeepsComingWhenTheClockIsSet) {
    for (const s64 hours : {-1, 1}) {
        orvtest::move_wall_clock(hours * 3600);
        for (const auto &[level, meter] : {std::pair{0.5f, "B0 30 36"}, std::pair{0.25f, "B0 30 35"}}) {
            fake_sound_set_vu(2, level);
            Bytes got;
            bool moved = false;
            while (!moved && rig_.board().next_message(&got, 5s)) moved = got == hex(meter);
            EXPECT_TRUE(moved) << "no tick after the clock was set " << hours << " h";
        }
    }
    orvtest::restore_wall_clock();
}

TEST_F(DekThread, SettingsAndRecordLedsByTheTable) {
    struct Row {
        u16 name;
        u16 id;
        int value;
        const char *leds;
    };
    const Row rows[] = {
        {mSettingConfirmKeylockA, 0, 0, "90 30 01"}, {mSettingConfirmKeylockB, 0, 1, "90 31 00"},
        {mRecordStartSnd, 0, 0, "90 44 01"},         {mRecordSpaceWarning, 0, 0, "90 44 56"},
        {mRecordStopSnd, 0, 0, "90 44 00"},
    };
    for (const Row &row : rows) {
        postValue(row.name, row.id, row.value);
        Bytes got;
        for (const Bytes &m : rig_.ledsUntilMarker()) got.insert(got.end(), m.begin(), m.end());
        EXPECT_EQ(got, hex(row.leds)) << row.name;
    }
    postValue(mSettingConfirmFirstRun, 0, 0);
    EXPECT_TRUE(recorder_wait("mSettingGetDemoScreen 0 {value=0}", kWaitMs));
    post(mLock, 0);
    rig_.ledsUntilMarker();
    EXPECT_TRUE(dek_get_lock());
}

// The player reports song 7 on deck A; the loop is saved for it, as one store, only when the
// last load confirmation for deck A named song 7 and the deck changed the loop itself.
struct LoopCase {
    const char *name;
    u32 confirmed; // the song of mLoadConfirm, 0 for none
    bool unloaded; // mUnloadConfirm came after it
    bool changed;  // the deck holds the song's latest change of its loop
    u32 writes;
};

class DekLoopSave : public DekThread, public testing::WithParamInterface<LoopCase> {
  protected:
    void TearDown() override {
        DekThread::TearDown();
        ply.deck_state[DECK_A].store(Empty);
        ply.track_id[DECK_A].store(0);
    }
};

TEST_P(DekLoopSave, AtTheEnd) {
    const LoopCase &c = GetParam();
    ply.deck_state[DECK_A].store(LdPlaying);
    ply.track_id[DECK_A].store(7);
    if (c.confirmed != 0) {
        msg load{};
        msg_stuff_track(&load, mLoadConfirm, DECK_A, c.confirmed, 1);
        post(load);
    }
    if (c.unloaded) post(mUnloadConfirm, DECK_A);
    rig_.ledsUntilMarker();
    d.loop_pos[DECK_A][0] = 3;
    d.loop_pos[DECK_A][1] = 1000;
    d.loop_pos[DECK_A][2] = 3000;
    d.loop_changed[DECK_A] = c.changed;
    rig_.stop();
    const fake_song_cursors stored = fake_library_cursors(7);
    EXPECT_EQ(stored.writes, c.writes);
    if (c.writes == 1) {
        EXPECT_EQ(stored.cursors[5], 3u);
        EXPECT_EQ(stored.cursors[6], 1000u);
        EXPECT_EQ(stored.cursors[7], 3000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DekLoopSave,
                         testing::Values(LoopCase{"ConfirmedSong", 7, false, true, 1},
                                         LoopCase{"Unchanged", 7, false, false, 0},
                                         LoopCase{"AnotherSong", 8, false, true, 0},
                                         LoopCase{"NoConfirmation", 0, false, true, 0},
                                         LoopCase{"Unloaded", 7, true, true, 0}),
                         [](const auto &p) { return std::string(p.param.name); });

// The bus as it is, except that the thread stops at its first broadcast of one id until the
// test has filled the thread's own queue; that broadcast's time limit and how long it took are
// kept. Every limit beyond two seconds is cut to two, so that a thread that would wait on itself
// for ever makes the test fail instead of hanging it.
struct PausingBus {
    std::mutex lock;
    std::condition_variable changed;
    u16 name = 0;
    bool reached = false, go = false, done = false;
    u32 limit = 0;
    std::chrono::steady_clock::duration took{};
};
PausingBus pausing;

void pausingSend(const msg &m, u32 limit) {
    bool mine = false;
    {
        std::unique_lock guard(pausing.lock);
        mine = msg_is_sysex(&m) && msg_get_name(&m) == pausing.name && !pausing.reached;
        if (mine) {
            pausing.reached = true;
            pausing.limit = limit;
            pausing.changed.notify_all();
            pausing.changed.wait(guard, [] { return pausing.go; });
        }
    }
    const auto start = std::chrono::steady_clock::now();
    q_put(nullptr, &m, Q_PRIORITY, std::min<u32>(limit, 2000));
    if (!mine) return;
    std::lock_guard guard(pausing.lock);
    pausing.took = std::chrono::steady_clock::now() - start;
    pausing.done = true;
    pausing.changed.notify_all();
}

// A broadcast of an id the thread also receives, made while its own queue is full.
struct OwnIdCase {
    const char *name;
    u16 broadcast;
    const char *seen_as; // the broadcast as the bus's recorder shows it
};

class DekOwnQueueFull : public DekThread, public testing::WithParamInterface<OwnIdCase> {
  protected:
    void TearDown() override {
        dek_set_sender(nullptr);
        DekThread::TearDown();
        for (const DeckCode deck : {DECK_A, DECK_B}) {
            ply.deck_state[deck].store(Empty);
            ply.track_id[deck].store(0);
        }
    }
};

TEST_P(DekOwnQueueFull, TheBroadcastWaitsAtMost100MsAndTheThreadGoesOn) {
    const OwnIdCase &c = GetParam();
    {
        std::lock_guard guard(pausing.lock);
        pausing.name = c.broadcast;
        pausing.reached = pausing.go = pausing.done = false;
    }
    dek_set_sender(pausingSend);
    if (c.broadcast == mLEDChange) {
        // A new pitch range puts the pitch LEDs out by a broadcast.
        postValue(mSettingConfirmPitchSlider, 0, 1);
    } else {
        // A tempo set on deck A goes on to deck B, which plays the same song.
        for (const DeckCode deck : {DECK_A, DECK_B}) {
            ply.deck_state[deck].store(LdPlaying);
            ply.track_id[deck].store(7);
        }
        msg m{};
        msg_stuff_sysex(&m, mBPMChange, DECK_A);
        m.sysex.body.bpm.bpm = 128.0f;
        m.sysex.body.bpm.type = 3;
        post(m);
    }
    {
        std::unique_lock guard(pausing.lock);
        ASSERT_TRUE(pausing.changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [] { return pausing.reached; }));
    }
    // The thread waits in its broadcast; its queue fills up behind it.
    msg tick{};
    msg_stuff_sysex(&tick, mVUpdate, 0);
    int filled = 0;
    while (q_put_checked(d.input_q, &tick, Q_PRIORITY, 0)) ++filled;
    EXPECT_GT(filled, 0);
    {
        std::unique_lock guard(pausing.lock);
        pausing.go = true;
        pausing.changed.notify_all();
        ASSERT_TRUE(pausing.changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [] { return pausing.done; }));
        EXPECT_LE(pausing.limit, 100u);
        // The queue stayed full throughout: only the thread itself could have made room.
        EXPECT_GE(pausing.took, 90ms);
    }
    // The other receivers got it, and the thread goes on with its queue.
    EXPECT_TRUE(seen(c.seen_as));
    EXPECT_TRUE(ControlsRig::queueDrained());
    dek_set_sender(nullptr);
    rig_.ledsUntilMarker();
}

INSTANTIATE_TEST_SUITE_P(Cases, DekOwnQueueFull,
                         testing::Values(OwnIdCase{"LedChange", mLEDChange, "mLEDChange 0"},
                                         OwnIdCase{"TempoChange", mBPMChange, "mBPMChange 1"}),
                         [](const auto &p) { return std::string(p.param.name); });

// The line fails when the board's end goes; the thread goes on with its messages and opens the
// line again once a board is back at the path.
TEST(DekPanelLine, AFailedLineIsOpenedAgainAndTheThreadGoesOn) {
    Files files;
    ControlsRig rig(files, true);
    ASSERT_NO_FATAL_FAILURE(rig.start());
    rig.replaceBoard();
    postValue(mSettingConfirmFirstRun, 0, 0);
    EXPECT_TRUE(recorder_wait("mSettingGetDemoScreen 0 {value=0}", kWaitMs));
    // LED writes reach the new board once the line is open again (a second or so).
    bool back = false;
    for (int attempt = 0; attempt < 40 && !back; ++attempt) {
        postValue(mLEDChange, 7, 1, 7);
        Bytes got;
        while (!back && rig.board().next_message(&got, 250ms)) back = got == hex("90 40 01");
    }
    EXPECT_TRUE(back);
    rig.stop();
}

// While the line stays gone the thread tries it once a second, without a word each time and
// without spinning; it says once that the line failed and once that it is back.
TEST(DekPanelLine, ALineThatStaysGoneIsReportedOnceAndNotPolledBusily) {
    Files files;
    ControlsRig rig(files, true);
    ASSERT_NO_FATAL_FAILURE(rig.start());
    testing::internal::CaptureStdout();
    timespec cpu0{}, cpu1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    rig.removeBoard();
    // Long enough for a few failed attempts.
    std::this_thread::sleep_for(3500ms);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    rig.replaceBoard();
    bool back = false;
    for (int attempt = 0; attempt < 40 && !back; ++attempt) {
        postValue(mLEDChange, 7, 1, 7);
        Bytes got;
        while (!back && rig.board().next_message(&got, 250ms)) back = got == hex("90 40 01");
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(back);
    const auto occurrences = [&printed](const std::string &text) {
        int n = 0;
        for (std::size_t p = printed.find(text); p != std::string::npos; p = printed.find(text, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(occurrences("DEK: the panel line failed"), 1) << printed;
    EXPECT_EQ(occurrences("DEK: the panel line is open again"), 1) << printed;
    // A busy loop would take a whole core for the 3.5 s.
    const double used = static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) + 1e-9 * static_cast<double>(cpu1.tv_nsec - cpu0.tv_nsec);
    EXPECT_LT(used, 1.5);
    rig.stop();
}

} // namespace
