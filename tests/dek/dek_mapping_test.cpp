// The panel's notes and controllers run straight through the controls' handlers, with the bus
// and the panel line caught: pitch ranges, soft takeover, platters, the lock with its kept
// values, back and enter, taps on a test clock, tempo edits, loops and hot cues.
#include "dek/dek_data.h"
#include "dek/dek_link.h"
#include "dek/dek_panel.h"
#include "dek/dek_thread.h"
#include "dek/dek_video.h"
#include "db/records/db_records.h"
#include "dek_format.h"
#include "neighbours/fake_sound_meters.h"
#include "neighbours/neighbours.h"
#include "ply/ply_data.h"
#include "sys/dispatch/dispatch_timed.h"
#include "sys/msg/msgnames.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

Lines sent;
std::string panel;
s64 clockMs = 0;

void capture(const msg &m, u32 limit) {
    sent.push_back(dek_format(m) + (limit == Q_WAIT_FOREVER ? "" : " /" + std::to_string(limit)));
}

ssize_t writer(int, const void *bytes, size_t count) {
    const auto *p = static_cast<const u8 *>(bytes);
    char text[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(text, sizeof text, "%02X", p[i]);
        panel += (panel.empty() ? "" : " ") + std::string(text);
    }
    return static_cast<ssize_t>(count);
}

s64 testClock() {
    return clockMs;
}

constexpr u32 kSongA = 11, kSongB = 12;
constexpr u32 kNone = 0xFFFFFFFFu;

// A loop as stored: type, start, end.
using Loop = std::array<u32, 3>;

Loop storedLoop(u32 song) {
    const fake_song_cursors c = fake_library_cursors(song);
    return {c.cursors[DB_CURSOR_LOOP_TYPE], c.cursors[DB_CURSOR_LOOP_START], c.cursors[DB_CURSOR_LOOP_END]};
}

msg loopConfirm(DeckCode deck, u8 type, u32 start, u32 end, u16 length, u8 flag = 1) {
    msg m{};
    msg_stuff_loop(&m, mLoopConfirm, deck, start, end, type, flag, length);
    return m;
}

class Mapping : public ::testing::Test {
  protected:
    void SetUp() override {
        fd_tty = open("/dev/null", O_WRONLY);
        dek_reset_state(0);
        dek_panel_reset();
        dek_set_sender(capture);
        dek_link_set_writer(writer);
        dek_video_set_clock(testClock);
        fake_library_reset();
        fake_sound_reset();
        fake_sound_meters_reset();
        fake_lcd_set_hot_cue_state(0);
        for (unsigned deck = 0; deck < 2; ++deck) {
            ply_set_state(deck, 1);
            ply_set_song(deck, 0);
        }
        range(1); // 8 %
        clear();
    }
    void TearDown() override {
        dek_set_sender(nullptr);
        dek_link_set_writer(nullptr);
        dek_video_set_clock(nullptr);
        close(fd_tty);
        fd_tty = -1;
    }
    static void clear() {
        sent.clear();
        panel.clear();
    }
    static void range(u32 setting) { dek_pitch_range_change(setting); }
    static void load(DeckCode deck, u32 song, int state = 4) {
        ply_set_state(deck, state);
        ply_set_song(deck, song);
    }
    static void press(u8 note) {
        dek_noteon(note, 0x7F);
    }
    static void release(u8 note) { dek_noteoff(note); }
    static void tap(DeckCode deck, s64 at) {
        clockMs = at;
        dek_tap_downstroke(deck);
        dek_tap_upstroke(deck);
    }
    static float bpm(DeckCode deck) {
        int type = -1;
        return dek_get_bpm(deck, &type);
    }
};

struct PitchCase {
    u32 setting;
    int v; // slider value after inversion
    int pitch;
};

TEST_F(Mapping, PitchFollowsTheRangeTable) {
    const PitchCase cases[] = {
        {1, 255, 800},   {1, 0, -800},   {1, 128, 0},    {5, 1, -9900},  {5, 254, 2480}, {5, 127, 0},
        {5, 0, -10000},  {5, 255, 2500}, {0, 255, 500},  {0, 0, -500},   {0, 128, 0},    {2, 0, -1000},
        {2, 191, 500},   {3, 64, -750},  {4, 0, -2500},  {4, 128, 0},    {4, 255, 2500}, {5, 128, 20},
    };
    for (const PitchCase &c : cases) {
        range(c.setting);
        clear();
        cf_pitch(DECK_A, static_cast<u8>(c.v), false);
        ASSERT_EQ(sent.size(), 1u) << c.setting << " " << c.v;
        EXPECT_EQ(sent[0], "mSpeedAbsReq 0 " + std::to_string(c.pitch) + " 0 0 /100") << c.setting << " " << c.v;
    }
}

TEST_F(Mapping, PanelValuesAreInvertedPerDeck) {
    dek_cc(0, 0);
    dek_cc(1, 255);
    EXPECT_EQ(sent, (Lines{"mSpeedAbsReq 0 800 0 0 /100", "mSpeedAbsReq 1 -800 0 0 /100"}));
}

TEST_F(Mapping, SoftTakeoverWaitsForTheSliderToReachThePlayingPitch) {
    d.soft_takeover = true;
    load(DECK_A, kSongA, 3);
    cf_pitch(DECK_A, 128, false); // 0
    fake_sound_set_speed(DECK_A, 1.05f);
    clear();
    dek_sync_confirm(DECK_A);
    EXPECT_EQ(sent, (Lines{"mLEDChange 0 state 6 led 5"})); // down: the slider is below
    EXPECT_EQ(d.pitch_virtual[DECK_A], 500);
    clear();
    cf_pitch(DECK_A, 191, false); // 400: not there yet
    EXPECT_TRUE(sent.empty());
    cf_pitch(DECK_A, 208, false); // 504: past it
    EXPECT_EQ(sent, (Lines{"mLEDChange 0 state 0 led 5", "mSpeedAbsReq 0 504 0 0 /100"}));
    clear();
    cf_pitch(DECK_A, 128, false); // taken over: follows at once
    EXPECT_EQ(sent, (Lines{"mSpeedAbsReq 0 0 0 0 /100"}));
}

TEST_F(Mapping, SoftTakeoverFromAboveAndWithForce) {
    d.soft_takeover = true;
    cf_pitch(DECK_A, 255, false); // 800
    fake_sound_set_speed(DECK_A, 1.05f);
    dek_sync_confirm(DECK_A);
    clear();
    cf_pitch(DECK_A, 217, false); // 8 * (170 - 100) = 560: still above 500
    EXPECT_TRUE(sent.empty());
    cf_pitch(DECK_A, 217, true);
    EXPECT_EQ(sent, (Lines{"mLEDChange 0 state 0 led 5", "mSpeedAbsReq 0 560 0 0 /100"}));
}

// Soft takeover by the side the slider's last sent pitch was on: at or above the playing pitch
// it takes over once p is at or below it, below once p is at or above it. Equal counts as above.
TEST_F(Mapping, SoftTakeoverBySide) {
    const struct {
        int sent;    // the slider's last sent pitch
        int playing; // pitch_virtual
        u8 v;        // the slider's new value (8 %)
        int p;
        bool taken;
    } cases[] = {
        {0, 500, 191, 400, false},   {0, 500, 208, 504, true},   {800, 500, 217, 560, false},
        {800, 500, 206, 496, true},  {500, 500, 208, 504, false}, {500, 500, 206, 496, true},
        {500, 500, 128, 0, true},
    };
    for (const auto &c : cases) {
        SetUp();
        d.soft_takeover = true;
        d.pitch_percent[DECK_A] = c.sent;
        d.pitch_virtual[DECK_A] = c.playing;
        led.pitch[DECK_A] = true;
        cf_pitch(DECK_A, c.v, false);
        const Lines want = c.taken ? Lines{"mLEDChange 0 state 0 led 5",
                                           "mSpeedAbsReq 0 " + std::to_string(c.p) + " 0 0 /100"}
                                   : Lines{};
        EXPECT_EQ(sent, want) << c.sent << " " << c.playing << " " << c.p;
    }
}

TEST_F(Mapping, SyncPitchIsRoundedAndLimited) {
    const struct {
        u32 setting;
        float speed;
        int pitch;
    } cases[] = {{1, 1.0123f, 123}, {1, 0.9877f, -123}, {1, 1.2f, 800}, {5, 1.5f, 2500}, {5, 0.5f, -5000}};
    for (const auto &c : cases) {
        range(c.setting);
        fake_sound_set_speed(DECK_B, c.speed);
        dek_sync_confirm(DECK_B);
        EXPECT_EQ(d.pitch_virtual[DECK_B], c.pitch) << c.speed;
    }
}

struct PlatterCase {
    const char *name;
    int mode;
    int state;
    Lines touched;
    Lines released;
};

TEST_F(Mapping, PlatterTable) {
    const PlatterCase cases[] = {
        {"vinyl scratches", VINYL, 3, {"90 05 00"}, {"80 05 00"}},
        {"pitch while playing does nothing", PITCH, 3, {}, {}},
        {"pitch while paused scratches", PITCH, 4, {"90 05 00"}, {"80 05 00"}},
        {"pitch on an empty deck does nothing", PITCH, 1, {}, {}},
        {"seek seeks", SEEK, 3, {"90 04 00"}, {"80 04 00"}},
        {"touch while playing jumps to the cue and plays", TOUCH, 3,
         {"mJumpTriggerReq 0 t3 a1", "90 05 00"}, {"80 05 00"}},
        {"touch while paused jumps and stops", TOUCH, 4, {"mJumpTriggerReq 0 t3 a2", "90 05 00"}, {"80 05 00"}},
        {"touch on an empty deck only scratches", TOUCH, 1, {"90 05 00"}, {"80 05 00"}},
    };
    for (const PlatterCase &c : cases) {
        SetUp();
        d.dek_mode[DECK_A] = c.mode;
        ply_set_state(DECK_A, c.state);
        press(44);
        EXPECT_EQ(sent, c.touched) << c.name;
        clear();
        release(44);
        EXPECT_EQ(sent, c.released) << c.name;
    }
}

TEST_F(Mapping, ScratchButtonTapTogglesAndHoldSeeks) {
    press(33); // deck B
    release(33);
    EXPECT_TRUE(d.scratch[DECK_B]);
    EXPECT_EQ(d.dek_mode[DECK_B], VINYL);
    EXPECT_EQ(panel, "90 21 01");
    press(33);
    d.vinyl_flag[DECK_B] = true;
    dek_vinyl_hold(DECK_B);
    EXPECT_EQ(d.dek_mode[DECK_B], SEEK);
    release(33);
    EXPECT_EQ(d.dek_mode[DECK_B], VINYL); // back to the scratch mode it had
}

TEST_F(Mapping, JogAndKnobCounts) {
    dek_cc(12, 70);
    dek_cc(14, 60);
    dek_cc(13, 74);
    EXPECT_EQ(dek_get_jog_position(DECK_A), 2);
    EXPECT_EQ(dek_get_jog_position(DECK_B), 10);
    EXPECT_EQ(dek_get_jog_position(DECK_S1), 0);
    dek_cc(64, 0x45);
    dek_cc(64, 0xC5);
    EXPECT_EQ(dek_get_nav_position(), 10);
    EXPECT_TRUE(sent.empty());
}

TEST_F(Mapping, UnlockSendsTheKeptValuesInOrderThenOneLeft) {
    d.lock.store(true);
    // Every kept control of both decks, in table order, each to its own value.
    for (u8 control = 0; control <= 17; ++control)
        if (control < 12 || control > 15) dek_cc(control, static_cast<u8>(100 + control));
    dek_cc(65, 30);
    dek_cc(66, 40);
    dek_cc(64, 0x45); // the knob is ignored while locked
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(dek_get_nav_position(), 0);
    press(69);
    press(70);
    // Back quits a playing video first. Controller c was set to 100 + c; the pitch sliders
    // to v = 155 and 154.
    const Lines want = {
        "mVideoCommand 1",
        "B0 21 6E /100", "B0 23 6C /100", "B0 25 6A /100", "B0 2B 66 /100", "B0 2D 68 /100", "B0 03 74 /100",
        "mSpeedAbsReq 0 176 0 0 /100",
        "B1 21 6F /100", "B1 23 6D /100", "B1 25 6B /100", "B1 2B 67 /100", "B1 2D 69 /100", "B1 03 75 /100",
        "mSpeedAbsReq 1 168 0 0 /100",
        "B7 07 D7 /100", "B7 05 1E /100", "mKeypressCmd 65535 key FF51",
    };
    EXPECT_EQ(sent, want);
    EXPECT_FALSE(d.lock.load());
    clear();
    release(69);
    release(70);
    EXPECT_TRUE(sent.empty());
    // Sent once: a second unlock sends only its key.
    d.lock.store(true);
    press(70);
    press(69);
    EXPECT_EQ(sent, (Lines{"mVideoCommand 1", "mKeypressCmd 65535 key FF51"}));
}

TEST_F(Mapping, AVideosEndSendsTheKeptValuesWithoutAKey) {
    d.lock.store(true);
    dek_cc(11, 200); // deck B equalizer low
    EXPECT_TRUE(sent.empty());
    msg end{};
    msg_stuff_sysex(&end, mVideoFinished, 0);
    dek_demo_message(end);
    EXPECT_EQ(sent, (Lines{"mVideoSoundRelease 0", "B1 21 C8 /100"}));
    EXPECT_FALSE(d.lock.load());
}

TEST_F(Mapping, ReleaseOfANotePressedUnlockedIsHandledWhileLocked) {
    load(DECK_A, kSongA);
    press(26);
    d.lock.store(true);
    release(26);
    press(28); // locked: a press is the video's, never the engine's, and so is its release
    release(28);
    EXPECT_EQ(sent, (Lines{"90 09 01", "80 09 01"}));
}

TEST_F(Mapping, BackAndEnterSendKeysUnlessUsedAsShift) {
    load(DECK_A, kSongA);
    press(69);
    release(69);
    EXPECT_EQ(sent, (Lines{"mKeypressCmd 65535 key FF51"}));
    clear();
    press(69);
    press(20); // loop in on deck A with back as its shift
    release(20);
    release(69);
    EXPECT_EQ(sent, (Lines{"90 20 00"}));
    EXPECT_EQ(d.loop_state_flag[DECK_A], MANUAL_END_PENDING);
    clear();
    press(70);
    dek_cc(64, 0x41); // knob with enter: deck B is empty, so no gain pop-up, and no key after
    release(70);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(dek_get_nav_position(), 1);
}

TEST_F(Mapping, KeysCarryTheirTimeLimits) {
    press(2);
    press(64);
    press(68);
    press(4); // not in hot-cue mode: a key
    EXPECT_EQ(sent, (Lines{"mKeypressCmd 65535 key FFCC /200", "mKeypressCmd 65535 key FFC2 /100",
                           "mKeypressCmd 65535 key FFCA", "mKeypressCmd 65535 key FFCD /200"}));
}

TEST_F(Mapping, NotWhenEmptyRowsDoNothingOnAnEmptyDeck) {
    for (const u8 note : {17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 37, 38, 39, 40, 41, 42}) {
        press(note);
        release(note);
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(panel.empty());
}

TEST_F(Mapping, AutoLoopButtonLightsAndSendsTheLengthCode) {
    load(DECK_A, kSongA);
    press(18);
    EXPECT_EQ(panel, "90 12 01 90 18 66");
    EXPECT_EQ(sent, (Lines{"90 22 42"}));
    EXPECT_EQ(d.current_loop_length[DECK_A], 400);
}

TEST_F(Mapping, LoopHalvingAndDoublingStopAtTheirLimits) {
    load(DECK_A, kSongA);
    press(18); // auto loop, 400
    clear();
    for (int i = 0; i < 5; ++i) press(20);
    EXPECT_EQ(d.current_loop_length[DECK_A], 12);
    EXPECT_EQ(sent, Lines(5, "90 26 02"));
    clear();
    press(20);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(panel.empty());
    d.current_loop_length[DECK_A] = 400;
    for (int i = 0; i < 5; ++i) press(22);
    EXPECT_EQ(d.current_loop_length[DECK_A], 12800);
    clear();
    press(22);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(panel.empty());
}

// Loop in with back held, from each loop state: what the engine is sent, the loop LEDs the panel
// gets and the state after. An engaged auto loop ignores it: the engine keeps the loop playing
// (it refuses a loop start inside one), so the panel must not show a manual loop pending.
TEST_F(Mapping, ShiftedLoopInFollowsTheLoopTable) {
    const std::string pending = "90 12 00 90 14 01 90 16 00";
    struct Case {
        int from;
        Lines sent;
        std::string panel;
        int to;
    };
    const Case cases[] = {
        {LOOP_EMPTY, {"90 20 00"}, pending, MANUAL_END_PENDING},
        {MANUAL_OFF, {"90 20 00"}, pending, MANUAL_END_PENDING},
        {AUTO_OFF, {"90 20 00"}, pending, MANUAL_END_PENDING},
        {MANUAL_END_PENDING, {"90 24 00", "90 20 00"}, pending, MANUAL_END_PENDING},
        {MANUAL_ON, {"90 24 00", "90 20 00"}, pending, MANUAL_END_PENDING},
        {AUTO_ON, {}, "", AUTO_ON},
    };
    load(DECK_A, kSongA);
    for (const Case &c : cases) {
        d.loop_state_flag[DECK_A] = c.from;
        clear();
        press(69);
        press(20);
        release(20);
        release(69);
        EXPECT_EQ(sent, c.sent) << "from state " << c.from;
        EXPECT_EQ(panel, c.panel) << "from state " << c.from;
        EXPECT_EQ(d.loop_state_flag[DECK_A], c.to) << "from state " << c.from;
    }
    // The engaged auto loop is still the one the auto-loop button turns off.
    clear();
    press(18);
    EXPECT_EQ(sent, (Lines{"mLoopEngageCmd 0 0 0 0 0"}));
    EXPECT_EQ(d.loop_state_flag[DECK_A], AUTO_OFF);
}

TEST_F(Mapping, AutoLoopLengthSetting) {
    load(DECK_B, kSongB);
    dek_auto_loop_setting(2);
    press(17);
    EXPECT_EQ(d.current_loop_length[DECK_B], 1600);
    dek_auto_loop_setting(6); // out of range: kept
    EXPECT_EQ(d.loop_length[DECK_B], 68);
}

TEST_F(Mapping, HotCuesCreatedJumpedToAndClearedWithTheShift) {
    fake_lcd_set_hot_cue_state(1);
    load(DECK_A, kSongA);
    press(4);
    press(4); // creation asked: nothing more
    EXPECT_EQ(sent, (Lines{"mCreateTriggerCmd 0 t0 a1"}));
    msg confirm{};
    msg_stuff_trigger(&confirm, mTriggerConfirm, DECK_A, 0, 1234, 1);
    dek_trigger_confirm(confirm, false);
    clear();
    press(4);
    EXPECT_EQ(sent, (Lines{"mCueBtnDwn 0 t0 a0"}));
    clear();
    press(1); // the shift (and its key)
    press(4);
    EXPECT_EQ(sent, (Lines{"mKeypressCmd 65535 key FFD0 /200", "mClearTriggerCmd 0 t0 a1"}));
    EXPECT_EQ(d.trigger_state_flag[DECK_A][0], 0);
    EXPECT_FALSE(d.shift);
    msg bad{};
    msg_stuff_trigger(&bad, mTriggerConfirm, DECK_A, 4, 1, 1);
    dek_trigger_confirm(bad, false); // hot cue 4 and up: nothing
    EXPECT_EQ(d.trigger_state_flag[DECK_A][3], 0);
}

TEST_F(Mapping, TapsOnTheTestClock) {
    load(DECK_A, kSongA);
    fake_sound_set_tempo(DECK_A, 128.0f, 128.0f, BPM_An);
    dek_load_confirm(DECK_A);
    tap(DECK_A, 1000);
    tap(DECK_A, 1500);
    int type = 0;
    EXPECT_FLOAT_EQ(dek_get_bpm(DECK_A, &type), 120.0f);
    EXPECT_EQ(type, BPM_An_Tap);
    // Ten taps: the first interval (1000 ms) has left the ring of eight.
    dek_no_tap(DECK_A); // two intervals: dropped
    EXPECT_FLOAT_EQ(bpm(DECK_A), 128.0f);
    s64 at = 10000;
    tap(DECK_A, at);
    at += 1000;
    tap(DECK_A, at);
    for (int i = 0; i < 8; ++i) tap(DECK_A, at += 500);
    EXPECT_FLOAT_EQ(bpm(DECK_A), 120.0f);
    clear();
    dek_no_tap(DECK_A);
    EXPECT_EQ(sent, (Lines{"mBPMChange 0 120.0 0"}));
    EXPECT_FLOAT_EQ(fake_library_tapped_bpm(kSongA), 120.0f);
    EXPECT_FLOAT_EQ(dek_get_bpm(DECK_A, &type), 120.0f);
    EXPECT_EQ(type, BPM_An_Tap);
}

// The engine's record may still be of the song before when the load's confirmation arrives:
// the deck's tempo comes with the tick once the record holds the new song.
TEST_F(Mapping, TempoOfALoadWhoseRecordComesLate) {
    load(DECK_A, kSongA);
    fake_sound_set_tempo(DECK_A, 0.0f, 0.0f, BPM_NotAn_NoTag);
    dek_load_confirm(DECK_A);
    EXPECT_FLOAT_EQ(bpm(DECK_A), 0.0f);
    load(DECK_A, kSongB);
    fake_sound_hold_record(DECK_A, kSongA); // the record of the song before, with its tempo
    dek_load_confirm(DECK_A);
    dek_tick();
    int type = -1;
    EXPECT_FLOAT_EQ(dek_get_bpm(DECK_A, &type), 0.0f);
    EXPECT_EQ(type, BPM_NotAn_NoTag);
    fake_sound_hold_record(DECK_A, 0); // the next period publishes the new song's record
    fake_sound_set_tempo(DECK_A, 127.7f, 127.7f, BPM_An);
    dek_tick();
    EXPECT_FLOAT_EQ(dek_get_bpm(DECK_A, &type), 127.7f);
    EXPECT_EQ(type, BPM_An);
}

TEST_F(Mapping, TapsOutsideTheRangeAreDropped) {
    load(DECK_B, kSongB);
    fake_sound_set_tempo(DECK_B, 128.0f, 128.0f, BPM_NotAn_Tag);
    dek_load_confirm(DECK_B);
    for (int i = 0; i < 5; ++i) tap(DECK_B, 2000 + 250 * i);
    EXPECT_FLOAT_EQ(bpm(DECK_B), 240.0f);
    clear();
    dek_no_tap(DECK_B);
    EXPECT_TRUE(sent.empty());
    EXPECT_FLOAT_EQ(bpm(DECK_B), 128.0f);
    EXPECT_FLOAT_EQ(fake_library_tapped_bpm(kSongB), 9999.0f);
    // Two taps at the same instant count as 1 ms, never as an endless tempo.
    tap(DECK_B, 5000);
    tap(DECK_B, 5000);
    EXPECT_TRUE(std::isfinite(bpm(DECK_B)));
}

TEST_F(Mapping, TapResetRestoresTheStartTempo) {
    const struct {
        int type;
        float start;
        float shown;
        float stored;
        int type_after;
    } cases[] = {
        {BPM_An, 126.0f, 126.0f, 126.0f, BPM_An},
        {BPM_NotAn_Tap, 0.0f, 0.0f, 9999.0f, BPM_NotAn_NoTag},
        {BPM_NotAn_Tag, 100.0f, 128.0f, 9999.0f, BPM_NotAn_Tag}, // nothing stored: the engine's tempo
    };
    for (const auto &c : cases) {
        SetUp();
        load(DECK_A, kSongA);
        fake_sound_set_tempo(DECK_A, 128.0f, c.start, c.type);
        dek_load_confirm(DECK_A);
        clockMs = 100;
        dek_tap_downstroke(DECK_A); // held
        dek_tap_reset(DECK_A);
        int type = -1;
        EXPECT_FLOAT_EQ(dek_get_bpm(DECK_A, &type), c.shown) << c.type;
        EXPECT_EQ(type, c.type_after) << c.type;
        EXPECT_FLOAT_EQ(fake_library_tapped_bpm(kSongA), c.stored) << c.type;
        EXPECT_EQ(d.tap_index[DECK_A], -1);
    }
}

// A press of the tap button puts the tap's reset off again: the reset the press before it asked
// for is cancelled (a button held across both would otherwise end the newer tap early). Here the
// controls have a queue of their own, so the resets are really put; their tickets show which one
// is still pending.
TEST_F(Mapping, ATapPressCancelsThePendingTapReset) {
    struct OwnQueue {
        OwnQueue() {
            dispatch_init();
            d.input_q = q_create("@dek_map", Q_TYPE_FAST, 16);
        }
        ~OwnQueue() {
            for (const DeckCode deck : {DECK_A, DECK_B}) {
                q_cancel_timedput(d.tap_reset[deck]);
                q_cancel_timedput(d.notap_reset[deck]);
                d.tap_reset[deck] = d.notap_reset[deck] = 0;
            }
            q_destroy(d.input_q);
            d.input_q = nullptr;
            dispatch_destroy();
        }
    } queue;
    load(DECK_A, kSongA);
    fake_sound_set_tempo(DECK_A, 128.0f, 128.0f, BPM_An);
    dek_load_confirm(DECK_A);
    clockMs = 1000;
    press(42);
    const qticket_t first = d.tap_reset[DECK_A];
    ASSERT_NE(first, 0);
    clockMs = 1500;
    press(42); // the release of the first press never came
    const qticket_t second = d.tap_reset[DECK_A];
    EXPECT_NE(second, first);
    // Cancelled (or, on a machine two seconds slow between the presses, delivered); not pending.
    EXPECT_EQ(q_cancel_timedput(first), -EINVAL);
    EXPECT_EQ(q_cancel_timedput(second), 0);
    d.tap_reset[DECK_A] = 0;
}

TEST_F(Mapping, TempoEdits) {
    load(DECK_A, kSongA);
    fake_sound_set_tempo(DECK_A, 110.0f, 110.0f, BPM_An);
    dek_load_confirm(DECK_A);
    clear();
    dek_bpm_change(DECK_A, 0, 2); // halving below 120: nothing
    EXPECT_TRUE(sent.empty());
    for (const float bad : {NAN, 0.0f, -5.0f, 901.0f, INFINITY}) dek_bpm_change(DECK_A, bad, 3);
    EXPECT_TRUE(sent.empty());
    dek_bpm_change(DECK_A, 0, 4);
    EXPECT_EQ(sent, (Lines{"mRefreshData 0", "mBPMEdited 0 220.0 4"}));
    EXPECT_FLOAT_EQ(fake_library_tapped_bpm(kSongA), 220.0f);
    int type = 0;
    dek_get_bpm(DECK_A, &type);
    EXPECT_EQ(type, BPM_An_Edit);
}

TEST_F(Mapping, LoopSavedAtUnloadOnlyWhenChangedAndCopiedFromTheOtherDeck) {
    load(DECK_A, kSongA);
    dek_load_confirm(DECK_A);
    dek_unload_confirm(DECK_A, kSongA);
    EXPECT_EQ(fake_library_cursors(kSongA).writes, 0u);
    load(DECK_A, kSongA);
    dek_load_confirm(DECK_A);
    dek_loop_confirm(loopConfirm(DECK_A, 1, 1000, 3000, 800));
    EXPECT_EQ(d.loop_state_flag[DECK_A], MANUAL_OFF);
    d.loop_length[DECK_A] = 67;
    load(DECK_B, kSongA);
    clear();
    dek_load_confirm(DECK_B);
    EXPECT_EQ(sent, (Lines{"mLoadLoopCmd 1 1000 3000 1 0"}));
    EXPECT_EQ(d.loop_length[DECK_B], 67);
    EXPECT_EQ(d.current_loop_length[DECK_B], 800);
    dek_unload_confirm(DECK_A, kSongA);
    // Type, start and end in one store.
    EXPECT_EQ(storedLoop(kSongA), (Loop{1, 1000, 3000}));
    EXPECT_EQ(fake_library_cursors(kSongA).writes, 1u);
    EXPECT_EQ(d.loop_state_flag[DECK_A], LOOP_EMPTY);
}

TEST_F(Mapping, StoredLoopWithoutAnEndAfterItsStartIsNone) {
    struct Case {
        Loop stored;
        bool loads;
    } cases[] = {
        {{1, 347155, 130050}, false}, // a start stored over an older loop's end
        {{0, 5000, 5000}, false},
        {{1, 5000, kNone}, false},
        {{kNone, kNone, 9000}, false},
        {{1, 5000, 5001}, true},
        {{0, 0, 44100}, true},
    };
    for (const Case &c : cases) {
        const std::string what = std::to_string(c.stored[1]) + ".." + std::to_string(c.stored[2]);
        fake_library_store_loop(kSongA, c.stored[0], c.stored[1], c.stored[2]);
        load(DECK_A, kSongA);
        clear();
        dek_load_confirm(DECK_A);
        const std::string command = "mLoadLoopCmd 0 " + std::to_string(c.stored[1]) + " " +
                                    std::to_string(c.stored[2]) + " " + std::to_string(c.stored[0]) + " 0";
        EXPECT_EQ(sent, c.loads ? Lines{command} : Lines{}) << what;
        // The deck holds no loop then, and leaves the stored one as it is.
        dek_unload_confirm(DECK_A, kSongA);
        EXPECT_EQ(storedLoop(kSongA), c.stored) << what;
        EXPECT_EQ(fake_library_cursors(kSongA).writes, 0u) << what;
    }
}

// One song on both decks: whatever order the decks leave in, the loop stored is the one set
// last, and a deck that changed nothing stores nothing.
TEST_F(Mapping, LoopOfOneSongOnBothDecksKeepsTheLatestChange) {
    struct Case {
        const char *what;
        DeckCode first_change, second_change, first_out;
    } cases[] = {
        {"B changes last, B leaves first", DECK_A, DECK_B, DECK_B},
        {"B changes last, A leaves first", DECK_A, DECK_B, DECK_A},
        {"A changes last, B leaves first", DECK_B, DECK_A, DECK_B},
        {"A alone changes, B leaves first", DECK_A, DECK_A, DECK_B},
    };
    u32 song = 40;
    for (const Case &c : cases) {
        ++song;
        load(DECK_A, song);
        dek_load_confirm(DECK_A);
        load(DECK_B, song);
        dek_load_confirm(DECK_B);
        dek_loop_confirm(loopConfirm(c.first_change, 0, 1000, 3000, 400));
        dek_loop_confirm(loopConfirm(c.second_change, 1, 7000, 9000, 200));
        const DeckCode second_out = c.first_out == DECK_A ? DECK_B : DECK_A;
        dek_unload_confirm(c.first_out, song);
        load(c.first_out, 99);
        dek_unload_confirm(second_out, song);
        EXPECT_EQ(storedLoop(song), (Loop{1, 7000, 9000})) << c.what;
        EXPECT_EQ(fake_library_cursors(song).writes, 1u) << c.what;
        load(second_out, 99);
    }
}

// A deck that takes a song the other deck holds takes the song's latest loop: the stored one,
// which holds what either deck set, unless the other deck set a later one itself. A loop the
// engine puts back at a load is no change, even cut to the song's length.
TEST_F(Mapping, ALoadTakesTheLatestLoopAndStoresNothing) {
    const u32 song = 50;
    fake_library_store_loop(song, 1, 441000, 529200);
    load(DECK_A, song);
    dek_load_confirm(DECK_A);
    dek_loop_confirm(loopConfirm(DECK_A, 1, 441000, 529200, 800, LOOP_LOADED));
    load(DECK_B, song);
    clear();
    dek_load_confirm(DECK_B);
    EXPECT_EQ(sent, (Lines{"mLoadLoopCmd 1 441000 529200 1 0"})) << "the stored loop";
    // The engine cut the loop to a song shorter than it: no change, nothing stored.
    dek_loop_confirm(loopConfirm(DECK_B, 1, 88200, 88200, 0, LOOP_LOADED));
    dek_unload_confirm(DECK_B, song);
    EXPECT_EQ(fake_library_cursors(song).writes, 0u) << "a loop cut at its load";
    load(DECK_B, song);
    dek_load_confirm(DECK_B);
    dek_loop_confirm(loopConfirm(DECK_B, 1, 441000, 529200, 800, LOOP_LOADED));
    // B sets a loop after A's; B leaves and takes the song again while A holds it.
    dek_loop_confirm(loopConfirm(DECK_A, 0, 441000, 485100, 400, LOOP_NEW));
    dek_loop_confirm(loopConfirm(DECK_B, 0, 1323000, 1411200, 400, LOOP_NEW));
    dek_unload_confirm(DECK_B, song);
    EXPECT_EQ(storedLoop(song), (Loop{0, 1323000, 1411200}));
    load(DECK_B, song);
    clear();
    dek_load_confirm(DECK_B);
    EXPECT_EQ(sent, (Lines{"mLoadLoopCmd 1 1323000 1411200 0 0"})) << "B's own, stored, not A's older copy";
    dek_loop_confirm(loopConfirm(DECK_B, 0, 1323000, 1411200, 400, LOOP_LOADED));
    // A holds a later change the drive did not take yet: B takes A's.
    dek_loop_confirm(loopConfirm(DECK_A, 1, 100, 200, 400, LOOP_NEW));
    dek_unload_confirm(DECK_B, song);
    load(DECK_B, song);
    clear();
    dek_load_confirm(DECK_B);
    EXPECT_EQ(sent, (Lines{"mLoadLoopCmd 1 100 200 1 0"})) << "A's later loop";
    dek_unload_confirm(DECK_B, song);
    EXPECT_EQ(fake_library_cursors(song).writes, 1u) << "B stored its own loop once";
    dek_unload_confirm(DECK_A, song);
    EXPECT_EQ(storedLoop(song), (Loop{1, 100, 200}));
    EXPECT_EQ(fake_library_cursors(song).writes, 2u);
}

TEST_F(Mapping, EffectTypesOutsideTheFamiliesAreIgnored) {
    fake_sound_set_fx(DECK_A, static_cast<snd_fx_type>(12), true);
    dek_coldfire_fx_leds(DECK_A);
    EXPECT_TRUE(panel.empty());
    EXPECT_EQ(d.fx_select[DECK_A], 0);
}

TEST_F(Mapping, EffectButtonsSelectToggleAndRotate) {
    press(10); // deck A filter, already selected: toggles
    press(12); // flange: select it and enable
    EXPECT_EQ(sent, (Lines{"90 31 01", "90 30 02", "90 31 01"}));
    clear();
    d.fx_select[DECK_A] = 2;
    press(69);
    press(12); // rotate the flange family: phaser, the selected family
    EXPECT_EQ(d.fx_type[2][DECK_A], FX_PHASER);
    EXPECT_EQ(sent, (Lines{"90 30 07", "mFxRotateNotify 0 0 7"}));
    EXPECT_TRUE(d.fx_popup[DECK_A]);
    clear();
    release(69); // closes the pop-up, sends no key
    EXPECT_EQ(sent, (Lines{"mPopupClear 51"}));
}

TEST_F(Mapping, PowerOpensTheShutdownPopupOnce) {
    press(96);
    press(96);
    EXPECT_EQ(sent, (Lines{"mDisplayPopupCmd 0"}));
}

// Back with the shutdown question open closes the question at its press; its release sends
// nothing, or it would close the notice the question covered. The next back is back again.
TEST_F(Mapping, BackAfterPowerSendsOneBackForItsPressAndRelease) {
    press(96);
    release(96);
    press(69);
    release(69);
    EXPECT_EQ(sent, (Lines{"mDisplayPopupCmd 0", "mKeypressCmd 65535 key FF51"}));
    EXPECT_EQ(d.power_flag.load(), 0);
    clear();
    press(69);
    release(69);
    EXPECT_EQ(sent, (Lines{"mKeypressCmd 65535 key FF51"}));
}

TEST_F(Mapping, CrossfaderAndHeadphoneMix) {
    dek_cc(65, 200);
    dek_cc(66, 55);
    d.hamster = 1;
    dek_cc(65, 200);
    EXPECT_EQ(sent, (Lines{"B7 05 C8 /100", "B7 07 C8 /100", "B7 05 37 /100"}));
}

// The panel's lists: every note and controller the board sends has a row, and no other.
TEST(MappingTables, EveryNoteAndControllerOfThePanelHasARow) {
    std::set<int> want, got;
    for (int n = 1; n <= 44; ++n) want.insert(n);
    for (int n = 64; n <= 70; ++n) want.insert(n);
    want.insert(96);
    for (const dek_note_row &row : dek_note_table()) EXPECT_TRUE(got.insert(row.note).second) << int(row.note);
    EXPECT_EQ(got, want);
    want.clear();
    got.clear();
    for (int c = 0; c <= 17; ++c) want.insert(c);
    for (int c = 64; c <= 66; ++c) want.insert(c);
    for (const dek_cc_row &row : dek_cc_table()) EXPECT_TRUE(got.insert(row.control).second) << int(row.control);
    EXPECT_EQ(got, want);
    // Deck rows: odd notes are deck B, even deck A; even controllers A, odd B.
    for (const dek_note_row &row : dek_note_table()) {
        if (row.note >= 3 && row.note <= 44) {
            EXPECT_EQ(row.deck, row.note % 2 ? DECK_B : DECK_A) << int(row.note);
        }
    }
    for (const dek_cc_row &row : dek_cc_table()) {
        if (row.control <= 17) {
            EXPECT_EQ(row.deck, row.control % 2 ? DECK_B : DECK_A) << int(row.control);
        }
    }
}

} // namespace
