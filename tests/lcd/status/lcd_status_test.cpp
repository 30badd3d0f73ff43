// The status bar without a display: its texts, colours and icons as tables, and its refresh
// over a row of 50 ms ticks with the decks' neighbours faked, counting every label it writes.
#include "lcd/browse/lcd_browse_rows.h"
#include "lcd/shell/lcd_msgs.h"
#include "lcd/shell/lcd_pump.h"
#include "lcd/status/lcd_status_bar.h"
#include "lcd/status/lcd_status_text.h"
#include "lcd/window/lcd_text.h"
#include "lcd/lcd_rig.h"
#include "neighbours/fake_sound_meters.h"
#include "sys/msg/msgvocab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace lcdrig;

// The buffer starts zeroed and the helper returns the text up to the first NUL.
std::string tempoText(float speed) {
    std::array<char, 20> buff{};
    lcd_status_tempo_text(speed, buff);
    return buff.data();
}

std::string bpmText(float bpm, float speed) {
    std::array<char, 50> buff{};
    lcd_status_bpm_text(bpm, speed, buff);
    return buff.data();
}

// Nine bytes hold at most eight characters, which is why a length of 100 hours is cut to
// "100:00:0".
std::string timeText(s32 pos, s32 len, bool desc) {
    std::array<char, 9> buff{};
    lcd_get_time_string(pos, len, buff, desc);
    return buff.data();
}

TEST(StatusTexts, TempoAndTime) {
    EXPECT_EQ(tempoText(1.0f), "0.00%");
    EXPECT_EQ(tempoText(1.02f), "2.00%");
    EXPECT_EQ(tempoText(0.92f), "-8.00%");
    EXPECT_EQ(tempoText(1.08f), "8.00%");
    EXPECT_EQ(tempoText(NAN), "N/A");
    // 128 × 1.02 = 130.56; a BPM of 0, a NaN, or 9999 × 0.5 = 4999.5 all give N/A.
    EXPECT_EQ(bpmText(128.0f, 1.02f), "130.56");
    EXPECT_EQ(bpmText(0.0f, 1.02f), "N/A");
    EXPECT_EQ(bpmText(9999.0f, 0.5f), "N/A");
    EXPECT_EQ(bpmText(NAN, 1.0f), "N/A");
    // 205600 ms is 205.6 s, which rounds to 206 s, or 03:26; 3723000 ms is 1 h 2 min 3 s.
    EXPECT_EQ(timeText(205600, 0, false), "03:26");
    EXPECT_EQ(timeText(3723000, 0, false), "1:02:03");
    // Counting down shows what remains: 200000 - 60000 = 140000 ms, or 02:20.
    EXPECT_EQ(timeText(60000, 200000, true), "02:20");
    // No song in the engine: position and length stay -1.
    EXPECT_EQ(timeText(-1, -1, false), "--:--");
    // A deck with no song shows --:-- when counting up and 00:00 when counting down.
    EXPECT_EQ(timeText(-1, -1, true), "00:00");
    // A damaged length of 100 hours stays inside the 9 bytes.
    EXPECT_EQ(timeText(0, 360000000, true), "100:00:0");
}

TEST(StatusTexts, TempoColourByOriginSharedWithTheLists) {
    // Origin types 0 to 7 get the same colour from the status bar and from the browse list, which
    // takes the type as a decimal string.
    const char *const colours[] = {"#ff6b6b", "#ff6b6b", "#f080c0", "white", "#80a0ff", "#80a0ff", "white", "white"};
    for (int type = 0; type < 8; ++type) {
        EXPECT_STREQ(lcd_bpm_type_colour(type), colours[type]) << type;
        EXPECT_STREQ(lcd_browse_bpm_colour(std::to_string(type), false), colours[type]) << type;
    }
}

struct FxCase {
    snd_fx_type fx;
    bool enabled;
    u8 rate;
    const char *caption;
    const char *colour;
    const char *value;
};

// For the filter, the rate picks the caption: in this table 0 to 61 give LOPASS, 62 to 65 COMBO
// and 66 to 127 HIPASS. COMBO and an unknown effect show " \n" as their value. The caption is red
// only when the effect is enabled and known; an unknown effect stays grey even when enabled.
TEST(StatusTexts, EffectCaptionAndValue) {
    const FxCase cases[] = {
        {FX_FILTER, false, 0, "LOPASS", "grey", "0.1"},  {FX_FILTER, true, 30, "LOPASS", "#ff6b6b", "2.5"},
        {FX_FILTER, true, 61, "LOPASS", "#ff6b6b", "10"},    {FX_FILTER, false, 62, "COMBO", "grey", " \n"},
        {FX_FILTER, true, 65, "COMBO", "#ff6b6b", " \n"},    {FX_FILTER, false, 66, "HIPASS", "grey", "0.1"},
        {FX_FILTER, false, 127, "HIPASS", "grey", "10"}, {FX_DELAY, true, 64, "DELAY", "#ff6b6b", "5.0"},
        {FX_PHASER, false, 127, "PHASER", "grey", "10"}, {FX_TAPE_DELAY, false, 0, "TAPEDLY", "grey", "0.1"},
        {FX_RBSLICE, true, 1, "RBSLICE", "#ff6b6b", "0.1"},  {static_cast<snd_fx_type>(10), true, 64, "FX", "grey", " \n"},
    };
    for (const FxCase &c : cases) {
        const lcd_fx_texts t = lcd_status_fx_texts(c.fx, c.enabled, c.rate);
        EXPECT_STREQ(t.caption, c.caption) << c.fx << " " << int(c.rate);
        EXPECT_STREQ(t.caption_colour, c.colour) << c.fx << " " << int(c.rate);
        EXPECT_STREQ(t.value, c.value) << c.fx << " " << int(c.rate);
    }
}

// In this table, deck 0 gets green icons and decks 1 and 5 blue; state 1 plays and 0 pauses, and
// other states are blank. The empty flag blanks deck 0, but deck 1 in state 1 still shows play.
TEST(StatusIcons, PlayStateAndDeviation) {
    struct Case {
        int deck, state;
        bool empty;
        const char *icon;
    };
    const Case cases[] = {
        {0, 1, false, "/gtk-2.0/Play_Icon_Green.png"}, {0, 0, false, "/gtk-2.0/Pause_Icon_Green.png"},
        {0, 0, true, "/gtk-2.0/Blank_Icon.png"},       {0, 2, false, "/gtk-2.0/Blank_Icon.png"},
        {1, 1, true, "/gtk-2.0/Play_Icon_Blue.png"},   {5, 0, false, "/gtk-2.0/Pause_Icon_Blue.png"},
        {5, 1, false, "/gtk-2.0/Play_Icon_Blue.png"},  {1, 6, false, "/gtk-2.0/Blank_Icon.png"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(lcd_status_play_icon(c.deck, c.state, c.empty), c.icon) << c.deck << " " << c.state;
    for (int state = 0; state < 8; ++state) {
        // Only deviation state 5 (up) and state 6 (down) have arrows; every other state is the
        // blank tempo icon.
        const char *icon = state == 5   ? "/gtk-2.0/Tempo_Arrow_UP.png"
                           : state == 6 ? "/gtk-2.0/Tempo_Arrow_DOWN.png"
                                        : "/gtk-2.0/Blank_Icon_TEMPO.png";
        EXPECT_STREQ(lcd_status_deviation_icon(state), icon) << state;
    }
    // Through the bar's operations, which work without a screen: decks 1 and 5 both address B.
    lcd_status_bar_update_deviation(5, 5);
    // Deck 5 in state 5 sets the deck B arrow, and deck 0 in state 0 blanks deck A.
    EXPECT_STREQ(lcd_status_bar_icon(LCD_SB_DEV_B), "/gtk-2.0/Tempo_Arrow_UP.png");
    lcd_status_bar_update_deviation(0, 0);
    EXPECT_STREQ(lcd_status_bar_icon(LCD_SB_DEV_A), "/gtk-2.0/Blank_Icon_TEMPO.png");
}

// What one refresh wrote: "<refresh> <deck> <label>=<text> <colour>".
class Recorder : public lcd_status_sink {
  public:
    void set_label(int deck, lcd_sb_label label, const char *text, const char *colour) override {
        // Indexed by the label enum, so the order of these names has to follow it.
        static constexpr const char *kNames[] = {"title", "artist", "time", "tempo", "bpm", "fx", "fxvalue"};
        const std::string what = std::string(deck == 0 ? "A " : "B ") + kNames[static_cast<int>(label)];
        // A null colour, meaning the label keeps its default colour, is recorded as "plain".
        const std::string shows = std::string(text) + " " + (colour ? colour : "plain");
        writes.push_back(std::to_string(refresh) + " " + what + "=" + shows);
        shown[what] = shows;
    }
    // Counted so a test can check that the first refresh reports the bar ready exactly once.
    void bar_ready(bool) override { ++ready; }
    // The bar can ask for a refresh while one is running; refresh is not incremented, so those
    // writes carry the number of the refresh they are nested in.
    void refresh_now() override {
        ++nested;
        lcd_status_bar_refresh_into(*this);
    }
    void run() {
        ++refresh;
        lcd_status_bar_refresh_into(*this);
    }
    // Hands back the writes and clears them, so each check sees only what came after the last
    // take.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(writes);
        return out;
    }
    int refresh = 0;
    int ready = 0;
    int nested = 0;
    std::vector<std::string> writes;
    std::map<std::string, std::string> shown; // what each label shows now, by "A fxvalue"
};

class StatusRefresh : public InterfaceTest {
  protected:
    // Each test starts with reset fakes, BPM 0 on both decks, a queue registered for the LCD's
    // messages, the module init pumped through, and a track-end warning of 10 s.
    void SetUp() override {
        InterfaceTest::SetUp();
        fake_sound_reset();
        fake_sound_meters_reset();
        fake_controls_set_bpm(DECK_A, 0.0f);
        fake_controls_set_bpm(DECK_B, 0.0f);
        queue = q_create("@lcd_in_q", Q_TYPE_FAST, 256);
        const auto ids = lcd_msgs();
        q_register(queue, ids.data(), static_cast<int>(ids.size()));
        msg m{};
        msg_stuff_sysex(&m, mModuleInit, MODULE_LCD);
        put(m);
        setting(mSettingConfirmTrackEndWarning, 1); // 10 s
    }
    void TearDown() override {
        // One more tick after teardown handles whatever teardown queued, before the queue is
        // unregistered and destroyed.
        lcd_pump_teardown();
        lcd_pump_tick(queue);
        const auto ids = lcd_msgs();
        q_unregister(queue, ids.data(), static_cast<int>(ids.size()));
        q_destroy(queue);
        fake_sound_reset();
        fake_sound_meters_reset();
        fake_controls_set_bpm(DECK_A, 0.0f);
        fake_controls_set_bpm(DECK_B, 0.0f);
        InterfaceTest::TearDown();
    }
    void put(const msg &m) {
        // Each message is pumped at once, so it has been handled before the test goes on.
        q_put(queue, &m, Q_PRIORITY, 0);
        lcd_pump_tick(queue);
    }
    void setting(u16 name, u32 value) {
        msg m{};
        msg_stuff_setting(&m, name, value);
        put(m);
    }
    void load(u16 deck, u32 song) {
        msg m{};
        // A load confirm for song N makes the deck's title "Song N".
        msg_stuff_track(&m, mLoadConfirm, deck, song, 0);
        put(m);
    }
    void unload(u16 deck) {
        msg m{};
        msg_stuff_track(&m, mUnloadConfirm, deck, 0, 0);
        put(m);
    }

    msgq *queue = nullptr;
    Recorder bar;
};

TEST_F(StatusRefresh, EndOfSongWarningFlashesEveryEleventhRefresh) {
    load(DECK_A, 7);
    // The track has 10001 ms left, shown as 00:10; one 50 ms tick later 9951 ms remain, below the
    // 10 s warning.
    fake_controls_set_bpm(DECK_A, 128.0f, BPM_An);
    s32 pos = 189999;
    fake_sound_set_position(DECK_A, 0, pos, 200000);
    bar.run();
    EXPECT_EQ(bar.ready, 1);
    // The first refresh writes every label of both decks, with the empty deck B shown plain, and
    // reports the bar ready.
    EXPECT_EQ(bar.take(), (std::vector<std::string>{
                              "1 A title=Song 7 white", "1 A artist= white", "1 B title=empty plain",
                              "1 B time= plain", "1 B bpm= white", "1 B fxvalue= white", "1 B tempo=0.00% white",
                              "1 B artist= plain", "1 A time=00:10 white", "1 A bpm=128.00 white",
                              "1 A fx=LOPASS grey", "1 A fxvalue=0.1 white"}));
    std::vector<std::string> expected;
    // Thirty-two 50 ms ticks; during the warning the time is written only with the flash, so at
    // refresh 11 there are 9551 ms left (00:10). 00:09 is reached at refresh 12 but first written
    // at 22 (9001 ms), and 33 has 8451 ms (00:08).
    for (int r = 2; r <= 33; ++r) {
        pos += 50;
        fake_sound_set_position(DECK_A, 0, pos, 200000);
        bar.run();
        for (const std::string &w : bar.take()) expected.push_back(w);
    }
    // 10 s before the end: title and artist turn red at once, in a refresh nested in the 2nd;
    // then title, artist and time take the flash colour of the moment every eleventh refresh.
    EXPECT_EQ(expected, (std::vector<std::string>{
                            "2 A title=Song 7 #ff6b6b", "2 A artist= #ff6b6b",
                            "11 A title=Song 7 white", "11 A artist= white", "11 A time=00:10 white",
                            "22 A title=Song 7 #ff6b6b", "22 A artist= #ff6b6b", "22 A time=00:09 #ff6b6b",
                            "33 A title=Song 7 #ff6b6b", "33 A artist= #ff6b6b", "33 A time=00:08 #ff6b6b"}));
    // Entering the warning caused exactly one nested refresh.
    EXPECT_EQ(bar.nested, 1);
    // A seek back leaves the warning: white at once, the time as soon as its second differs.
    fake_sound_set_position(DECK_A, 0, 100000, 200000);
    bar.run();
    // At 100000 ms the warning ends: 100000 ms remain (01:40), and leaving the warning causes a
    // second nested refresh.
    EXPECT_EQ(bar.take(), (std::vector<std::string>{"34 A title=Song 7 white", "34 A artist= white",
                                                    "34 A time=01:40 white"}));
    EXPECT_EQ(bar.nested, 2);
}

TEST_F(StatusRefresh, SteadyPlayRedrawsOnlyTheTimes) {
    load(DECK_A, 3);
    load(DECK_B, 4);
    // Deck A shows 2.00% and 128 × 1.02 = 130.56, coloured for its tap origin. Deck B's 9999 BPM
    // shows N/A in red, and its enabled delay at rate 64 shows 5.0.
    fake_sound_set_speed(DECK_A, 1.02f);
    fake_controls_set_bpm(DECK_A, 128.0f, BPM_An_Tap);
    fake_controls_set_bpm(DECK_B, 9999.0f, BPM_NotAn_NoTag);
    fake_sound_set_fx(DECK_B, FX_DELAY, true, 64);
    s32 a = 10000, b = 20500;
    fake_sound_set_position(DECK_A, 0, a, 200000);
    // 190000 ms remain on A (03:10) and 179500 on B, which rounds up to 180 s (03:00).
    fake_sound_set_position(DECK_B, 0, b, 200000);
    bar.run();
    const auto first = bar.take();
    for (const char *w : {"1 A tempo=2.00% white", "1 A bpm=130.56 #80a0ff", "1 B bpm=N/A #ff6b6b",
                          "1 B fx=DELAY #ff6b6b", "1 B fxvalue=5.0 white", "1 A time=03:10 white",
                          "1 B time=03:00 white"})
        EXPECT_NE(std::find(first.begin(), first.end(), w), first.end()) << w;
    int timesA = 0, timesB = 0;
    // A hundred 50 ms ticks make 5 s, so each shown second changes five times: A crosses 189.5 to
    // 185.5 s, and B goes from 180 to 179 s on the first tick and on to 175 s. Any write other
    // than a time fails the test.
    for (int r = 0; r < 100; ++r) {
        fake_sound_set_position(DECK_A, 0, a += 50, 200000);
        fake_sound_set_position(DECK_B, 0, b += 50, 200000);
        bar.run();
        for (const std::string &w : bar.take()) {
            if (w.find(" A time=") != std::string::npos) ++timesA;
            else if (w.find(" B time=") != std::string::npos) ++timesB;
            else ADD_FAILURE() << w;
        }
    }
    EXPECT_EQ(timesA, 5);
    EXPECT_EQ(timesB, 5);
    // Only the origin of the tempo changes: recoloured.
    fake_controls_set_bpm(DECK_A, 128.0f, BPM_An);
    bar.run();
    // Refresh 102 follows the first refresh and the 100 ticks; a new origin with the same value
    // only recolours the BPM.
    EXPECT_EQ(bar.take(), (std::vector<std::string>{"102 A bpm=130.56 white"}));
}

// The remaining time of a paused deck follows a corrected song length at the next refresh,
// rounded to the nearest second as everywhere else; a length that changes nothing shown is
// drawn again all the same, once.
TEST_F(StatusRefresh, PausedDeckFollowsANewLength) {
    load(DECK_A, 3);
    // 230400 ms rounds to 230 s, or 03:50.
    fake_sound_set_position(DECK_A, 0, 0, 230400);
    bar.run();
    bar.take();
    struct Step {
        s32 length;
        std::vector<std::string> writes;
    };
    // The first run is refresh 1, so the steps are refreshes 2 to 6: 230600 ms rounds to 231 s
    // (03:51); the same length again writes nothing; 230900 ms still shows 03:51 but is written
    // once; 214499 ms rounds down to 214 s (03:34).
    const Step steps[] = {{230400, {}},
                          {230600, {"3 A time=03:51 white"}},
                          {230600, {}},
                          {230900, {"5 A time=03:51 white"}},
                          {214499, {"6 A time=03:34 white"}}};
    for (const Step &s : steps) {
        fake_sound_set_position(DECK_A, 0, 0, s.length);
        bar.run();
        EXPECT_EQ(bar.take(), s.writes) << s.length;
    }
}

TEST_F(StatusRefresh, UnloadClearsTheDeck) {
    load(DECK_B, 9);
    fake_controls_set_bpm(DECK_B, 120.0f, BPM_An);
    fake_sound_set_position(DECK_B, 0, 1000, 200000);
    bar.run();
    bar.take();
    unload(DECK_B);
    // Unloading marks deck B (index 1) empty and blanks its play icon without waiting for a
    // refresh.
    EXPECT_TRUE(lcd_status_bar_update_empty(1));
    EXPECT_STREQ(lcd_status_bar_icon(LCD_SB_PLAY_B), "/gtk-2.0/Blank_Icon.png");
    bar.run();
    // The next refresh writes the same empty-deck labels as the first refresh of an empty deck,
    // and the one after that writes nothing.
    EXPECT_EQ(bar.take(), (std::vector<std::string>{"2 B title=empty plain", "2 B time= plain", "2 B bpm= white",
                                                    "2 B fxvalue= white", "2 B tempo=0.00% white",
                                                    "2 B artist= plain"}));
    bar.run();
    EXPECT_TRUE(bar.take().empty());
    // The tempo comes back with the next song, whatever it is.
    load(DECK_B, 10);
    bar.run();
    const auto back = bar.take();
    // The BPM set before the unload shows again at refresh 4 once a song is loaded.
    EXPECT_NE(std::find(back.begin(), back.end(), "4 B bpm=120.00 white"), back.end());
}

// Clearing a deck blanks its effect value; the effect stays as it was, and its value comes back
// with the deck's next song, the same one or another, for every effect and either side of the
// filter.
TEST_F(StatusRefresh, EffectValueComesBackWithEverySong) {
    struct Case {
        u16 deck;
        snd_fx_type fx;
        bool enabled;
        u8 rate;
        const char *caption; // with its colour
        const char *value;
    };
    // With the effect enabled the caption is red; rate 50 on the low-pass gives 6.8 and rate 100
    // on the high-pass 3.2.
    const Case cases[] = {
        {DECK_A, FX_FILTER, false, 50, "LOPASS grey", "6.8"},
        {DECK_B, FX_FILTER, true, 100, "HIPASS #ff6b6b", "3.2"},
        {DECK_A, FX_FILTER, true, 63, "COMBO #ff6b6b", " \n"},
        {DECK_B, FX_DELAY, false, 64, "DELAY grey", "5.0"},
        {DECK_A, FX_RBSLICE, true, 127, "RBSLICE #ff6b6b", "10"},
    };
    u32 song = 20;
    for (const Case &c : cases) {
        const std::string side = c.deck == DECK_A ? "A " : "B ";
        fake_sound_set_fx(c.deck == DECK_A ? DECK_A : DECK_B, c.fx, c.enabled, c.rate);
        const std::string value = std::string(c.value) + " white";
        // The same song loaded twice and then a different one, so the value has to come back in
        // both cases.
        for (const u32 next : {song + 1, song + 1, song + 2}) {
            load(c.deck, next);
            bar.run();
            EXPECT_EQ(bar.shown[side + "fx"], c.caption) << c.caption << " song " << next;
            EXPECT_EQ(bar.shown[side + "fxvalue"], value) << c.caption << " song " << next;
            unload(c.deck);
            bar.run();
            EXPECT_EQ(bar.shown[side + "fxvalue"], " white") << c.caption << " song " << next;
            // An empty deck keeps its value blank while the effect stays.
            bar.run();
            EXPECT_EQ(bar.shown[side + "fxvalue"], " white") << c.caption << " song " << next;
        }
        // Moved on by two so that the next case starts with a song the last case never loaded.
        song += 2;
    }
}

TEST_F(StatusRefresh, NoSongInTheEngineCountsAsTheEnd) {
    // Counting up, both in the library fake and in the bar, so a deck without a song shows --:--.
    fake_library_set_setting(SETTING_TIME_DESC, 0);
    lcd_status_bar_time_desc(false);
    // Position -1 counts as the end, so the warning begins on the first refresh, and a refresh
    // nested in it turns the title and artist red.
    load(DECK_A, 5); // the engine reports no song: position and length stay -1
    bar.run();
    // Drawn white, then red by the refresh nested on entering the warning.
    EXPECT_EQ(bar.take(), (std::vector<std::string>{
                              "1 A title=Song 5 white", "1 A artist= white", "1 B title=empty plain",
                              "1 B time= plain", "1 B bpm= white", "1 B fxvalue= white", "1 B tempo=0.00% white",
                              "1 B artist= plain", "1 A title=Song 5 #ff6b6b", "1 A artist= #ff6b6b",
                              "1 A fx=LOPASS grey", "1 A fxvalue=0.1 white"}));
    std::vector<std::string> times;
    // Only deck A's writes are kept; the first flash comes at refresh 10 and writes the title,
    // artist and time in white.
    for (int r = 2; r <= 11; ++r) {
        bar.run();
        for (const std::string &w : bar.take())
            if (w.find(" A ") != std::string::npos) times.push_back(w);
    }
    EXPECT_EQ(times, (std::vector<std::string>{"10 A title=Song 5 white", "10 A artist= white",
                                               "10 A time=--:-- white"}));
    // The time direction confirmed: both times redrawn at once, the remaining one as 00:00.
    fake_library_set_setting(SETTING_TIME_DESC, 1);
    // The update runs outside a refresh, so its write still carries number 11; a deck without a
    // song counting down shows 00:00.
    lcd_status_bar_update_time_into(bar);
    EXPECT_EQ(bar.take(), (std::vector<std::string>{"11 A time=00:00 white"}));
    // Reset so that later tests do not inherit the counting-down setting.
    fake_library_reset();
}

} // namespace
