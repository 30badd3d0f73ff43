// The settings screen's pure units: the view-number machine with its hold-off and drive pages,
// the list filler over every entry, the About line, the clock and brightness steps.
#include "db/records/db_settings.h"
#include "lcd/settings/lcd_settings_menu.h"
#include "lcd/settings/lcd_settings_nav.h"
#include "sys/msg/msgnames.h"
#include "sys/msg/msgvocab.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using A = lcd_settings_act;

// Builds a state standing on the given view with the given cursor row. Every other field keeps its
// default, so tests that need drives, a remembered row or a hold-off set those afterwards.
lcd_settings_state at(int view, int cursor = 0) {
    lcd_settings_state s;
    s.cursor.view = view;
    s.cursor.selected = cursor;
    return s;
}

// Sends a key with the hold-off already run down.
lcd_settings_outcome press(lcd_settings_state &s, char key, const lcd_settings_env &env = {}) {
    // Zeroing the hold-off first lets every press act at once. HoldOffIgnoresKeysWithinThreeTicks
    // calls the key functions directly because it needs the hold-off left running.
    s.flow_control = 0;
    switch (key) {
    case 'u': return lcd_settings_key_up(s, env);
    case 'd': return lcd_settings_key_down(s, env);
    case 'l': return lcd_settings_key_left(s, env);
    // Any letter other than u, d and l falls through to Right, so the tests pass 'r' only by
    // convention.
    default: return lcd_settings_key_right(s, env);
    }
}

// Down on the last entry of each list and Up on the first leave view and cursor where they were,
// yet still answer Redraw. So a key at an end is never reported as Ignored, which would mean the
// hold-off.
TEST(SettingsNav, EndsOfEveryListStay) {
    struct Case { char key; int view; };
    const Case cases[] = {{'d', 7},  {'d', 16}, {'d', 23}, {'d', 31}, {'d', 58}, {'d', 71},
                          {'d', 9964}, {'u', 0}, {'u', 10}, {'u', 20}, {'u', 30}, {'u', 40}, {'u', 50},
                          {'u', 70}};
    for (const Case &c : cases) {
        auto s = at(c.view, 0);
        // The drive-action pages run 9960..9964 with the cursor equal to the offset (see the next
        // test), so the last action, 9964, is reached on row 4 rather than row 0.
        if (c.view == 9964) s.cursor.selected = 4;
        const int cursor = s.cursor.selected;
        EXPECT_EQ(press(s, c.key).act, A::Redraw) << c.key << " on " << c.view;
        EXPECT_EQ(s.cursor.view, c.view) << c.key << " on " << c.view;
        EXPECT_EQ(s.cursor.selected, cursor) << c.key << " on " << c.view;
    }
}

TEST(SettingsNav, UpAndDownStepThroughCategoriesEntriesAndActions) {
    struct Case { char key; int from, to, cursor; };
    const Case cases[] = {{'d', 0, 1, 0},  {'d', 6, 7, 0},  {'u', 7, 6, 0},  {'d', 10, 11, 0}, {'u', 45, 44, 0},
                          {'d', 57, 58, 0}, {'d', 9960, 9961, 1}, {'d', 9963, 9964, 4}, {'u', 9961, 9960, 0},
                          {'u', 9964, 9963, 3}};
    for (const Case &c : cases) {
        // Every case starts on row 2 to show the move rewrites the cursor. Plain views reset it to
        // 0, while the drive actions set it to their offset: Down from 9963 gives 9964 on row 4,
        // and Up from 9961 gives 9960 on row 0.
        auto s = at(c.from, 2);
        press(s, c.key);
        EXPECT_EQ(s.cursor.view, c.to) << c.key << " from " << c.from;
        EXPECT_EQ(s.cursor.selected, c.cursor) << c.key << " from " << c.from;
    }
}

// The About page's notice runs past the pane: Down shows its last line, Up its top again and
// then the entry above.
TEST(SettingsNav, AboutScrollsToTheNoticeEnd) {
    auto s = at(LCD_SETTINGS_ABOUT, 0);
    EXPECT_EQ(press(s, 'd').act, A::Redraw);
    EXPECT_EQ(s.cursor.view, LCD_SETTINGS_ABOUT);
    EXPECT_EQ(s.cursor.selected, LCD_SETTINGS_ABOUT_LINES - 1);
    // Here the marked row is one past the cursor's index, so the notice's last line, index
    // LINES-1, is shown marked on row LINES.
    EXPECT_EQ(lcd_settings_marked_row(s.cursor), LCD_SETTINGS_ABOUT_LINES);
    press(s, 'd');
    EXPECT_EQ(s.cursor.selected, LCD_SETTINGS_ABOUT_LINES - 1);
    press(s, 'u');
    EXPECT_EQ(s.cursor.view, LCD_SETTINGS_ABOUT);
    EXPECT_EQ(s.cursor.selected, 0);
    press(s, 'u');
    // The first Up only scrolls the notice back to its top; the second leaves About for the entry
    // above it, 45.
    EXPECT_EQ(s.cursor.view, 45);
}

TEST(SettingsNav, RightOnACategoryGoesToItsFirstEntry) {
    // This env has an empty drive-id list and its flag set. Entering category 5 then lands on row
    // 1: the drive list's cursor never goes below row 1, as CursorStopsOnTheLastShownDrive shows.
    const lcd_settings_env env{{}, true, 0};
    const std::map<int, int> first = {{0, 10}, {1, 20}, {2, 30}, {3, 40}, {4, 50}, {5, 60}, {7, 70}};
    for (auto [category, entry] : first) {
        // Categories are entered with the cursor at -1, the value Left gives when it returns from
        // an entry.
        auto s = at(category, -1);
        press(s, 'r', env);
        EXPECT_EQ(s.cursor.view, entry) << category;
        EXPECT_EQ(s.cursor.selected, category == 5 ? 1 : 0) << category;
    }
    auto devices = at(5, -1);
    // With the default env, Right on category 5 stays put instead of opening the drive list.
    press(devices, 'r'); // no attached drive
    EXPECT_EQ(devices.cursor.view, 5);
    auto video = at(6);
    // Category 6 has no entries of its own. Right there hands control to the video list through
    // the VideoList act rather than changing view.
    EXPECT_EQ(press(video, 'r').act, A::VideoList);
}

TEST(SettingsNav, EditPagesStartAtCursorZeroAndLeftSendsNothing) {
    for (int view : {10, 11, 12, 13, 14, 15, 16, 20, 21, 22, 23, 30, 31, 40, 41, 42, 44, 50, 51, 52, 53, 54, 55,
                     56, 57, 70}) {
        // Entries 43, 45, 46 and 71 are not on this list: they act rather than open an edit page
        // (see OtherEntryActions and the MIDI test).
        auto s = at(view, 5);
        press(s, 'r');
        ASSERT_EQ(s.cursor.view, view + 9900);
        EXPECT_EQ(s.cursor.selected, 0) << view;
        press(s, 'd');
        // Left after moving the cursor abandons the edit. The page returns to its entry and
        // carries no message, unlike Right in EditPagesSendTheirChangeWithTheCursor.
        const auto left = press(s, 'l');
        EXPECT_EQ(left.act, A::Redraw) << view;
        EXPECT_EQ(left.msg, LCD_SETTINGS_NO_MSG) << view;
        EXPECT_EQ(s.cursor.view, view) << view;
    }
}

// An edit page opens with the cursor on the stored option; a stored value that is none of the
// options opens it on the first.
TEST(SettingsNav, EditPagesOpenOnTheStoredOption) {
    struct Case { int view; u32 stored; int cursor; };
    // In {54, 4, 0}, entry 54 has four options, 0..3 (see the option counts below), so a stored 4
    // matches none and the page opens on option 0. The same holds for 12 when the setting was
    // never read.
    const Case cases[] = {{40, 9, 9}, {40, 0, 0}, {15, 5, 5}, {54, 3, 3}, {54, 4, 0}, {12, DB_SETTING_UNREAD, 0}};
    for (const Case &c : cases) {
        // It is static so the lambda, which captures nothing, can still read each case's value.
        static u32 stored;
        stored = c.stored;
        lcd_settings_env env;
        env.setting = [](u32) { return stored; };
        auto s = at(c.view, 0);
        press(s, 'r', env);
        ASSERT_EQ(s.cursor.view, c.view + LCD_SETTINGS_EDIT);
        EXPECT_EQ(s.cursor.selected, c.cursor) << c.view << " storing " << c.stored;
    }
}

TEST(SettingsNav, LeftFromAnEntryGoesToItsCategory) {
    struct Case { int from, to, cursor; };
    const Case cases[] = {{10, 0, -1}, {16, 0, -1}, {23, 1, -1}, {30, 2, -1}, {46, 3, -1}, {3, 3, -1},
                          {58, 4, -1}, {60, 5, -1}, {70, 7, 0},   {71, 7, 0},  {0, 0, 4},   {7, 7, 4}};
    // Entries go to the category named by their tens digit with the cursor at -1; 46 goes to 3.
    // The MIDI entries 70 and 71 land on category 7 with cursor 0 instead. Left on categories 0
    // and 7 keeps the cursor at 4, while Left on category 3 sets it to -1.
    for (const Case &c : cases) {
        auto s = at(c.from, 4);
        press(s, 'l');
        EXPECT_EQ(s.cursor.view, c.to) << c.from;
        EXPECT_EQ(s.cursor.selected, c.cursor) << c.from;
    }
}

TEST(SettingsNav, EditPagesSendTheirChangeWithTheCursor) {
    const std::map<int, int> msgs = {
        {9910, mSettingChangeAutoCue},         {9911, mSettingChangeAutoLoopLen},
        {9912, mSettingChangeHeadPhoneSplit},  {9913, mSettingChangeMicBoost},
        {9914, mSettingChangeHPBoost},         {9915, mSettingChangePitchSlider},
        {9916, mSettingChangeSYNC},            {9920, mSettingChangePlatterStrtSpd},
        {9921, mSettingChangePlatterBrkSpd},   {9922, mSettingChangePlatterRlsSpd},
        {9923, mSettingChangeSkew},            {9930, mSettingChangeXFadeCurve},
        {9931, mSettingChangeHamsterSwitch},   {9940, mSettingChangeXFadeTime},
        {9941, mSettingChangeSoftTakeover},    {9942, mSettingChangeAnalyze},
        {9950, mSettingChangeLanguage},        {9951, mSettingChangeLoadWarning},
        {9952, mSettingChangeTimeDesc},        {9953, mSettingChangeJumpTo},
        {9954, mSettingChangeTrackEndWarning}, {9955, mSettingChangeShutoffTime},
        {9956, mSettingChangeHideDemos},       {9957, mSettingChangeVU},
        {9970, mSettingChangeMIDIChannel}};
    // Guards the table: 24 option pages listed in counts below, plus the MIDI channel page 9970,
    // whose value comes from its channel rather than from an option count.
    ASSERT_EQ(msgs.size(), 25u);
    const std::map<int, int> counts = {{9910, 3}, {9911, 5}, {9912, 2}, {9913, 2}, {9914, 2}, {9915, 6},
                                       {9916, 3}, {9920, 4}, {9921, 4}, {9922, 4}, {9923, 2}, {9930, 5},
                                       {9931, 2}, {9940, 10}, {9941, 2}, {9942, 2}, {9950, 4}, {9951, 2},
                                       {9952, 2}, {9953, 2}, {9954, 4}, {9955, 3}, {9956, 2}, {9957, 2}};
    for (auto [view, id] : msgs) {
        auto s = at(view);
        // Twelve presses exceed the largest option count, 10, so every page is pushed against its
        // last option. On 9970 Down instead steps the channel, wrapping at 16, so twelve presses
        // from channel 0 give 12 % 16 = 12.
        for (int i = 0; i < 12; ++i) press(s, 'd'); // the cursor stops on the last option
        const auto o = press(s, 'r');
        EXPECT_EQ(o.act, A::SendChange) << view;
        EXPECT_EQ(o.msg, id) << view;
        EXPECT_EQ(o.value, view == 9970 ? 12 % 16 : counts.at(view) - 1) << view;
        // After sending, the page returns to its entry with the cursor reset to 0, not left on the
        // option chosen.
        EXPECT_EQ(s.cursor.view, view - 9900) << view;
        EXPECT_EQ(s.cursor.selected, 0) << view;
    }
}

TEST(SettingsNav, HoldOffIgnoresKeysWithinThreeTicks) {
    // The view is changed by hand before the ticks so that an acted key can be told from an
    // ignored one.
    lcd_settings_state s = at(7); // the first key changes nothing and still holds off
    const lcd_settings_env env;
    EXPECT_EQ(lcd_settings_key_down(s, env).act, A::Redraw);
    s.cursor.view = 2;
    for (int tick = 0; tick < 3; ++tick) {
        EXPECT_EQ(lcd_settings_key_up(s, env).act, A::Ignored) << tick;
        EXPECT_EQ(lcd_settings_key_down(s, env).act, A::Ignored) << tick;
        // Each tick runs the hold-off down by one. The Down on view 7 starts it, the presses made
        // before the first, second and third ticks are ignored, and the one after the third moves
        // view 2 to 3.
        lcd_settings_tick(s);
    }
    EXPECT_EQ(s.cursor.view, 2);
    EXPECT_EQ(lcd_settings_key_down(s, env).act, A::Redraw);
    EXPECT_EQ(s.cursor.view, 3);
    // Left and right are never held off.
    EXPECT_EQ(lcd_settings_key_right(s, env).act, A::Redraw);
    EXPECT_EQ(s.cursor.view, 40);
}

TEST(SettingsNav, MidiPageWrapsAndControllerModeTakesAStoredChannel) {
    auto s = at(9970);
    press(s, 'u');
    EXPECT_EQ(s.cursor.midi_channel, 15);
    press(s, 'd');
    EXPECT_EQ(s.cursor.midi_channel, 0);
    // On the MIDI page Up and Down move the channel through 0..15 with wraparound; the cursor row
    // stays at 0.
    EXPECT_EQ(s.cursor.selected, 0);
    struct Case { u32 stored; int channel; };
    for (Case c : {Case{7, 7}, Case{15, 15}, Case{16, 0}, Case{0xFFFF, 0}}) {
        auto m = at(71);
        // The env's third field is the stored channel. Controller mode takes it as it is when it
        // is 0..15, and otherwise uses 0, so 16 and 0xFFFF both give channel 0.
        const auto o = press(m, 'r', {{}, false, c.stored});
        EXPECT_EQ(o.act, A::ControllerMode);
        EXPECT_EQ(o.value, c.channel) << c.stored;
        EXPECT_EQ(m.cursor.midi_channel, c.channel);
    }
}

TEST(SettingsNav, OtherEntryActions) {
    struct Case { int view; A act; int view_after; };
    const Case cases[] = {{45, A::FactoryPopup, 45}, {46, A::Redraw, 46},   {9943, A::ClockNext, 9943},
                          {9944, A::NameEntry, 44},  {9958, A::Redraw, 9958}};
    for (const Case &c : cases) {
        auto s = at(c.view);
        // 9944 is the only case that leaves its page, returning to entry 44 as it asks for name
        // entry. 45 stays while the factory pop-up is requested, and 46 and 9958 just redraw.
        EXPECT_EQ(press(s, 'r').act, c.act) << c.view;
        EXPECT_EQ(s.cursor.view, c.view_after) << c.view;
    }
    struct Step { char key; A act; };
    // On the clock page Down steps the field up and Up steps it down, the same inversion the
    // brightness page uses below. Left sets the clock.
    for (Step st : {Step{'d', A::ClockUp}, Step{'u', A::ClockDown}, Step{'l', A::ClockSet}}) {
        auto s = at(9943);
        EXPECT_EQ(press(s, st.key).act, st.act);
    }
    for (Step st : {Step{'d', A::BrighterStep}, Step{'u', A::DarkerStep}, Step{'l', A::BrightnessStore}}) {
        auto s = at(9958);
        EXPECT_EQ(press(s, st.key).act, st.act);
    }
}

TEST(SettingsDrives, CursorStopsOnTheLastShownDrive) {
    const int ids[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const lcd_settings_env env{ids, true, 0};
    auto s = at(5);
    press(s, 'r', env);
    ASSERT_EQ(s.cursor.view, 60);
    // The drive list shows eight drives, so with ten ids the cursor stops on row 8 going down and
    // on row 1 going up.
    for (int i = 0; i < 12; ++i) press(s, 'd', env);
    EXPECT_EQ(s.cursor.selected, 8);
    for (int i = 0; i < 12; ++i) press(s, 'u', env);
    EXPECT_EQ(s.cursor.selected, 1);
}

TEST(SettingsDrives, NotedIdsArePaddedWithMinusOne) {
    lcd_settings_state s;
    const int ids[] = {4, 9};
    lcd_settings_note_drives(s, ids);
    EXPECT_EQ(s.local_dev_id[0], 4);
    EXPECT_EQ(s.local_dev_id[1], 9);
    // Slots past the given ids hold -1, so a row without a drive never matches a real id.
    for (std::size_t i = 2; i < s.local_dev_id.size(); ++i) EXPECT_EQ(s.local_dev_id[i], -1);
}

TEST(SettingsDrives, ActionsRunOnlyForTheRememberedDriveWhileListed) {
    const int before[] = {3, 5, 7};
    const int removed[] = {3, 7};    // the drive on row 2 went away
    const int shifted[] = {2, 3, 5, 7};// a new drive takes row 1; ours moved
    struct Case { int action; A act; };
    const Case cases[] = {{9960, A::Eject}, {9961, A::GeneratePopup}, {9962, A::EraseDbPopup},
                          {9963, A::EraseAllPopup}, {9964, A::BadList}};
    for (const Case &c : cases) {
        // Row 2 of {3, 5, 7} is drive 5. Right on the list remembers that row in prev, and the
        // action pages then check by id, not by row.
        auto s = at(60, 2);
        lcd_settings_note_drives(s, before);
        press(s, 'r', {before, true, 0});
        EXPECT_EQ(s.cursor.prev, 2);
        s.cursor.view = c.action;
        // A copy, so the shifted and removed cases start from the same remembered drive.
        auto kept = s;
        auto o = press(kept, 'r', {shifted, true, 0});
        EXPECT_EQ(o.act, c.act) << c.action;
        // In shifted, drive 5 has moved to row 3, yet the action still names drive 5. In removed,
        // drive 5 is gone, so nothing runs and dev is -1.
        EXPECT_EQ(o.dev, 5) << c.action;
        o = press(s, 'r', {removed, true, 0});
        EXPECT_EQ(o.act, A::Redraw) << c.action;
        EXPECT_EQ(o.dev, -1) << c.action;
    }
    auto s = at(9962);
    s.cursor.prev = 3;
    press(s, 'l');
    EXPECT_EQ(s.cursor.view, 60);
    // Left from an action page returns the list's cursor to the remembered row and clears prev to
    // -1.
    EXPECT_EQ(s.cursor.selected, 3);
    EXPECT_EQ(s.cursor.prev, -1);
    auto eject = at(9960);
    press(eject, 'r', {removed, true, 0});
    // An Eject whose drive is not listed leaves the drive pages altogether, for category 0.
    EXPECT_EQ(eject.cursor.view, 0);
}

TEST(SettingsDrives, RememberedRowIsAtLeastOne) {
    auto s = at(60, 0);
    const int ids[] = {6};
    lcd_settings_note_drives(s, ids);
    // Right on row 0 is raised to row 1, the first drive, so prev is 1 and the action drive is
    // ids[0], 6.
    press(s, 'r', {ids, true, 0});
    EXPECT_EQ(s.cursor.prev, 1);
    EXPECT_EQ(s.action_dev, 6);
}

// --- the filler ---

std::map<u32, u32> stored;
// Codes with no stored value read as 0xFFFF. The fill treats this as no stored option, so no row
// is marked.
u32 readStored(u32 code) {
    auto it = stored.find(code);
    return it == stored.end() ? 0xFFFF : it->second;
}

// Only the setting reader is set; the other fields keep their defaults (no drives, no board, no
// translation override, no DJ name).
lcd_settings_source source() {
    lcd_settings_source src;
    src.setting = readStored;
    return src;
}

// The default source is built on each call; its reader looks up the map on every read anyway, so
// it sees the current contents of stored.
std::vector<lcd_settings_row> fill(int view, int selected = 0, const lcd_settings_source &src = source()) {
    lcd_settings_cursor c;
    c.view = view;
    c.selected = selected;
    return lcd_settings_fill(c, src);
}

// Returns: the rows whose right text is red (the stored option).
std::vector<int> redRows(const std::vector<lcd_settings_row> &rows) {
    std::vector<int> out;
    // Row 0 is the page's heading row and is skipped, so row r stands for option r-1. Only the
    // right text's colour is checked, not its background.
    for (std::size_t r = 1; r < rows.size(); ++r)
        if (std::string(rows[r].right.fg) == "#ec0000") out.push_back(static_cast<int>(r) - 1);
    return out;
}

TEST(SettingsFill, EveryOptionEntryListsItsOptionsAndMarksTheStoredOne) {
    struct Case { int view; u32 setting; const char *first, *last; int count; };
    const Case cases[] = {
        {10, SETTING_AUTO_CUE, "Cue at audio start point.", "Cue at user CUE point.", 3},
        {11, SETTING_AUTOLOOP_LEN, "1 Bar", "16 Bars", 5},
        {12, SETTING_HEADPHONE_SPLIT, "On", "Off", 2},
        {13, SETTING_MIC_BOOST, "Off", "On : 6db boost ", 2},
        {14, SETTING_HEADPHONE_BOOST, "Off", "On : 6db boost ", 2},
        {15, SETTING_PITCH_SLIDER, "+/-5%", "+25%/-100%", 6},
        {16, SETTING_SYNC_BEHAVIOUR, "Continuous SYNC", "Pitch Only", 3},
        {20, SETTING_PLTTR_STRT_SPD, "Slow", "None", 4},
        {21, SETTING_PLTTR_BRK_SPD, "Slow", "None", 4},
        {22, SETTING_PLTTR_RLS_SPD, "Slow", "None", 4},
        {23, SETTING_TOUCH_BEHAVIOUR, "TOUCH", "TIME SKEW", 2},
        {30, SETTING_XFADE_CURVE, "Constant Power", "Fast Cut", 5},
        {31, SETTING_HAMSTER_SWITCH, "Crossfader: A on Left", "Crossfader: A on right", 2},
        {40, SETTING_XFADE_TIME, "5 second mix", "30 second crossfade", 10},
        {41, SETTING_SOFT_TAKEOVER, "On", "Off", 2},
        {42, SETTING_ANALYZE, "On", "Off", 2},
        {50, SETTING_LANGUAGE, "English", "Spanish", 4},
        {51, SETTING_LOAD_WARNING, "On", "Off", 2},
        {52, SETTING_TIME_DESC, "Time Elapsed", "Time Remaining", 2},
        {53, SETTING_JUMPTO, "On", "Off", 2},
        {54, SETTING_TRACK_END_WARNING, "5 seconds", "30", 4},
        {55, SETTING_SHUTOFF_TIME, "30 minutes", "disabled", 3},
        {56, SETTING_HIDE_DEMOS, "Off", "On", 2},
        {57, SETTING_VU, "Master", "Decks", 2},
    };
    for (const Case &c : cases) {
        // Storing the last option index, count-1, checks both that the last option exists and that
        // it is the one marked.
        stored = {{c.setting, static_cast<u32>(c.count - 1)}};
        const auto rows = fill(c.view);
        ASSERT_EQ(rows.size(), 11u) << c.view;
        EXPECT_EQ(rows[0].left.text, "");
        EXPECT_EQ(rows[1].right.text, c.first) << c.view;
        EXPECT_EQ(rows[c.count].right.text, c.last) << c.view;
        if (c.count < 10) {
            // Pages with fewer than ten options are padded with single-space rows up to the fixed
            // eleven.
            EXPECT_EQ(rows[c.count + 1].right.text, " ") << c.view;
        }
        EXPECT_EQ(redRows(rows), std::vector<int>{c.count - 1}) << c.view;
        // The left column marks the entry's own row within its category, row 1 + view % 10: entry
        // 54 marks row 5, and entry 10 marks row 1.
        EXPECT_STREQ(rows[1 + c.view % 10].left.bg, "#ec0000") << c.view;
        EXPECT_EQ(lcd_settings_option_count(c.view + 9900), c.count) << c.view;
        stored = {};
        EXPECT_TRUE(redRows(fill(c.view)).empty()) << c.view << ": 0xFFFF marks none";
    }
}

TEST(SettingsFill, EditPageColours) {
    stored = {{SETTING_AUTO_CUE, 1}};
    const auto onStored = fill(9910, 1);
    // On an edit page the entry's row in the left column turns grey rather than red, as it is no
    // longer the focus.
    EXPECT_STREQ(onStored[1].left.bg, "#5a5a5a");
    // The cursor row has a red background; the stored option is shown in red text. Where they
    // meet, as on row 2 here, the text turns black on red, and when apart the stored row is red on
    // black and the cursor row white on red.
    EXPECT_STREQ(onStored[2].right.bg, "#ec0000");
    EXPECT_STREQ(onStored[2].right.fg, "Black");
    const auto elsewhere = fill(9910, 2);
    EXPECT_STREQ(elsewhere[3].right.bg, "#ec0000");
    EXPECT_STREQ(elsewhere[3].right.fg, "White");
    EXPECT_STREQ(elsewhere[2].right.fg, "#ec0000");
    EXPECT_STREQ(elsewhere[2].right.bg, "Black");
}

TEST(SettingsFill, CategoryLevel) {
    const auto rows = fill(3);
    // The category page has ten rows: the heading plus the eight categories and one blank padding
    // row, with the cursor's category (row 1 + 3) in red.
    ASSERT_EQ(rows.size(), 10u);
    const char *categories[] = {"Audio Settings", "Platter Settings", "Crossfader Settings", "Quilo4 Settings",
                                "Display Settings", "Devices", "Video Player", "MIDI Controller", " "};
    for (int r = 0; r < 9; ++r) {
        EXPECT_EQ(rows[r + 1].left.text, categories[r]);
        EXPECT_STREQ(rows[r + 1].left.bg, r == 3 ? "#ec0000" : "Black");
        EXPECT_STREQ(rows[r + 1].right.fg, "White");
    }
    // The right column previews the entries of the category under the cursor. For category 3, rows
    // 1..7 hold entries 40..46 and row 8 is padding. Category 6 has none, and row 2 of category 7
    // is entry 71.
    EXPECT_EQ(rows[1].right.text, "Auto DJ");
    EXPECT_EQ(rows[7].right.text, "About Quilo4");
    EXPECT_EQ(rows[8].right.text, " ");
    EXPECT_EQ(fill(6)[1].right.text, " ");
    EXPECT_EQ(fill(7)[2].right.text, "MIDI Mode");
}

TEST(SettingsFill, InformationEntries) {
    stored = {{SETTING_MIDI_CHANNEL, 4}};
    lcd_settings_source src = source();
    src.dj_name = "DJ \xff name that runs past twenty bytes";
    const auto name = fill(44, 0, src);
    // The DJ name is cut to 19 bytes, and the name entry marks its single row as stored.
    EXPECT_EQ(name[1].right.text.size(), 19u);
    EXPECT_EQ(redRows(name), std::vector<int>{0});
    EXPECT_EQ(redRows(fill(45)), std::vector<int>{0});
    EXPECT_EQ(fill(45)[1].right.text, "Caution!");
    lcd_settings_cursor midi;
    midi.view = 70;
    midi.midi_channel = 15;
    const auto channel = lcd_settings_fill(midi, src);
    // Row 1 shows the stored channel plus one (4 gives [5]). Row 2 shows the cursor's channel plus
    // one (15 gives [16]). With nothing stored (0xFFFF) row 1 reads [1], channel 0.
    EXPECT_EQ(channel[1].right.text, "MIDI Channel [5]");
    EXPECT_EQ(channel[2].right.text, "Change to CH [16]");
    EXPECT_EQ(fill(71, 0, src)[2].right.text, "Use as controller");
    stored = {};
    EXPECT_EQ(fill(71)[1].right.text, "MIDI Channel [1]");
    // These give only the heading row: 43 and 58 and their edit pages are drawn through the side
    // rows instead, and 9, 17 and 9945 are no entry at all.
    for (int view : {43, 9943, 58, 9958, 9, 17, 9945}) EXPECT_EQ(fill(view).size(), 1u) << view;
}

TEST(SettingsFill, AboutLine) {
    const u8 board[] = {1, 2, 3, 4};
    EXPECT_EQ(lcd_settings_about_line(board), "KV-OT V5.0.1b2 SA 3.1.5 CF1.10-3-4");
    // Without a board the line ends in a fixed -na- marker instead of the board's numbers.
    EXPECT_EQ(lcd_settings_about_line(nullptr), "KV-OT V5.0.1b2 SA 3.1.5 CF-na-");
    lcd_settings_source src = source();
    src.has_board = true;
    src.board = {1, 2, 3, 4};
    const auto rows = fill(46, 0, src);
    EXPECT_EQ(rows[1].right.text, "KV-OT V5.0.1b2 SA 3.1.5 CF1.10-3-4");
    EXPECT_EQ(redRows(rows), std::vector<int>{0});
    // The board is used only when has_board is set; the default source gives the -na- line.
    EXPECT_EQ(fill(46)[1].right.text, "KV-OT V5.0.1b2 SA 3.1.5 CF-na-");
}

TEST(SettingsFill, TextsAreTranslatedAtEachFill) {
    lcd_settings_source src = source();
    // The translator is called during the fill itself, so a language change shows on the next fill
    // with no cached text.
    src.tr = [](const char *t) -> const char * { return std::string(t) == "On" ? "Marche" : t; };
    EXPECT_EQ(fill(41, 0, src)[1].right.text, "Marche");
}

lcd_settings_source tenDrives() {
    lcd_settings_source src = source();
    // Ten drives, one more than the two spare rows, with sizes of i * 100 MB, so the eight-drive
    // limit is visible.
    for (int i = 1; i <= 10; ++i) src.drives.push_back({i, "Drive " + std::to_string(i), std::to_string(i * 100)});
    return src;
}

TEST(SettingsFill, DrivePagesShowEightDrives) {
    const auto src = tenDrives();
    const auto category = fill(5, 0, src);
    EXPECT_EQ(category[1].right.text, "DEVICE NAME (MB Free)");
    // On the category page the right column lists the drives below a heading row, only the first
    // eight, the first in red text.
    EXPECT_EQ(category[2].right.text, "Drive 1 (100 MB)");
    EXPECT_STREQ(category[2].right.fg, "#ec0000");
    EXPECT_EQ(category[9].right.text, "Drive 8 (800 MB)");
    const auto list = fill(60, 8, src);
    ASSERT_EQ(list.size(), 11u);
    EXPECT_EQ(list[9].left.text, "Drive 8 (800 MB)");
    // On the list the cursor's drive, row selected + 1, has a red background. Row 10 is padding
    // although drives 9 and 10 exist, and the right column holds the actions, with none in red.
    EXPECT_STREQ(list[9].left.bg, "#ec0000");
    EXPECT_EQ(list[10].left.text, " ");
    EXPECT_EQ(list[1].right.text, "Eject Device");
    EXPECT_EQ(list[5].right.text, "Unplayable Songs");
    EXPECT_TRUE(redRows(list).empty());
    lcd_settings_cursor actions;
    actions.view = 9962;
    actions.selected = 2;
    actions.prev = 3;
    const auto page = lcd_settings_fill(actions, src);
    // On an action page the remembered drive (prev 3, row 4) is greyed on the left, and the
    // cursor's action (selected 2, row 3) is red on the right.
    EXPECT_STREQ(page[4].left.bg, "#5a5a5a");
    EXPECT_STREQ(page[3].right.bg, "#ec0000");
    EXPECT_EQ(fill(5)[1].right.text, "NO ATTACHED DEVICES");
    EXPECT_EQ(fill(60)[1].left.text, "NO ATTACHED DEVICES");
    // With no drives, action page 9961 gives only its heading row.
    EXPECT_EQ(fill(9961).size(), 1u);
}

TEST(SettingsFill, DriveTextsAreCutOnCharacters) {
    const std::string e = "\xc3\xa9"; // é: two bytes, one character
    std::string name;
    for (int i = 0; i < 25; ++i) name += e;
    const std::string text = lcd_settings_drive_text({1, name, "12345678901234567890123"});
    std::string cut;
    for (int i = 0; i < 20; ++i) cut += e;
    // Name and size are each cut to 20 characters, not bytes: 25 two-byte characters keep 20 (40
    // bytes), and the 23-digit size keeps its first 20 digits.
    EXPECT_EQ(text, cut + " (12345678901234567890 MB)");
}

TEST(SettingsFill, SidePagesMarkTheirEntry) {
    const auto clock = lcd_settings_side_rows(43, source());
    ASSERT_EQ(clock.size(), 10u);
    // Side rows are the category's entries with the page's own entry at index view % 10: red while
    // on the entry (43), grey on its edit page (9958 marks index 8).
    EXPECT_EQ(clock[4].text, "Set Clock");
    EXPECT_STREQ(clock[4].bg, "#ec0000");
    EXPECT_EQ(clock[8].text, " ");
    EXPECT_STREQ(lcd_settings_side_rows(9958, source())[9].bg, "#5a5a5a");
}

TEST(SettingsClock, Steps) {
    struct Case { int field, value, month; bool up; int expect; };
    // Fields wrap within their range: minutes 0..59, hours 0..23, months 1..12, years 2011..2037.
    // A year outside the range does not wrap: up keeps 2050 and down gives 2049.
    const Case cases[] = {
        {LCD_CLOCK_MIN, 59, 1, true, 0},      {LCD_CLOCK_MIN, 0, 1, false, 59},  {LCD_CLOCK_HOUR, 23, 1, true, 0},
        {LCD_CLOCK_MONTH, 1, 1, false, 12},   {LCD_CLOCK_MONTH, 12, 1, true, 1}, {LCD_CLOCK_YEAR, 2037, 1, true, 2011},
        {LCD_CLOCK_YEAR, 2011, 1, false, 2037}, {LCD_CLOCK_YEAR, 2050, 1, true, 2050},
        {LCD_CLOCK_YEAR, 2050, 1, false, 2049}, {LCD_CLOCK_DAY, 29, 2, true, 1},  {LCD_CLOCK_DAY, 1, 2, false, 29},
        {LCD_CLOCK_DAY, 30, 4, true, 1},      {LCD_CLOCK_DAY, 31, 4, true, 31},  {LCD_CLOCK_DAY, 31, 4, false, 30},
        {LCD_CLOCK_DAY, 31, 13, false, 30},   {LCD_CLOCK_SEC, 58, 1, true, 59},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lcd_clock_step(c.field, c.value, c.month, c.up), c.expect)
            << c.field << " " << c.value << " month " << c.month << (c.up ? " up" : " down");
    // The arguments run hour, minute, second, year, month, day; the text puts the date first.
    EXPECT_EQ(lcd_clock_text(3, 4, 5, 2011, 5, 2), "2011-05-02 03:04:05");
}

TEST(SettingsBrightness, Steps) {
    struct Case { int value; bool brighter; int expect; };
    // Steps are 5, clamped to 20..255, so 253 brighter gives 255 and 20 darker stays 20.
    for (Case c : {Case{200, true, 205}, Case{255, true, 255}, Case{253, true, 255}, Case{20, false, 20},
                   Case{25, false, 20}, Case{200, false, 195}})
        EXPECT_EQ(lcd_brightness_step(c.value, c.brighter), c.expect) << c.value;
    // The shown value tops out at 250; full brightness, 255, is shown as 250.
    EXPECT_EQ(lcd_brightness_shown(255), 250);
    EXPECT_EQ(lcd_brightness_shown(200), 200);
}

} // namespace
