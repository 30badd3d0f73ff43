// The home screen on a real display (a private X server) over the fake library and engine:
// the overview pictures pixel by pixel (profiles written for the test, the placeholder, the
// warning, partial redraws, long songs), the beat lights, the side buttons and hot-cue mode,
// and on trackscan's results the tempo edits and beat alignment rewriting the right file.
#include "lcd/deck_screen_rig.h"
#include "lcd/home/lcd_home_view.h"
#include "lcd/popups/lcd_popup.h"
#include "lcd/status/lcd_status_bar.h"
#include "lcd/status/lcd_status_refresh.h"
#include "lcd/shell/lcd_transitions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace deckrig;

constexpr u32 kProfiled = 14, kLong = 15, kMissing = 16, kPlain = 17;
constexpr lcd_home_rgb kBlack{0, 0, 0};
constexpr u32 kThreeHours = 3u * 3600u * 1000u;

using Points = std::vector<songanalysis_wfv_struct>;

// Point i stands from row 15 - (i % 8) to row 15: the rows of a column tell its point apart from
// its neighbours.
Points steps(int n) {
    Points p(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        p[static_cast<std::size_t>(i)] = {static_cast<s8>(16 * (i % 8)), -16, 0, 0, 0, 0, 0, 0};
    return p;
}

// A result file with only a profile section, which is all the overview reads (the analysis
// object does not load from it).
void writeProfile(const std::string &path, const Points &points) {
    std::vector<unsigned char> bytes = {'w', 'f', 'p', 'r', 'o', 'f', 0, 0};
    const u32 size = static_cast<u32>(points.size() * sizeof(songanalysis_wfv_struct));
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<unsigned char>(size >> shift));
    const auto *raw = reinterpret_cast<const unsigned char *>(points.data());
    bytes.insert(bytes.end(), raw, raw + size);
    orvtest::writeFileBytes(path, bytes);
}

// The picture a profile gives: columns before the playhead in `played`, the others in `bright`,
// black elsewhere. Column c shows point 2c of a profile shorter than 424 points (points / 2
// columns), else point floor(c x points / 211). A song's profile is drawn to its own largest
// shown peak, which counts as 16 rows of 16 either side of row 15; the placeholder as it is.
std::vector<lcd_home_rgb> expected(const Points &points, int playhead, lcd_home_rgb played,
                                   lcd_home_rgb bright, bool placeholder = false) {
    const int n = static_cast<int>(points.size());
    const int width = n >= 424 ? 211 : n / 2;
    auto shown = [&](int c) -> const songanalysis_wfv_struct & {
        return points[static_cast<std::size_t>(n >= 424 ? c * n / 211 : 2 * c)];
    };
    int peak = 0;
    for (int c = 0; c < width; ++c) peak = std::max({peak, std::abs(shown(c).xp), std::abs(shown(c).xn)});
    auto scaled = [&](int v) { return placeholder || peak == 0 ? v : v * 256 / peak; };
    std::vector<lcd_home_rgb> px(211 * 32, kBlack);
    for (int c = 0; c < width; ++c) {
        const int top = std::max(15 - (scaled(shown(c).xp) >> 4), 0);
        const int bottom = std::min(15 - (scaled(shown(c).xn) >> 4), 32);
        for (int y = top; y < bottom; ++y)
            px[static_cast<std::size_t>(y * 211 + c)] = c < playhead ? played : bright;
    }
    return px;
}

std::vector<lcd_home_rgb> picture(int deck) {
    GdkPixbuf *pb = lcd_home_overview_pixbuf(deck);
    std::vector<lcd_home_rgb> px;
    const u8 *pixels = gdk_pixbuf_get_pixels(pb);
    const int stride = gdk_pixbuf_get_rowstride(pb);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 211; ++x) {
            const u8 *p = pixels + y * stride + 3 * x;
            px.push_back({p[0], p[1], p[2]});
        }
    return px;
}

// The first pixel that differs, as "x,y", or "" when the pictures are equal.
std::string firstDifference(const std::vector<lcd_home_rgb> &got, const std::vector<lcd_home_rgb> &want) {
    for (std::size_t i = 0; i < want.size(); ++i)
        if (got[i] != want[i])
            return std::to_string(i % 211) + "," + std::to_string(i / 211) + ": " + std::to_string(got[i].r) +
                   " " + std::to_string(got[i].g) + " " + std::to_string(got[i].b);
    return "";
}

class HomeScreen : public DeckScreenTest {
  protected:
    void SetUp() override {
        DeckScreenTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fake_song s;
        for (u32 song : {kProfiled, kLong, kMissing, kPlain}) {
            s.id = song;
            s.analysed = song != kPlain;
            fake_library_set_song(s);
        }
        fake_library_set_analysis(kMissing, files.file("missing.sar"), files.file("missing.wfv"));
    }
    // Song kProfiled with the profile points.
    void profile(const Points &points) {
        writeProfile(files.file("profiled.sar"), points);
        fake_library_set_analysis(kProfiled, files.file("profiled.sar"), files.file("profiled.wfv"));
    }
    // Refreshes until the full-redraw countdown has run out: the picture is then whole.
    static void runOut() {
        for (int i = 0; i < 2 * LCD_HOME_FIRST_PASSES; ++i) lcd_home_refresh(nullptr);
    }
    static void at(DeckCode deck, s32 position, s32 length) {
        fake_sound_set_position(deck, 0, position, length);
    }
    void warningCode(u32 code) {
        msg m{};
        msg_stuff_setting(&m, mSettingConfirmTrackEndWarning, code);
        put(m);
    }
    void trigger(int deck, int tnum, u32 pos) {
        msg m{};
        msg_stuff_trigger(&m, mTriggerConfirm, static_cast<u16>(deck), static_cast<u8>(tnum), pos, 0);
        put(m);
        settle();
    }
    static std::vector<bool> lights(int deck) {
        const lcd_home_deck_probe p = lcd_home_probe(deck);
        return {p.lights_on[0], p.lights_on[1], p.lights_on[2], p.lights_on[3]};
    }
};

TEST_F(HomeScreen, LayoutLabelsAndLeaving) {
    Probe probe({mLEDChange});
    fake_sound_set_snap(true); // the pane takes the engine's snap when it is built
    lcd_set_home_screen();
    settle();
    EXPECT_EQ(lcd_screen_state(), LCD_MENU_HOME);
    EXPECT_EQ(probe.drain(), (std::vector<std::string>{"mLEDChange 7 {value=1 key=7}"}));
    EXPECT_EQ(buttonTexts(), (std::vector<std::string>{"HotCues", "AutoDJ", "Edit BPM", "Next A", "Keylock",
                                                       "Snap", "Edit BPM", "Next B"}));
    for (int b = 0; b < 8; ++b) EXPECT_EQ(lit(b), b == 5) << "button " << b;
    const lcd_home_view &v = lcd_home_view_state();
    ASSERT_NE(v.box, nullptr);
    EXPECT_TRUE(gtk_widget_is_drawable(v.box));
    for (int deck = 0; deck < 2; ++deck) {
        GtkAllocation a;
        gtk_widget_get_allocation(v.deck[deck].image, &a);
        EXPECT_EQ((std::vector<int>{a.width, a.height}), (std::vector<int>{211, 32})) << deck;
        gtk_widget_get_allocation(v.deck[deck].lights[0], &a);
        EXPECT_EQ((std::vector<int>{a.width, a.height}), (std::vector<int>{15, 15})) << deck;
        EXPECT_STREQ(gtk_widget_get_name(v.deck[deck].lights[0]), deck == 0 ? "decka_beat" : "deckb_beat");
        EXPECT_NE(gtk_bin_get_child(GTK_BIN(v.deck[deck].art)), nullptr) << "the cover of deck " << deck;
        EXPECT_EQ(lcd_home_probe(deck).song, deck == 0 ? kSongA : kSongB);
        EXPECT_TRUE(lcd_home_probe(deck).analysed);
    }
    // The home key goes on to the waveform screen; the waveform's home key comes back.
    lcd_state_handler(LCD_H_HOME)(0);
    settle();
    EXPECT_EQ(lcd_screen_state(), LCD_MENU_WAVEFORM);
    EXPECT_FALSE(gtk_widget_is_drawable(v.box));
    lcd_state_handler(LCD_H_HOME)(0);
    settle();
    EXPECT_EQ(lcd_screen_state(), LCD_MENU_HOME);
    EXPECT_TRUE(gtk_widget_is_drawable(v.box));
    lcd_state_handler(LCD_H_BROWSE)(0);
    settle();
    EXPECT_EQ(lcd_screen_state(), LCD_MENU_BROWSE);
    EXPECT_FALSE(gtk_widget_is_drawable(v.box));
    // A song gone from deck B: no cover, no song.
    lcd_set_home_screen();
    msg unload{};
    msg_stuff_sysex(&unload, mUnloadConfirm, DECK_B);
    put(unload);
    settle();
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(v.deck[1].art)), nullptr);
    EXPECT_EQ(lcd_home_probe(1).song, 0u);
}

TEST_F(HomeScreen, PlayModeSnapPopupsAndNext) {
    Probe probe({mPlayModeChange, mSettingConfirmUserSnap, mLoadNext});
    lcd_set_home_screen();
    settle();
    press(1);
    EXPECT_EQ(lcd_state_play_mode(), 1);
    EXPECT_TRUE(lit(1));
    EXPECT_STREQ(lcd_status_bar_icon(LCD_SB_AUTODJ), "/gtk-2.0/Auto_DJ_Icon.png");
    press(1);
    EXPECT_FALSE(lit(1));
    EXPECT_STREQ(lcd_status_bar_icon(LCD_SB_AUTODJ), "/gtk-2.0/Auto_DJ_Inactive.png");
    press(5);
    EXPECT_TRUE(lit(5));
    press(3);
    press(7);
    press(5);
    EXPECT_FALSE(lit(5));
    EXPECT_EQ(probe.drain(),
              (std::vector<std::string>{"mPlayModeChange 1", "mPlayModeChange 0",
                                        "mSettingConfirmUserSnap 0 {value=1}", "mLoadNext 0", "mLoadNext 1",
                                        "mSettingConfirmUserSnap 0 {value=0}"}));
    struct Popup {
        int button;
        unsigned id;
    };
    for (const Popup &c :
         {Popup{2, POPUP_ID_CUT_DBLR_A}, Popup{6, POPUP_ID_CUT_DBLR_B}, Popup{4, POPUP_ID_KEYLOCK_DECK}}) {
        press(c.button);
        ASSERT_NE(lcd_popup_current(), nullptr) << c.button;
        EXPECT_EQ(lcd_popup_current()->id, c.id);
        lcd_popup_reset();
    }
    // A load in flight blanks both "Next" buttons; a song not analysed its deck's "Edit BPM".
    ply_set_pending(DECK_A, true);
    lcd_home_params().song_id[1] = kPlain;
    lcd_home_set_song(1);
    lcd_reset_side_buttons();
    settle();
    EXPECT_EQ(buttonTexts(),
              (std::vector<std::string>{"HotCues", "AutoDJ", "Edit BPM", " ", "Keylock", "Snap", " ", " "}));
    press(3);
    press(6);
    EXPECT_TRUE(probe.drain().empty());
    EXPECT_EQ(lcd_popup_current(), nullptr);
    ply_set_pending(DECK_A, false);
    // The play-mode key does what button 1 does, from any screen.
    lcd_to_browse(0);
    lcd_home_toggle_play_mode(0);
    EXPECT_EQ(lcd_state_play_mode(), 1);
    EXPECT_EQ(probe.drain(), std::vector<std::string>{"mPlayModeChange 1"});
}

TEST_F(HomeScreen, HotCueModeAndDeleteMode) {
    lcd_set_home_screen();
    settle();
    press(0);
    EXPECT_TRUE(lcd_in_substate(LCD_SUB_HOT_CUE));
    EXPECT_EQ(buttonTexts(), (std::vector<std::string>{"HotCues", "1", "2", "3", "Delete", "1", "2", "3"}));
    trigger(DECK_A, 1, 4000);
    trigger(DECK_B, 0, 9000);
    trigger(DECK_B, 3, 1000); // the cue: no light
    for (int b = 0; b < 8; ++b) EXPECT_EQ(lit(b), b == 0 || b == 2 || b == 5) << "button " << b;
    EXPECT_EQ(lcd_home_probe(0).cursor_pos[1], 4000u);
    press(4);
    EXPECT_EQ(lcd_home_hot_cue_delete(), 1);
    EXPECT_TRUE(lit(4));
    press(1); // does nothing in hot-cue mode
    EXPECT_EQ(lcd_state_play_mode(), 0);
    // A hot cue cleared in delete mode ends delete mode.
    trigger(DECK_A, 1, LCD_NO_POSITION);
    EXPECT_EQ(lcd_home_hot_cue_delete(), 0);
    EXPECT_FALSE(lit(4));
    EXPECT_FALSE(lit(2));
    // A new song on deck B clears its hot cues.
    loadConfirm(DECK_B, kOther);
    settle();
    EXPECT_FALSE(lit(5));
    EXPECT_EQ(lcd_home_probe(1).cursor_pos[0], LCD_NO_POSITION);
    // The search entry's buttons stay while it is open.
    lcd_add_substate(LCD_SUB_SEARCH);
    lcd_handle_home_buttons();
    EXPECT_EQ(buttonTexts()[1], "1");
    lcd_remove_substate(LCD_SUB_SEARCH);
    press(0);
    EXPECT_FALSE(lcd_in_substate(LCD_SUB_HOT_CUE));
    EXPECT_EQ(buttonTexts()[1], "AutoDJ");
    EXPECT_FALSE(lit(0));
}

TEST_F(HomeScreen, OverviewOfA420PointProfile) {
    const Points points = steps(420);
    profile(points);
    setSongs(kProfiled, kProfiled);
    at(DECK_A, 100000, 200000);
    at(DECK_B, 50000, 200000);
    lcd_set_home_screen();
    runOut();
    EXPECT_EQ(lcd_home_probe(0).overview.points, 420);
    // 210 columns; played up to the playhead, bright from it.
    EXPECT_EQ(firstDifference(picture(0), expected(points, 105, {0, 64, 0}, {143, 232, 62})), "");
    EXPECT_EQ(firstDifference(picture(1), expected(points, 52, {0, 0, 64}, {97, 180, 255})), "");
    for (int y = 0; y < 32; ++y) EXPECT_EQ(picture(0)[static_cast<std::size_t>(y * 211 + 210)], kBlack) << y;
}

TEST_F(HomeScreen, PlaceholderWithoutAnalysisOrWithAnUnreadableResultFile) {
    Points placeholder(422);
    lcd_home_placeholder(placeholder.data());
    profile(steps(420));
    setSongs(kProfiled, kPlain);
    at(DECK_A, 100000, 200000);
    at(DECK_B, 100000, 200000);
    lcd_set_home_screen();
    runOut();
    EXPECT_EQ(firstDifference(picture(1), expected(placeholder, 105, {0, 0, 64}, {97, 180, 255}, true)), "");
    EXPECT_EQ(lcd_home_probe(1).overview.points, 422);
    // Deck A's next song has a result file that cannot be read: the placeholder, not the last
    // song's overview.
    loadConfirm(DECK_A, kMissing);
    runOut();
    EXPECT_EQ(lcd_home_probe(0).overview.points, 422);
    EXPECT_EQ(firstDifference(picture(0), expected(placeholder, 105, {0, 64, 0}, {143, 232, 62}, true)), "");
    // A profile cut short in its file likewise.
    const std::vector<unsigned char> whole = orvtest::readFileBytes(files.file("profiled.sar"));
    ASSERT_GT(whole.size(), 100u);
    orvtest::writeFileBytes(files.file("profiled.sar"), {whole.begin(), whole.end() - 100});
    loadConfirm(DECK_A, kProfiled);
    runOut();
    EXPECT_EQ(lcd_home_probe(0).overview.points, 422);
}

// A song of short hits, as a drum machine makes them: a 40 ms kick on each beat and an 8 ms hat
// between, 125 BPM, three minutes, peaks at -2 dBFS, analysed by trackscan. Each point of its
// stored profile averages some twenty analysis frames, mostly quiet ones, so as stored it stands
// one row high; drawn to its own largest peak it fills the overview's height. The files stay as
// trackscan wrote them.
TEST_F(HomeScreen, ShortHitDrumSongFillsTheOverviewsHeight) {
    const std::string kick = files.file("kick.wav"), hat = files.file("hat.wav"),
                      beat = files.file("beat.wav");
    const std::string song = files.file("drums.wav"), root = files.file("drums");
    fs::create_directories(root);
    ASSERT_EQ(
        orvtest::runTool({"sox",  "-n",   "-r",     "44100", "-c", "2",    "-b",    "16",  kick, "synth",
                          "0.04", "sine", "150:50", "fade",  "0",  "0.04", "0.035", "pad", "0",  "0.2"}),
        0);
    ASSERT_EQ(orvtest::runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", hat, "synth", "0.008",
                                "whitenoise", "fade", "0", "0.008", "0.007", "pad", "0", "0.232"}),
              0);
    ASSERT_EQ(orvtest::runTool({"sox", kick, hat, beat}), 0);
    ASSERT_EQ(orvtest::runTool({"sox", beat, song, "repeat", "374", "gain", "-n", "-2"}), 0);
    ASSERT_EQ(orvtest::runTool({ORV_TRACKSCAN, song, root, "0123456789abcdef0123456789abcdef"}), 0);
    std::string sarPath, wfvPath;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().extension() == ".sar") sarPath = entry.path().string();
        if (entry.path().extension() == ".wfv") wfvPath = entry.path().string();
    }
    ASSERT_FALSE(sarPath.empty() || wfvPath.empty());
    const std::vector<unsigned char> sarBefore = orvtest::readFileBytes(sarPath),
                                     wfvBefore = orvtest::readFileBytes(wfvPath);
    Points stored(LCD_HOME_PROFILE_POINTS);
    u32 count = 0;
    ASSERT_EQ(
        songanalysis_readWaveformProfile(stored.data(), &count, sarPath.c_str(), LCD_HOME_PROFILE_POINTS),
        SONGANALYSIS_ERROR_NOERROR);
    ASSERT_EQ(count, 420u);
    stored.resize(count);
    // The song is one the stored scale leaves flat.
    int storedRows = 0;
    for (std::size_t i = 0; i < stored.size(); i += 2)
        storedRows = std::max(storedRows, (15 - (stored[i].xn >> 4)) - (15 - (stored[i].xp >> 4)));
    ASSERT_LE(storedRows, 2);

    fake_library_set_analysis(kProfiled, sarPath, wfvPath);
    setSongs(kProfiled, 0);
    at(DECK_A, 60000, 180000);
    lcd_set_home_screen();
    runOut();
    const std::vector<lcd_home_rgb> px = picture(0);
    int tallest = 0, rowsWithBars = 0;
    for (int x = 0; x < 211; ++x) {
        int top = 32, bottom = -1;
        for (int y = 0; y < 32; ++y)
            if (px[static_cast<std::size_t>(y * 211 + x)] != kBlack) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        tallest = std::max(tallest, bottom - top + 1);
    }
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 211; ++x)
            if (px[static_cast<std::size_t>(y * 211 + x)] != kBlack) {
                ++rowsWithBars;
                break;
            }
    EXPECT_GE(tallest, 16) << "the tallest bar, in rows of 32";
    EXPECT_GE(rowsWithBars, 16);
    EXPECT_EQ(firstDifference(px, expected(stored, 70, {0, 64, 0}, {143, 232, 62})), "");
    EXPECT_EQ(orvtest::readFileBytes(sarPath), sarBefore);
    EXPECT_EQ(orvtest::readFileBytes(wfvPath), wfvBefore);
}

// Profiles of 424 points or more are sampled across the whole picture; a longer one than the
// deck holds is cut to its 1000 points.
TEST_F(HomeScreen, LongProfilesAreSampledAcrossTheSong) {
    setSongs(kProfiled, 0);
    at(DECK_A, 100000, 200000);
    for (int n : {424, 1000, 1200}) {
        const Points points = steps(n);
        profile(points);
        lcd_set_home_screen();
        runOut();
        const Points held(points.begin(), points.begin() + std::min(n, 1000));
        EXPECT_EQ(lcd_home_probe(0).overview.points, static_cast<s32>(held.size())) << n;
        EXPECT_EQ(firstDifference(picture(0), expected(held, 105, {0, 64, 0}, {143, 232, 62})), "") << n;
    }
}

TEST_F(HomeScreen, WarningTurnsThePictureRedAndBack) {
    const Points points = steps(420);
    profile(points);
    setSongs(kProfiled, 0);
    warningCode(1);
    ASSERT_EQ(lcd_get_warning_time(), 10000);
    at(DECK_A, 180000, 200000);
    lcd_set_home_screen();
    runOut();
    EXPECT_EQ(firstDifference(picture(0), expected(points, 189, {0, 64, 0}, {143, 232, 62})), "");
    // 9,999 ms left: one refresh turns the whole picture red.
    at(DECK_A, 190001, 200000);
    lcd_refresh_deck_info(0);
    EXPECT_EQ(firstDifference(picture(0), expected(points, 199, {128, 0, 0}, {200, 0, 0})), "");
    at(DECK_A, 192000, 200000);
    lcd_refresh_deck_info(0);
    EXPECT_EQ(firstDifference(picture(0), expected(points, 201, {128, 0, 0}, {200, 0, 0})), "");
    // A seek back: one refresh restores the deck's colours whole.
    at(DECK_A, 100000, 200000);
    lcd_refresh_deck_info(0);
    EXPECT_EQ(firstDifference(picture(0), expected(points, 105, {0, 64, 0}, {143, 232, 62})), "");
}

TEST_F(HomeScreen, PartialRedrawTouchesOnlyThePlayheadsColumns) {
    const Points points = steps(420);
    profile(points);
    setSongs(kProfiled, 0);
    at(DECK_A, 100000, 200000);
    lcd_set_home_screen();
    runOut();
    constexpr lcd_home_rgb kMark{1, 2, 3};
    gdk_pixbuf_fill(lcd_home_overview_pixbuf(0), 0x01020300);
    at(DECK_A, 110000, 200000); // playhead 105 -> 115
    lcd_refresh_deck_info(0);
    std::vector<lcd_home_rgb> want(211 * 32, kMark);
    const std::vector<lcd_home_rgb> drawn = expected(points, 115, {0, 64, 0}, {143, 232, 62});
    for (int y = 0; y < 32; ++y)
        for (int c = 105; c < 115; ++c) {
            const std::size_t i = static_cast<std::size_t>(y * 211 + c);
            if (drawn[i] != kBlack) want[i] = drawn[i];
        }
    EXPECT_EQ(firstDifference(picture(0), want), "");
    // Standing still draws nothing.
    gdk_pixbuf_fill(lcd_home_overview_pixbuf(0), 0x01020300);
    lcd_refresh_deck_info(0);
    EXPECT_EQ(firstDifference(picture(0), std::vector<lcd_home_rgb>(211 * 32, kMark)), "");
}

// A song of three hours: 211 x position passes 2^31 ms past 2.8 hours; the playhead stays in
// the picture, also past the song's end.
TEST_F(HomeScreen, ThreeHourSongStaysInBounds) {
    const Points points = steps(1000);
    profile(points);
    setSongs(kProfiled, 0);
    warningCode(0);
    struct Case {
        u32 position;
        int playhead;
        bool warning;
    };
    for (const Case &c : {Case{10500000, 205, false}, Case{kThreeHours - 6000, 210, false},
                          Case{kThreeHours + 500, 211, true}}) {
        at(DECK_A, static_cast<s32>(c.position), static_cast<s32>(kThreeHours));
        lcd_set_home_screen();
        runOut();
        EXPECT_EQ(lcd_home_probe(0).overview.last_plotted, c.playhead) << c.position;
        EXPECT_EQ(
            firstDifference(picture(0), expected(points, c.playhead, lcd_home_played_colour(0, c.warning),
                                                 lcd_home_bright_colour(0, c.warning))),
            "")
            << c.position;
    }
}

TEST_F(HomeScreen, BeatLights) {
    lcd_set_home_screen();
    settle();
    ASSERT_EQ(lcd_home_params().sa_song_id[0], kSongA);
    struct Case {
        float beat;
        std::vector<bool> on;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0.0f, {true, false, false, false}},  {5.5f, {false, true, false, false}},
        {7.0f, {false, false, false, true}},  {nan, {false, false, false, true}},
        {-0.5f, {false, false, false, true}}, {4.2f, {true, false, false, false}},
    };
    for (const Case &c : cases) {
        fake_sound_set_beat(DECK_A, c.beat);
        lcd_refresh_deck_info(0);
        EXPECT_EQ(lights(0), c.on) << c.beat;
    }
    // No analysis object holds the song: all off.
    loadConfirm(DECK_A, kPlain);
    lcd_refresh_deck_info(0);
    EXPECT_EQ(lights(0), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(lcd_home_probe(0).beat_light, -1);
}

TEST_F(HomeScreen, TempoEditRewritesTheDecksResultFile) {
    lcd_set_home_screen();
    ASSERT_EQ(lcd_home_params().sa_song_id[0], kSongA);
    const std::vector<unsigned char> before = orvtest::readFileBytes(sar(kSongA));
    bpmEdited(0, 125.0f, 3);
    EXPECT_NE(orvtest::readFileBytes(sar(kSongA)), before);
    EXPECT_FLOAT_EQ(storedFixedTempo(sar(kSongA)), 125.0f);
    bpmEdited(0, 125.0f, 1);
    EXPECT_FLOAT_EQ(storedFixedTempo(sar(kSongA)), 0.0f);
    EXPECT_EQ(orvtest::readFileBytes(sar(kSongB)), orvtest::readFileBytes(scanned.sar));
    EXPECT_FALSE(lcd_framebuffer_overlay()->slot[0].suspended.load());
}

// The grid counts in analysis frames: a beat on the cue is a whole beat index at the cue's
// position, and its position in ms the cue's frame.
TEST_F(HomeScreen, BeatAlignPutsABeatOnTheCue) {
    float before = 0.0f, after = 0.0f;
    loadStored(sar(kSongA),
               [&](songanalysis_struct *sa) { before = songanalysis_fracbeatFromPos(sa, 1234); });
    ASSERT_GT(std::fabs(before - std::round(before)), 0.05f) << "the click track has no beat at 1,234 ms";
    lcd_set_home_screen();
    msg m{};
    msg_stuff_trigger(&m, mBeatAlign, DECK_A, 3, 1234, 0);
    put(m);
    u32 previous = 0, next = 0;
    loadStored(sar(kSongA), [&](songanalysis_struct *sa) {
        after = songanalysis_fracbeatFromPos(sa, 1234);
        songanalysis_getSurroundingBeats(sa, 1234, &previous, &next);
    });
    EXPECT_EQ(after, std::round(after)) << "a whole beat at 1,234 ms";
    EXPECT_LE(1234 - static_cast<int>(previous), 12) << previous; // within half a frame of 23 ms
    EXPECT_EQ(orvtest::readFileBytes(sar(kSongB)), orvtest::readFileBytes(scanned.sar));
}

// A load while another screen shows (jump-to 1) changes the deck's song but not its analysis
// object: an edit or an align now must leave both songs' files alone.
TEST_F(HomeScreen, EditsForAnotherSongLeaveTheFilesAlone) {
    lcd_set_home_screen();
    lcd_to_browse(0);
    lcd_set_jumpto(1);
    loadConfirm(DECK_A, kOther);
    ASSERT_EQ(lcd_home_params().song_id[0], kOther);
    ASSERT_EQ(lcd_home_params().sa_song_id[0], kSongA);
    const std::vector<unsigned char> first = orvtest::readFileBytes(sar(kSongA));
    const std::vector<unsigned char> other = orvtest::readFileBytes(sar(kOther));
    bpmEdited(0, 125.0f, 3);
    msg m{};
    msg_stuff_trigger(&m, mBeatAlign, DECK_A, 3, 1234, 0);
    put(m);
    EXPECT_EQ(orvtest::readFileBytes(sar(kSongA)), first);
    EXPECT_EQ(orvtest::readFileBytes(sar(kOther)), other);
    EXPECT_FLOAT_EQ(songanalysis_getFixedBPM(lcd_get_hw_sa(0)), 0.0f);
    lcd_set_jumpto(0);
}

// Each set-up reloads the slot with the pane suspended and resumes it once the object holds the
// song; a song without analysis leaves the pane suspended; the end releases everything.
TEST_F(HomeScreen, SlotsAcrossSetUpsAndTheEnd) {
    lcd_set_home_screen();
    const lcd_overlay &o = *lcd_framebuffer_overlay();
    EXPECT_FALSE(o.slot[0].suspended.load());
    songanalysis_struct *sa = lcd_get_hw_sa(0);
    for (int i = 0; i < 20; ++i) lcd_home_set_song(0);
    EXPECT_EQ(lcd_get_hw_sa(0), sa) << "the object lives on";
    EXPECT_EQ(lcd_home_params().rec_song_id[0], kSongA);
    loadConfirm(DECK_A, kPlain);
    EXPECT_TRUE(o.slot[0].suspended.load());
    EXPECT_EQ(lcd_home_params().sa_song_id[0], 0u);
    EXPECT_EQ(lcd_home_params().analysis_rec[0], nullptr);
    lcd_home_teardown();
    for (int deck = 0; deck < 2; ++deck) {
        EXPECT_EQ(lcd_get_hw_sa(deck), nullptr);
        EXPECT_EQ(lcd_home_params().analysis_rec[deck], nullptr);
        EXPECT_FALSE(o.slot[deck].suspended.load());
    }
}

} // namespace
