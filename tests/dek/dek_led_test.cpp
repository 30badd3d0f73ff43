// LED, loop-LED, effect-LED, level and repaint writes as the board receives them through a
// pseudo-terminal, and the mirror they leave.
#include "dek/dek_data.h"
#include "dek/dek_levels.h"
#include "dek/dek_link.h"
#include "neighbours/fake_sound_meters.h"
#include "ptypeer/pty_peer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<u8>;

// Turns whitespace-separated hex words into bytes, so "90 24 56" gives {0x90, 0x24, 0x56} and ""
// gives an empty vector. That empty vector is how the table rows say a call sends nothing. A word
// starting with '#' drops the rest of its line, so fixtures can hold notes. A word that is not hex
// makes std::stoul throw.
Bytes ledHex(const std::string &text) {
    Bytes out;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        // The extraction operator never yields an empty word, so reading word[0] always finds a
        // character.
        if (word[0] == '#') {
            std::getline(in, word);
            continue;
        }
        out.push_back(static_cast<u8>(std::stoul(word, nullptr, 16)));
    }
    return out;
}

// A board on a pty with the panel line open on its slave; every test starts from the start
// values of the module's state.
class DekLeds : public testing::Test {
  protected:
    // The pty must be usable before its slave is opened as the panel line. State is reset after
    // that, so each test starts from the start values and from silent meters.
    void SetUp() override {
        ASSERT_TRUE(peer_.ok());
        ASSERT_GE(cf_open(peer_.slave_path().c_str()), 0);
        dek_reset_state(0);
        fake_sound_meters_reset();
    }
    void TearDown() override { cf_close(); }

    // Returns: what the board received from the calls so far. A marker written after them
    // shows where they ended, so that "nothing" is told apart from "not yet".
    Bytes received() {
        constexpr u8 kMarker[] = {0x90, 0x7F, 0x7F};
        EXPECT_TRUE(dek_panel_send(fd_tty, kMarker));
        Bytes got;
        std::vector<u8> message;
        // Each message the peer reads is appended until the marker itself arrives. A 2000 ms wait
        // with no message ends the loop, and the failure below then reports what arrived so far.
        while (peer_.next_message(&message, 2000ms)) {
            if (message == Bytes(kMarker, kMarker + 3)) return got;
            got.insert(got.end(), message.begin(), message.end());
        }
        ADD_FAILURE() << "no marker";
        return got;
    }

    orvtest::PtyPeer peer_;
};

// All rows run in one test against one state, so a row's bytes are those its own write produces
// after the rows before it. The crossfader rows show both crossfader LEDs written in every case.
TEST_F(DekLeds, WritesByIdAreTheBoardsBytes) {
    struct Case {
        const char *name;
        DeckCode deck;
        u8 id;
        u8 state;
        const char *bytes;
    };
    const Case cases[] = {
        {"play A blinking", DECK_A, BTN_PLAY, 2, "90 24 56"},
        {"play B on", DECK_B, BTN_PLAY, LED_RED, "90 23 01"},
        {"play A down", DECK_A, BTN_PLAY, LED_DOWN, "90 24 01"},
        {"pitch B up", DECK_B, LED_PITCH, LED_UP, "90 37 01"},
        {"pitch A off", DECK_A, LED_PITCH, 3, "90 36 00"},
        {"crossfader B on", DECK_B, LED_CROSSFADE, 1, "90 34 00 90 35 01"},
        {"crossfader A on", DECK_A, LED_CROSSFADE, 1, "90 34 01 90 35 00"},
        {"crossfader A blinking", DECK_A, LED_CROSSFADE, 2, "90 35 00 90 34 56"},
        {"crossfader B blinking", DECK_B, LED_CROSSFADE, 6, "90 34 00 90 35 56"},
        {"crossfader off", DECK_B, LED_CROSSFADE, 0, "90 34 00 90 35 00"},
        {"keylock setting on", DECK_A, LED_KEYLOCK, 0, "90 30 01"},
        {"keylock setting off", DECK_B, LED_KEYLOCK, 1, "90 31 00"},
        {"home", DECK_INVALID, LED_HOME, 1, "90 41 00 90 42 00 90 43 00 90 40 01"},
        {"browse", DECK_INVALID, LED_BROWSE, 0, "90 41 01 90 42 00 90 43 00 90 40 00"},
        {"play queue", DECK_INVALID, LED_PLAYLIST, 0, "90 41 00 90 42 01 90 43 00 90 40 00"},
        {"settings", DECK_INVALID, LED_SYSTEM, 0, "90 41 00 90 42 00 90 43 01 90 40 00"},
        {"record off", DECK_INVALID, LED_RECORD, 0, "90 44 00"},
        {"record on", DECK_INVALID, LED_RECORD, 1, "90 44 01"},
        {"record blinking", DECK_INVALID, LED_RECORD, 2, "90 44 56"},
        {"record state 5", DECK_INVALID, LED_RECORD, 5, ""},
        {"cue button", DECK_A, BTN_CUE, 1, ""},
        {"record on a deck", DECK_A, LED_RECORD, 1, ""},
        {"screen key on a deck", DECK_B, LED_HOME, 1, ""},
        {"play on the global LEDs", DECK_INVALID, BTN_PLAY, 1, ""},
        {"crossfader tracking", DECK_A, LED_POLL_XFADE, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // received() is called after each write, so a row's bytes never mix with the next row's.
        dek_cf_led_write(c.deck, c.id, c.state);
        EXPECT_EQ(received(), ledHex(c.bytes));
    }
    // Every id from 0 to 12 on DECK_S4 must send nothing.
    for (u8 id = 0; id <= 12; ++id) dek_led_write(DECK_S4, id, LED_RED);
    EXPECT_EQ(received(), Bytes{}) << "deck 5";
}

TEST_F(DekLeds, WritesByIdKeepTheMirror) {
    dek_cf_led_write(DECK_A, BTN_PLAY, 2);
    EXPECT_FALSE(led.play[0]);
    dek_cf_led_write(DECK_B, BTN_PLAY, LED_RED);
    EXPECT_TRUE(led.play[1]);
    dek_cf_led_write(DECK_B, LED_CROSSFADE, 1);
    EXPECT_EQ(led.xfade[0], 0);
    EXPECT_EQ(led.xfade[1], 1);
    dek_cf_led_write(DECK_A, LED_CROSSFADE, 2);
    EXPECT_EQ(led.xfade[0], 2);
    EXPECT_EQ(led.xfade[1], 0);
    // A write of LED_POLL_XFADE sends nothing for deck A, yet the mirror's xfade[0] ends at 3.
    dek_cf_led_write(DECK_A, LED_POLL_XFADE, 0);
    EXPECT_EQ(led.xfade[0], 3);
    dek_cf_led_write(DECK_INVALID, LED_HOME, 1);
    EXPECT_EQ(led.screen, 64);
    dek_cf_led_write(DECK_INVALID, LED_RECORD, 2);
    // State 5 is not a record state. The mirror keeps the blinking value 0x56 that the write
    // before left.
    dek_cf_led_write(DECK_INVALID, LED_RECORD, 5);
    EXPECT_EQ(led.record, 0x56);
    dek_cf_led_write(DECK_B, LED_KEYLOCK, 0);
    EXPECT_TRUE(led.keylock[1]);
    // Takes what the writes sent without checking it. It only fails if the marker never arrives.
    received();
}

TEST_F(DekLeds, LoopLedsFollowTheLoopState) {
    struct Case {
        DeckCode deck;
        int state;
        const char *bytes;
        bool autoloop, reloop; // the mirror afterwards, starting from both set
    };
    const Case cases[] = {
        {DECK_A, LOOP_EMPTY, "90 12 00 90 18 00", false, false},
        {DECK_B, LOOP_EMPTY, "90 11 00 90 17 00", false, false},
        {DECK_A, MANUAL_END_PENDING, "90 12 00 90 14 01 90 16 00", true, true},
        {DECK_B, MANUAL_ON, "90 11 00 90 13 01 90 15 01", true, true},
        {DECK_A, AUTO_ON, "90 12 01 90 18 66", true, true},
        {DECK_A, MANUAL_OFF, "90 12 00 90 18 66", false, true},
        {DECK_B, AUTO_OFF, "90 11 00 90 17 66", false, true},
        {DECK_A, 6, "", true, true},
        {DECK_B, 200, "", true, true},
        {DECK_A, -1, "", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "deck " << int(c.deck) << " state " << c.state);
        // Both mirror flags are set before each case, so the expected columns show exactly which
        // flags a state clears. A state outside the enum (6, 200, -1) leaves both set and sends
        // nothing.
        led.autoloop[c.deck] = led.reloop[c.deck] = true;
        d.loop_state_flag[c.deck] = c.state;
        update_coldfire_loop_leds(c.deck);
        EXPECT_EQ(received(), ledHex(c.bytes));
        EXPECT_EQ(led.autoloop[c.deck], c.autoloop);
        EXPECT_EQ(led.reloop[c.deck], c.reloop);
    }
    // A deck other than A or B gets no loop-LED bytes.
    update_coldfire_loop_leds(DECK_S1);
    EXPECT_EQ(received(), Bytes{});
}

TEST_F(DekLeds, EffectLedsFollowTheSlot) {
    // Filter selected and off at start; the slot now holds an enabled delay.
    fake_sound_set_fx(DECK_A, FX_DELAY, true);
    dek_coldfire_fx_leds(DECK_A);
    // Delay is not the filter family selected at start. The filter LED is turned off, the other
    // family's LED is lit, and fx_select moves to 1.
    EXPECT_EQ(received(), ledHex("90 0A 00 90 10 01"));
    EXPECT_EQ(d.fx_select[0], 1);
    EXPECT_EQ(led.fx[0], 16);
    EXPECT_TRUE(d.fx_enable[0]);
    fake_sound_set_fx(DECK_A, FX_DELAY, false);
    dek_coldfire_fx_leds(DECK_A);
    EXPECT_EQ(received(), ledHex("90 10 00"));
    EXPECT_EQ(led.fx[0], -1);
    // A type no family remembers leaves the selection where it is.
    fake_sound_set_fx(DECK_B, FX_PHASER, true);
    dek_coldfire_fx_leds(DECK_B);
    // Phaser belongs to no remembered family. The same LED is written off and then on, and
    // fx_select stays 0.
    EXPECT_EQ(received(), ledHex("90 09 00 90 09 01"));
    EXPECT_EQ(d.fx_select[1], 0);
    dek_coldfire_fx_leds(DECK_S2);
    EXPECT_EQ(received(), Bytes{});
}

TEST_F(DekLeds, LevelsAreWrittenOnlyWhenTheyChange) {
    // No song on either deck: the LEDs stay dark whatever the deck meter says; the meters
    // show the second levels.
    fake_sound_set_vu(0, 1.0f);
    fake_sound_set_vu(2, 1.0f);
    fake_sound_set_vu(3, 0.5f);
    fake_sound_set_mic_vu(1.0f);
    dek_cf_vu_led(fd_tty);
    // With no song loaded, only the two meter values and the third level LED are written. Meters
    // 0x37 and 0x36 come from linear levels 1.0 and 0.5.
    EXPECT_EQ(received(), ledHex("B0 30 37 B0 31 36 90 38 01"));
    // The mirror already holds these values, so an identical second call writes nothing.
    dek_cf_vu_led(fd_tty);
    EXPECT_EQ(received(), Bytes{});
    // With the VU setting the LEDs take the second levels.
    d.vu = true;
    // Turning on the VU setting changes which values the LEDs take, so new bytes follow even with
    // the same meters.
    dek_cf_vu_led(fd_tty);
    EXPECT_EQ(received(), ledHex("90 32 01 B0 30 30 90 33 03 B0 31 30"));
}

TEST_F(DekLeds, TheRestartRepaintIsTheWholeMirrorInGroups) {
    led.autoloop[0] = led.reloop[0] = led.play[0] = led.touch[0] = led.keylock[0] = led.pitch[0] = true;
    led.xfade[0] = 2;
    led.reloop[1] = led.mon[1] = led.scratch[1] = true;
    led.xfade[1] = 3;
    led.fx[0] = 12;
    led.screen = 67;
    led.record = 0x56;
    const int vu[5] = {2, 3, 50, 48, 1};
    for (int i = 0; i < 5; ++i) led.vu_out[i] = vu[i];
    // The board restarts: one read of the line repaints it.
    constexpr u8 kRestart[] = {0xF0, 0x00, 0x01, 0x5A, 0x7F, 0xF7};
    ASSERT_TRUE(peer_.send(kRestart));
    coldfire_input(fd_tty);
    // If the fixture is missing, the text is empty, and the size assertion stops the test before
    // the comparison. 108 bytes is 36 three-byte messages.
    std::ifstream fixture(ORV_SOURCE_DIR "/tests/fixtures/panel/repaint.hex");
    std::stringstream text;
    text << fixture.rdbuf();
    const Bytes want = ledHex(text.str());
    ASSERT_EQ(want.size(), 108u);
    EXPECT_EQ(received(), want);
}

TEST(DekLevels, ClassesAndMeterValues) {
    // The boundaries fall between -36.01 and -36.0 (class 0 to class 2) and between -0.02 and
    // -0.01 (class 3 to class 1).
    const std::pair<float, int> classes[] = {{-100.0f, 0}, {-36.01f, 0}, {-36.0f, 2}, {-20.0f, 2}, {-12.0f, 3},
                                             {-0.02f, 3},  {-0.01f, 1},  {0.0f, 1},    {6.0f, 1}};
    for (const auto &[db, cls] : classes) EXPECT_EQ(dek_level_class(db), cls) << db;
    // Each halving of the linear level lowers the meter by one, from 55 at 1.0. Zero, NaN and
    // negative levels all give 48.
    const std::pair<float, int> meters[] = {{1.0f, 55}, {0.5f, 54}, {0.25f, 53}, {0.0f, 48}, {NAN, 48}, {-1.0f, 48}};
    for (const auto &[linear, value] : meters) EXPECT_EQ(dek_meter_value(linear), value) << linear;
}

TEST(DekLevels, AnUpdateWritesWhatChangedInOrder) {
    dek_leds mirror;
    dek_level_bytes out;
    // Traced: -20 dB is class 2, giving "90 32 02"; 0.5 gives meter 54 (0x36); 0.0 gives 48
    // (0x30); -6 dB is class 3, giving "90 38 03". vu_out[0] and vu_out[3] record 2 and 48.
    const dek_levels levels{{-20.0f, -100.0f}, {0.5f, 0.0f}, -6.0f};
    dek_levels_update(mirror, levels, out);
    EXPECT_EQ(Bytes(out.bytes.begin(), out.bytes.begin() + out.size),
              ledHex("90 32 02 B0 30 36 B0 31 30 90 38 03"));
    EXPECT_EQ(mirror.vu_out[0], 2);
    EXPECT_EQ(mirror.vu_out[3], 48);
    // The mirror now matches the levels, so the same update produces no bytes.
    dek_levels_update(mirror, levels, out);
    EXPECT_EQ(out.size, 0u);
}

TEST(DekData, StartValues) {
    // The argument passed to dek_reset_state ends up in d.hamster.
    dek_reset_state(1);
    EXPECT_EQ(d.hamster, 1u);
    EXPECT_EQ(d.dek_mode[1], PITCH);
    EXPECT_EQ(d.loop_length[0], 66);
    EXPECT_EQ(d.current_loop_length[1], 400);
    EXPECT_EQ(d.loop_pos_orig[1][2], 0xFFFFFFFFu);
    EXPECT_EQ(d.fx_type[1][1], FX_DELAY);
    EXPECT_EQ(d.fx_type[3][0], FX_SLICE);
    EXPECT_EQ(d.tap_index[0], -1);
    EXPECT_EQ(d.xfade, 64);
    EXPECT_EQ(d.pitch_slider[1], 64);
    EXPECT_EQ(d.sync_type, 1u);
    EXPECT_TRUE(d.skew_mode);
    EXPECT_TRUE(d.run);
    EXPECT_FALSE(d.lock.load());
    EXPECT_EQ(led.fx[0], -1);
    EXPECT_EQ(led.screen, 65);
    u8 version[4];
    // Right after a reset, no board version is known, and the call returns -1.
    EXPECT_EQ(dek_get_cf_version(version), -1);
    EXPECT_EQ(dekInput.data[0], 0xFF);
}

} // namespace
