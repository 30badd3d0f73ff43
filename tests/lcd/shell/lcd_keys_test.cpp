// The key table: which handler, message or pop-up each key gives in each screen state.
#include "lcd/shell/lcd_keys.h"
#include "lcd/shell/lcd_keysyms.h"
#include "lcd/lcd_rig.h"
#include "ply/ply.h"
#include "ply/ply_data.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

using namespace lcdrig;
namespace k = lcdkey;

// One row of the key table: the key and knob steps, the menu and sub-state set before the press,
// and what must follow it. The pop-up fields default to -1 so most rows need not name them.
struct KeyCase {
    const char *what;
    int key;
    int steps;
    int menu;
    unsigned sub;
    std::vector<std::string> handlers; // handler calls, in order
    std::vector<std::string> sent;     // messages broadcast
    std::vector<std::string> home;     // what the home screen did (see homeDid)
    int popupBefore = -1;              // a pop-up showing when the key comes
    int popupAfter = -1;               // the pop-up showing after it (-1: none)
};

// Only these messages are recorded by the probe; anything else broadcast by a key goes unchecked.
const std::vector<u16> kSent = {mLEDChange, mPlyBtnDwn, mNoteOn, mRecordStopReq, mDisplayPopupCmd, mPlayModeChange};

// The home screen's state a key may change: the play mode, and both overviews' full-redraw
// countdowns started.
std::vector<std::string> homeDid() {
    std::vector<std::string> did;
    if (lcd_state_play_mode() != 0) did.push_back("play mode " + std::to_string(lcd_state_play_mode()));
    // Both decks' overviews must be at the first-pass count for the redraw to be reported, so a
    // key that restarts only one of them shows nothing.
    if (lcd_home_probe(0).overview.first == LCD_HOME_FIRST_PASSES &&
        lcd_home_probe(1).overview.first == LCD_HOME_FIRST_PASSES)
        did.push_back("overviews redrawn whole");
    return did;
}

// handlerCalls comes from InterfaceTest, which installs handlers that record each call as a name
// and a number.
class KeyTable : public InterfaceTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTable, GivesItsAction) {
    const KeyCase &c = GetParam();
    Probe probe(kSent);
    // Deck A is left empty and deck B loaded and paused, so F3 on A sends nothing while F11 on B
    // syncs.
    ply_set_state(DECK_A, Empty);
    ply_set_state(DECK_B, LdPaused);
    lcd_state_set_menu(c.menu);
    lcd_add_substate(c.sub);
    // The pop-up is requested straight from the pop-up system before the key, so the table can
    // check that an open pop-up takes the key.
    if (c.popupBefore >= 0) lcd_popup_request(static_cast<unsigned>(c.popupBefore), 0, nullptr);
    lcd_handle_keypress_by_signals(c.key, c.steps);
    EXPECT_EQ(handlerCalls, c.handlers);
    EXPECT_EQ(probe.drain(), c.sent);
    EXPECT_EQ(homeDid(), c.home);
    const PopupDesc *shown = lcd_popup_current();
    EXPECT_EQ(shown ? static_cast<int>(shown->id) : -1, c.popupAfter);
}

constexpr int kBrowse = LCD_MENU_BROWSE;
constexpr int kHome = LCD_MENU_HOME;

// The knob's steps turn into the handler's argument: Down with 3 steps gives down -3, while a
// keyboard Down with 0 steps moves one row. Up gives positive counts, and a character key passes
// its code to the char handler.
const KeyCase kCases[] = {
    {"F5 goes home and lights the home button", k::F(5), 0, kBrowse, 0, {"home 14"}, {"mLEDChange 7 {value=1 key=7}"}, {}},
    {"F5 in text entry does nothing", k::F(5), 0, kBrowse, LCD_SUB_TEXT_ENTRY, {}, {}, {}},
    {"F6 browse", k::F(6), 0, kHome, 0, {"browse 11"}, {"mLEDChange 7 {value=1 key=8}"}, {}},
    {"F7 play queue", k::F(7), 0, kHome, 0, {"rbox 14"}, {"mLEDChange 7 {value=1 key=9}"}, {}},
    {"F14 settings", k::F(14), 0, kHome, 0, {"settings 13"}, {"mLEDChange 7 {value=1 key=10}"}, {}},
    {"knob down 3 steps", k::Down, 3, kBrowse, 0, {"down -3"}, {}, {}},
    {"keyboard Down moves one row", k::Down, 0, kBrowse, 0, {"down -1"}, {}, {}},
    {"panel up 2 steps", k::PanelUp, 2, kBrowse, 0, {"up 2"}, {}, {}},
    {"keyboard Up", k::Up, 0, kBrowse, 0, {"up 1"}, {}, {}},
    {"Right", k::Right, 0, kBrowse, 0, {"right 23"}, {}, {}},
    {"Left", k::Left, 0, kBrowse, 0, {"left 22"}, {}, {}},
    {"BackSpace in search types", k::BackSpace, 0, kBrowse, LCD_SUB_SEARCH, {"char 65288"}, {}, {}},
    {"Return in search", k::Return, 0, kBrowse, LCD_SUB_SEARCH, {"btn6 5"}, {}, {}},
    {"Return in text entry saves", k::Return, 0, kBrowse, LCD_SUB_TEXT_ENTRY, {"btn8 7"}, {}, {}},
    {"Return elsewhere", k::KP_Enter, 0, kHome, 0, {"right 23"}, {}, {}},
    // Button 8 of either entry takes 4 as Escape (the button itself gives 7).
    {"Escape in text entry", k::Escape, 0, kBrowse, LCD_SUB_TEXT_ENTRY, {"btn8 4"}, {}, {}},
    {"Escape in search", k::Escape, 0, kBrowse, LCD_SUB_SEARCH, {"btn8 4"}, {}, {}},
    {"Escape elsewhere", k::Escape, 0, kHome, 0, {"left 22"}, {}, {}},
    {"Page_Up on a list", k::Page_Up, 0, kBrowse, 0, {}, {}, {}},
    {"Page_Up on home does nothing", k::Page_Up, 0, kHome, 0, {}, {}, {}},
    {"Page_Down on song info", k::Menu, 0, LCD_MENU_SONG_INFO, 0, {}, {}, {}},
    {"Home on a list", k::Home, 0, kBrowse, 0, {}, {}, {}},
    {"End on the waveform does nothing", k::End, 0, LCD_MENU_WAVEFORM, 0, {}, {}, {}},
    {"F1 plays deck A", k::F(1), 0, kHome, 0, {}, {"mPlyBtnDwn 0"}, {}},
    {"F9 plays deck B", k::F(9), 0, kHome, 0, {}, {"mPlyBtnDwn 1"}, {}},
    {"F2 toggles the play mode", k::F(2), 0, kHome, 0, {}, {"mPlayModeChange 1"}, {"play mode 1"}},
    {"F3 with deck A empty sends nothing", k::F(3), 0, kHome, 0, {}, {}, {}},
    {"F11 syncs loaded deck B", k::F(11), 0, kHome, 0, {}, {"midi 91 02 00"}, {}},
    {"F4 is button 4", k::F(4), 0, kHome, 0, {"btn4 3"}, {}, {}},
    {"F12 in settings does nothing", k::F(12), 0, kBrowse, LCD_SUB_SETTINGS, {}, {}, {}},
    // Without a drive the search cannot open: it says so.
    {"F8 on home goes to browse and searches", k::F(8), 0, kHome, 0, {"browse 11"},
     {"mLEDChange 7 {value=1 key=8}"}, {}, -1, POPUP_ID_NO_DEVICES},
    {"F8 on browse only searches", k::F(8), 0, kBrowse, 0, {}, {}, {}, -1, POPUP_ID_NO_DEVICES},
    // The interface's own pop-ups go straight to the pop-up system, not through its queue.
    {"F13 without a drive", k::F(13), 0, kHome, 0, {}, {}, {}, -1, POPUP_ID_NO_ATTACHED_DEVICES},
    {"F15 is button 1", k::F(15), 0, kHome, 0, {"btn1 0"}, {}, {}},
    {"F22 is button 8", k::F(22), 0, kHome, 0, {"btn8 7"}, {}, {}},
    {"a letter in search entry", 'a', 0, kBrowse, LCD_SUB_SEARCH, {"char 97"}, {}, {}},
    {"a letter elsewhere", 'a', 0, kBrowse, 0, {}, {}, {}},
    {"F10 in text entry is a character", k::F(10), 0, kBrowse, LCD_SUB_TEXT_ENTRY, {"char 65479"}, {}, {}},
    {"PrintScreen without a drive captures nothing", k::PrintScreen3270, 0, kHome, 0, {}, {}, {}},
    {"a pop-up takes F1", k::F(1), 0, kHome, 0, {}, {}, {}, POPUP_ID_UNSAFE_EJECT, POPUP_ID_UNSAFE_EJECT},
    {"a pop-up takes the knob", k::Down, 2, kBrowse, 0, {}, {}, {}, POPUP_ID_SAMPLE_UNLOAD, POPUP_ID_SAMPLE_UNLOAD},
    {"a pop-up takes PrintScreen", k::PrintScreen3270, 0, kHome, 0, {}, {}, {}, POPUP_ID_UNSAFE_EJECT,
     POPUP_ID_UNSAFE_EJECT},
    {"a pop-up closes on Escape", k::Escape, 0, kHome, 0, {}, {}, {"overviews redrawn whole"},
     POPUP_ID_UNSAFE_EJECT, -1},
};

// Test names may hold only letters, digits and underscores, so every other character of the
// description becomes an underscore.
INSTANTIATE_TEST_SUITE_P(Keys, KeyTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<KeyCase> &param) {
                             std::string name;
                             for (const char *p = param.param.what; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

using Keys = InterfaceTest;

TEST_F(Keys, F13WhileRecordingAsksToStop) {
    Probe probe(kSent);
    fake_sound_set_recording(true);
    lcd_handle_keypress_by_signals(k::F(13), 0);
    // While recording, F13 sends a stop request with twelve zero bytes instead of opening the
    // drive pop-up.
    EXPECT_EQ(probe.drain(), std::vector<std::string>{"mRecordStopReq 0 {00 00 00 00 00 00 00 00 00 00 00 00}"});
}

TEST_F(Keys, F13WithADriveOffersTheDrives) {
    Probe probe(kSent);
    fake_library_set_drives({{3, "USB"}});
    lcd_handle_keypress_by_signals(k::F(13), 0);
    // The drives are cleared before the checks because a failing ASSERT returns at once and would
    // leave the drive in place for later tests.
    fake_library_set_drives({});
    EXPECT_TRUE(probe.drain().empty());
    ASSERT_NE(lcd_popup_current(), nullptr);
    EXPECT_EQ(lcd_popup_current()->id, POPUP_ID_DEVICE_PLIST);
}

TEST_F(Keys, MissingHandlersAreSkipped) {
    // After the reset no arrow or button handlers are installed; the keys then do nothing and send
    // nothing.
    lcd_state_reset();
    Probe probe(kSent);
    for (int key : {k::Up, k::Down, k::Left, k::Right, k::Escape, k::F(15), k::F(22)})
        lcd_handle_keypress_by_signals(key, 0);
    EXPECT_TRUE(probe.drain().empty());
}

TEST_F(Keys, NullHandlersKeepTheInstalledOnes) {
    // A null passed for a handler leaves the installed handler in place, so Up still reaches the
    // fixture's recorder.
    lcd_set_arrow_key_handlers(nullptr, nullptr, nullptr, nullptr);
    lcd_handle_keypress_by_signals(k::Up, 0);
    EXPECT_EQ(handlerCalls, std::vector<std::string>{"up 1"});
}

// A view of 500 rows whose pages always come back whole.
class FiveHundredRows : public lcd_browse_source {
  public:
    u32 count(int, const std::string &) override { return 500; }
    s64 fetch(int, u32 limit, u32 first, const std::string &) override {
        // Rows are numbered from 1, so a page starting at first holds at most 501 - first rows:
        // first 495 with limit 10 gives 6.
        return first > 500 ? 0 : std::min<s64>(limit, 501 - first);
    }
    s64 fetch_whole(int, const std::string &) override { return 0; }
    bool song_position(int, u32, u32 *) override { return false; }
};

struct ListKeyCase {
    const char *what;
    int key;
    int menu;
    // The window starts at row 1, or at row 491 when the selection is above 490, so the selected
    // row is always among the ten shown.
    u32 select; // on rows 1..10 (or 491..500 from 491 on)
    u32 after;
};

const ListKeyCase kListKeys[] = {
    {"Page_Down goes 10 rows down", k::Page_Down, kBrowse, 3, 13},
    {"Page_Up from row 1 goes to the last row", k::Page_Up, kBrowse, 1, 500},
    {"End goes to the last row", k::End, kBrowse, 4, 500},
    {"Home goes back to row 1", k::Home, kBrowse, 495, 1},
    {"Page_Down on song information stays", k::Page_Down, LCD_MENU_SONG_INFO, 3, 3},
    {"Page_Up on home stays", k::Page_Up, kHome, 3, 3},
};

// The list keys reach the browse window through the key table.
TEST_F(Keys, ListKeysMoveTheBrowseSelection) {
    FiveHundredRows rows;
    lcd_browse_set_source(&rows);
    for (const ListKeyCase &c : kListKeys) {
        lcd_state_set_menu(c.menu);
        // The browse window is reset before each case, so no case starts from the last one's
        // position.
        lcd_browse_window_reset(lcd_browse_state());
        const u32 first = c.select > 490 ? 491 : 1;
        // The first slot is set to show the title view's 500 rows, ten at a time from first, with
        // c.select selected.
        lcd_browse_state().slot[0] = {DB_SORT_TITLE, 500, first, first + 9, c.select, 10};
        lcd_handle_keypress_by_signals(c.key, 0);
        EXPECT_EQ(lcd_browse_state().slot[0].select_browse, c.after) << c.what;
    }
    // The source is a local object, so the pointer is cleared before it goes out of scope and no
    // later test can reach it.
    lcd_browse_set_source(nullptr);
}

} // namespace
