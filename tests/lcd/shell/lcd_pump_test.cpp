// The pump: input blocked until the module's own announcement, what each message does, the
// knob read from empty ticks, and every registered id in every phase with odd decks.
#include "lcd/lcd.h"
#include "lcd/window/lcd_gettext.h"
#include "lcd/shell/lcd_keysyms.h"
#include "lcd/shell/lcd_msgs.h"
#include "lcd/shell/lcd_pump.h"
#include "lcd/status/lcd_status_icon.h"
#include "lcd/lcd_rig.h"
#include "sys/msg/popupids.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace lcdrig;

class Pump : public InterfaceTest {
  protected:
    void SetUp() override {
        InterfaceTest::SetUp();
        setenv("DECKHOST_BACKLIGHT", backlight.file("brightness").c_str(), 1);
        queue = q_create("@lcd_in_q", Q_TYPE_FAST, 256);
        const auto ids = lcd_msgs();
        q_register(queue, ids.data(), static_cast<int>(ids.size()));
    }
    void TearDown() override {
        lcd_pump_tick(queue); // frees what is still queued
        const auto ids = lcd_msgs();
        q_unregister(queue, ids.data(), static_cast<int>(ids.size()));
        q_destroy(queue);
        unsetenv("DECKHOST_BACKLIGHT");
        InterfaceTest::TearDown();
    }
    void put(const msg &m) { q_put(queue, &m, Q_PRIORITY, 0); }
    void putSysex(u16 name, u16 id) {
        msg m{};
        msg_stuff_sysex(&m, name, id);
        put(m);
    }
    void putSetting(u16 name, u32 value) {
        msg m{};
        msg_stuff_setting(&m, name, value);
        put(m);
    }
    void putPopupResponse(u16 popup, u8 row, u32 data_id = 0) {
        msg m{};
        msg_stuff_popup(&m, mPopupResponse, popup, row, data_id, nullptr, 0, 0);
        put(m);
    }
    unsigned unblock() {
        putSysex(mModuleInit, MODULE_LCD);
        return lcd_pump_tick(queue);
    }
    unsigned tick() { return lcd_pump_tick(queue); }

    orvtest::TempDir backlight;
    msgq *queue = nullptr;
};

// Keys before the interface is up are dropped; the news of a module's start (a card it cannot
// write) is held and shows once the interface's own announcement is back, in its order.
TEST_F(Pump, DropsInputButHoldsPopupsUntilItsOwnAnnouncement) {
    Probe probe({mPlyBtnDwn});
    msg popup{};
    msg_stuff_popup(&popup, mDisplayPopupCmd, POPUP_ID_NO_ATTACHED_DEVICES, 0, 3, strdup("first"), 0, 0);
    put(popup);
    msg key{};
    msg_stuff_keypress(&key, mKeypressCmd, lcdkey::F(1), 0);
    put(key);
    putSysex(mModuleInit, MODULE_DEK); // another module's announcement keeps input blocked
    msg_stuff_popup(&popup, mDisplayPopupCmd, POPUP_ID_NO_SESSION, 0, 4, strdup("second"), 0, 0);
    put(popup);
    EXPECT_EQ(tick(), 0u);
    EXPECT_TRUE(probe.drain().empty());
    EXPECT_EQ(lcd_screen_state(), LCD_MENU_BROWSE);
    EXPECT_EQ(lcd_popup_current(), nullptr);

    EXPECT_EQ(unblock(), LCD_PUMP_UNBLOCKED);
    ASSERT_NE(lcd_popup_current(), nullptr);
    EXPECT_EQ(lcd_popup_current()->id, POPUP_ID_NO_ATTACHED_DEVICES);
    EXPECT_EQ(lcd_popup_current()->data_id, 3u);
    EXPECT_EQ(lcd_popup_current()->str_param, "first");
    lcd_end_popup();
    ASSERT_NE(lcd_popup_current(), nullptr);
    EXPECT_EQ(lcd_popup_current()->str_param, "second");
    lcd_end_popup();
    EXPECT_TRUE(probe.drain().empty()) << "the key before the announcement stays dropped";

    put(key);
    tick();
    EXPECT_EQ(probe.drain(), std::vector<std::string>{"mPlyBtnDwn 0"});
}

TEST_F(Pump, ShutdownEndsTheTickInEitherPhase) {
    putSysex(mShutdownCmd, 0);
    EXPECT_EQ(tick(), LCD_PUMP_QUIT);
    unblock();
    putSysex(mShutdownCmd, 0);
    msg key{};
    msg_stuff_keypress(&key, mKeypressCmd, lcdkey::F(2), 0);
    put(key);
    EXPECT_EQ(tick(), LCD_PUMP_QUIT);
    EXPECT_EQ(lcd_state_play_mode(), 0) << "the key after the shutdown waits";
}

struct KnobCase {
    long rows;
    bool search;
    int interval;
};

TEST_F(Pump, KnobIsReadLessOftenOnLongLists) {
    const KnobCase cases[] = {{9999, false, 1}, {10000, false, 2}, {29999, false, 2},
                              {30000, false, 3}, {30000, true, 1}};
    for (const KnobCase &c : cases) {
        lcd_pump_reset();
        lcd_remove_substate(LCD_SUB_SEARCH);
        if (c.search) lcd_add_substate(LCD_SUB_SEARCH);
        lcd_browse_state().slot[0].depth = static_cast<s32>(c.rows);
        s32 position = 0;
        fake_controls_set_nav_position(0);
        int reads = 0;
        for (int t = 0; t < 12; ++t) {
            handlerCalls.clear();
            fake_controls_set_nav_position(++position);
            tick();
            if (!handlerCalls.empty()) {
                ++reads;
                // Every detent since the last read arrives as one key.
                EXPECT_EQ(handlerCalls, std::vector<std::string>{"down -" + std::to_string(c.interval)})
                    << c.rows << " rows";
            }
        }
        EXPECT_EQ(reads, 12 / c.interval) << c.rows << " rows, search " << c.search;
    }
}

TEST_F(Pump, KnobMovementBecomesOneKeyWithSteps) {
    fake_controls_set_nav_position(3);
    tick();
    fake_controls_set_nav_position(1);
    tick();
    tick();
    EXPECT_EQ(handlerCalls, (std::vector<std::string>{"down -3", "up 2"}));
}

struct LoadCase {
    const char *what;
    u16 deck;
    int menu;
    unsigned sub;
    int jumpto;
    bool homeLast;
    int screen; // the menu state after the load
};

TEST_F(Pump, LoadConfirmation) {
    const LoadCase cases[] = {
        {"browse goes home", 0, LCD_MENU_BROWSE, 0, 0, true, LCD_MENU_HOME},
        {"to the waveform when it was last", 1, LCD_MENU_BROWSE, 0, 0, false, LCD_MENU_WAVEFORM},
        {"jump-to 1 stays", 0, LCD_MENU_BROWSE, 0, 1, true, LCD_MENU_BROWSE},
        {"text entry stays", 0, LCD_MENU_BROWSE, LCD_SUB_TEXT_ENTRY, 0, true, LCD_MENU_BROWSE},
        {"search closes once", 0, LCD_MENU_BROWSE, LCD_SUB_SEARCH, 0, true, LCD_MENU_HOME},
        // Leaving settings goes to the last deck screen, and the load then goes home.
        {"settings leave for home", 0, LCD_MENU_BROWSE, LCD_SUB_SETTINGS, 0, true, LCD_MENU_HOME},
        {"a sample deck changes nothing", 3, LCD_MENU_BROWSE, 0, 0, true, LCD_MENU_BROWSE},
        {"an invalid deck changes nothing", 255, LCD_MENU_BROWSE, 0, 0, true, LCD_MENU_BROWSE},
    };
    unblock();
    for (const LoadCase &c : cases) {
        lcd_state_reset();
        lcd_home_reset();
        lcd_state_set_menu(c.menu);
        lcd_add_substate(c.sub);
        lcd_set_jumpto(c.jumpto);
        lcd_state_set_home_not_wave(c.homeLast);
        msg m{};
        msg_stuff_track(&m, mLoadConfirm, c.deck, 5, 0);
        put(m);
        tick();
        EXPECT_EQ(lcd_screen_state(), c.screen) << c.what;
        // A load confirmation enters the screen with parameter 0: deck A active.
        if (c.screen == LCD_MENU_WAVEFORM) {
            EXPECT_EQ(lcd_home_params().active_deck, 0) << c.what;
        }
        for (u16 deck = 0; deck < 2; ++deck)
            EXPECT_EQ(lcd_home_params().song_id[deck], deck == c.deck ? 5u : 0u) << c.what << " deck " << deck;
        // The home screen showing sets the song up at once (the waveform screen at its next
        // refresh).
        EXPECT_EQ(lcd_home_probe(c.deck).song, c.screen == LCD_MENU_HOME && c.deck <= 1 ? 5u : 0u) << c.what;
        if (c.deck <= 1) {
            EXPECT_TRUE(lcd_status_bar_update_deck(c.deck)) << c.what;
            EXPECT_FALSE(lcd_status_bar_update_empty(c.deck)) << c.what;
            EXPECT_STREQ(lcd_status_bar_icon(c.deck == 0 ? LCD_SB_PLAY_A : LCD_SB_PLAY_B),
                         c.deck == 0 ? "/gtk-2.0/Pause_Icon_Green.png" : "/gtk-2.0/Pause_Icon_Blue.png")
                << c.what;
        }
        EXPECT_FALSE(lcd_in_substate(LCD_SUB_PLAYLIST_MOVE)) << c.what;
        EXPECT_FALSE(lcd_in_substate(LCD_SUB_SEARCH)) << c.what;
        EXPECT_FALSE(lcd_in_substate(LCD_SUB_SETTINGS)) << c.what;
    }
    lcd_home_reset();
}

TEST_F(Pump, FirstRunAsksForTheLanguageOnce) {
    Probe probe({mRefreshScreenData});
    unblock();
    putSetting(mSettingConfirmFirstRun, 1);
    putSetting(mSettingConfirmFirstRun, 1);
    tick();
    // The interface's own request goes straight to the pop-up system.
    ASSERT_NE(lcd_popup_current(), nullptr);
    EXPECT_EQ(lcd_popup_current()->id, POPUP_ID_FIRST_LANGUAGE_TEST);
    EXPECT_TRUE(lcd_popup_current()->str_param.empty());
    EXPECT_EQ(probe.drain(), (std::vector<std::string>{"mRefreshScreenData 0", "mRefreshScreenData 0"}));
}

// Every answer the interface acts on, as the pump receives it: the messages it sends and the
// library calls it makes.
TEST_F(Pump, PopupChoices) {
    struct Case {
        u16 popup;
        u8 row;
        u32 data_id;
        std::vector<std::string> sent;
        std::vector<u32> deleted = {};
    };
    const Case cases[] = {
        {POPUP_ID_SAMPLE_UNLOAD, 1, 0, {"mUnloadReq 3"}},
        {POPUP_ID_KEYLOCK_DECK, 0, 0, {"mSettingChangeKeylockA 0 {value=1}"}},
        {POPUP_ID_CUT_DBLR_B, 2, 0, {"mBeatAlignCue 1"}},
        {POPUP_ID_RESORT_RBOX, 9, 0, {"mShuffleRbox 0"}},
        {POPUP_ID_RESORT_RBOX, 3, 0, {"mShuffleRbox 3"}},
        {POPUP_ID_FIRST_LANGUAGE_TEST, 2, 0,
         {"mSettingChangeFirstRun 0 {value=0}", "mSettingChangeLanguage 0 {value=2}"}},
        {POPUP_ID_ERASE_DEV_DB, 1, 3, {}},
        {POPUP_ID_ERASE_DEV_DB, 0, 3, {"mDeleteDeviceDatabase 3"}},
        // "Confirm" deletes the session the pop-up was asked for; "Cancel" nothing.
        {POPUP_ID_SESSION_DELETE, 0, 4194804, {}, {4194804}},
        {POPUP_ID_SESSION_DELETE, 1, 4194805, {}},
        // The selected entry, the whole queue, or nothing.
        {POPUP_ID_RBOX_DELETE, 0, 12, {"mDeleteRBoxEntry 12"}},
        {POPUP_ID_RBOX_DELETE, 1, 12, {"mClearRBox 65535"}},
        {POPUP_ID_RBOX_DELETE, 2, 12, {}},
        // The drive behind the row chosen (rows from 255 name none).
        {POPUP_ID_DEVICE_EJECT_LIST, 1, 0, {"mUnloadStorageDev 9"}},
        {POPUP_ID_UNSAFE_EJECT, 0, 0, {}},
        {200, 0, 0, {}},
    };
    Probe probe({mUnloadReq, mSettingChangeKeylockA, mBeatAlignCue, mShuffleRbox, mSettingChangeFirstRun,
                 mSettingChangeLanguage, mDeleteDeviceDatabase, mDeleteRBoxEntry, mClearRBox, mUnloadStorageDev});
    unblock();
    fake_library_take_deleted_sessions();
    lcd_set_block_device_id(1, 9);
    for (const Case &c : cases) {
        putPopupResponse(c.popup, c.row, c.data_id);
        tick();
        std::vector<std::string> sent;
        for (const std::string &line : probe.drain()) sent.push_back(line.substr(0, line.find(" {0")));
        EXPECT_EQ(sent, c.sent) << "pop-up " << c.popup << " row " << int(c.row);
        EXPECT_EQ(fake_library_take_deleted_sessions(), c.deleted) << "pop-up " << c.popup << " row " << int(c.row);
    }
}

// The drive answers bring the settings screen back to its first page; emptying the queue puts
// its cursor on the first row.
TEST_F(Pump, PopupChoicesMoveTheScreens) {
    unblock();
    struct Case {
        const char *what;
        u16 popup;
        u8 row;
        bool settings; // shown before the answer
        int page;      // the settings page before
        int pageAfter;
        bool settingsAfter;
    };
    const Case cases[] = {
        {"unsafe removal on the drive page", POPUP_ID_UNSAFE_EJECT, 0, true, 60, 0, true},
        {"unsafe removal elsewhere", POPUP_ID_UNSAFE_EJECT, 0, false, 60, 60, false},
        {"safe removal on a drive action", POPUP_ID_SAFE_DEV_REMOVAL, 0, true, 9964, 0, true},
        {"safe removal on another page", POPUP_ID_SAFE_DEV_REMOVAL, 0, true, 12, 12, true},
        {"a drive ejected from the list", POPUP_ID_DEVICE_EJECT_LIST, 0, true, 9960, 0, true},
        {"a drive ejected from elsewhere", POPUP_ID_DEVICE_EJECT_LIST, 0, false, 30, 0, true},
    };
    for (const Case &c : cases) {
        lcd_state_reset();
        if (c.settings) lcd_add_substate(LCD_SUB_SETTINGS);
        lcd_settings_set_current(c.page);
        lcd_set_block_device_id(0, 4);
        putPopupResponse(c.popup, c.row);
        tick();
        EXPECT_EQ(lcd_settings_get_current(), c.pageAfter) << c.what;
        EXPECT_EQ(lcd_in_substate(LCD_SUB_SETTINGS), c.settingsAfter) << c.what;
    }
    lcd_state_reset();
    lcd_browse_state().slot[0] = {DB_SORT_RBOX, 30, 5, 14, 7, 10};
    putPopupResponse(POPUP_ID_RBOX_DELETE, 1);
    tick();
    EXPECT_EQ(lcd_browse_state().slot[0].select_browse, 0u);
    lcd_settings_set_current(0);
}

// Confirms from the settings screen rebuild the browse list in the view showing; a search,
// bad-song or playlist view keeps the text it was built from. (The settings list's own
// rebuild goes through the wrapper, which this rig has not made.)
TEST_F(Pump, SettingConfirmsRebuildKeepingTheFilter) {
    struct Case {
        const char *what;
        u16 name;
        u16 sub;
        int view;
        const char *filter;
    };
    const Case cases[] = {
        {"language on a search", mSettingConfirmLanguage, 0, 28, "abba"},
        {"language in settings", mSettingConfirmLanguage, LCD_SUB_SETTINGS, 3, nullptr},
        {"jump-to in settings on a bad-song list", mSettingConfirmJumpTo, LCD_SUB_SETTINGS, 25, "3"},
        {"jump-to elsewhere only stores", mSettingConfirmJumpTo, 0, 28, "abba"},
        {"MIDI channel in settings", mSettingConfirmMIDIChannel, LCD_SUB_SETTINGS, 30, "120"},
        {"MIDI channel elsewhere", mSettingConfirmMIDIChannel, 0, 30, "120"},
        {"auto cue in settings", mSettingConfirmAutoCue, LCD_SUB_SETTINGS, 0, nullptr},
        {"analyse elsewhere", mSettingConfirmAnalyze, 0, 0, nullptr},
    };
    unblock();
    for (const Case &c : cases) {
        lcd_state_reset();
        lcd_add_substate(c.sub);
        lcd_browse_state().slot[0].sort_type = c.view;
        lcd_list_set_browse_string(c.filter);
        lcd_status_bar_reset();
        putSetting(c.name, 1);
        tick();
        EXPECT_EQ(lcd_screen_state(), LCD_MENU_BROWSE) << c.what << ": no screen changes";
        // A new language redraws both decks' titles.
        EXPECT_EQ(lcd_status_bar_update_deck(0), c.name == mSettingConfirmLanguage) << c.what;
        EXPECT_EQ(lcd_status_bar_update_deck(1), c.name == mSettingConfirmLanguage) << c.what;
        const char *kept = lcd_list_get_browse_string();
        EXPECT_EQ(kept ? std::string(kept) : "(none)", c.filter ? c.filter : "(none)") << c.what;
        if (c.name == mSettingConfirmJumpTo) {
            EXPECT_EQ(lcd_get_jumpto(), 1) << c.what;
        }
        // The channel follows the confirm only while settings show.
        if (c.name == mSettingConfirmMIDIChannel) {
            EXPECT_EQ(lcd_get_midi_channel(), c.sub == LCD_SUB_SETTINGS ? 1 : 0) << c.what;
            lcd_set_midi_channel(0);
        }
    }
    lcd_list_set_browse_string(nullptr);
    lcd_set_language(0);
}

TEST_F(Pump, KeylockAsksForTheOppositeOfTheLastConfirm) {
    Probe probe({mSettingChangeKeylockB});
    unblock();
    putSetting(mSettingConfirmKeylockB, 1);
    putPopupResponse(POPUP_ID_KEYLOCK_DECK, 1);
    putSetting(mSettingConfirmKeylockB, 0);
    putPopupResponse(POPUP_ID_KEYLOCK_DECK, 1);
    tick();
    EXPECT_EQ(probe.drain(), (std::vector<std::string>{"mSettingChangeKeylockB 0 {value=0}",
                                                       "mSettingChangeKeylockB 0 {value=1}"}));
}

TEST_F(Pump, TitleChosenTwiceSortsDescending) {
    unblock();
    lcd_browse_state().slot[0].sort_type = 5;
    putPopupResponse(POPUP_ID_RESORT_BROWSE, 0);
    tick();
    EXPECT_EQ(lcd_get_sort_desc(), 0);
    lcd_browse_state().slot[0].sort_type = 0; // the list the first choice built
    putPopupResponse(POPUP_ID_RESORT_BROWSE, 0);
    tick();
    EXPECT_EQ(lcd_get_sort_desc(), 1);
}

TEST_F(Pump, GeneratorChildrenFreeTheirSlots) {
    // The generator stand-in notes its pid, the root's name and what the descriptor it was
    // handed holds: the drive's root, opened for it.
    orvtest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "tools");
    std::filesystem::create_directories(dir.path() / "stick");
    static std::string stick;
    stick = dir.file("stick");
    const std::string program = dir.file("tools/playlist_gen");
    std::FILE *f = std::fopen(program.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "#!/bin/sh\necho \"$$ $2 $(readlink /proc/$$/fd/$1)\" > %s\n", dir.file("ran").c_str());
    std::fclose(f);
    chmod(program.c_str(), 0755);
    setenv("DECKHOST_RESOURCE_DIR", dir.path().c_str(), 1);
    lcd_settings_set_root_lookup([](u32 id) -> char * { return id == 5 ? strdup((stick + "/").c_str()) : nullptr; });
    unblock();
    putPopupResponse(POPUP_ID_GEN_DEV_PLAYLISTS, 0, 4); // no root folder: nothing starts
    tick();
    putPopupResponse(POPUP_ID_GEN_DEV_PLAYLISTS, 0, 5);
    tick();
    std::string ran;
    for (int i = 0; i < 1000 && ran.empty(); ++i) {
        std::ifstream in(dir.file("ran"));
        std::getline(in, ran);
        if (ran.empty()) usleep(10000);
    }
    int status = 0;
    const int generator = std::atoi(ran.c_str());
    ASSERT_GT(generator, 0) << ran;
    EXPECT_EQ(waitpid(generator, &status, 0), generator);
    EXPECT_EQ(ran, std::to_string(generator) + " stick " + stick);
    unsetenv("DECKHOST_RESOURCE_DIR");
    lcd_settings_set_root_lookup(nullptr);
    lcd_state_set_busy_icon();
    msg ended{};
    msg_stuff_sysex(&ended, mChildProcessExited, 0);
    for (int pid : {0, 99, generator, generator}) {
        ended.sysex.body.process.pid_child = pid;
        put(ended);
    }
    fake_library_set_drives({{5, "Stick"}});
    tick();
    fake_library_set_drives({});
    // Only the generator's own end clears its slot and the busy icon, once, and names its drive
    // in the completion pop-up.
    EXPECT_EQ(lcd_screen_state(), LCD_MENU_BROWSE);
    EXPECT_STREQ(lcd_status_bar_icon(LCD_SB_SCANNING), "/gtk-2.0/Scanning_Inactive.png");
    ASSERT_NE(lcd_popup_current(), nullptr);
    EXPECT_EQ(lcd_popup_current()->id, POPUP_ID_GEN_COMPLETE_PLAYLISTS);
    EXPECT_EQ(lcd_popup_current()->str_param, "Stick");
}

// The generator stand-in notes its pid on a line of "ran" at each start; for the drive whose root
// is named "quick" it ends at once, for the others it runs until it is ended.
class Generators : public Pump {
  protected:
    void SetUp() override {
        Pump::SetUp();
        std::filesystem::create_directories(dir.path() / "tools");
        for (const char *root : {"stick5", "stick6", "quick"}) std::filesystem::create_directories(dir.path() / root);
        const std::string program = dir.file("tools/playlist_gen");
        std::FILE *f = std::fopen(program.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "#!/bin/sh\necho $$ >> %s\n[ \"$2\" = quick ] && exit 0\nexec sleep 60\n", dir.file("ran").c_str());
        std::fclose(f);
        chmod(program.c_str(), 0755);
        setenv("DECKHOST_RESOURCE_DIR", dir.path().c_str(), 1);
        roots = dir.path().string();
        lcd_settings_set_root_lookup([](u32 id) -> char * {
            const char *name = id == 5 ? "/stick5" : id == 6 ? "/stick6" : id == 7 ? "/quick" : nullptr;
            return name != nullptr ? strdup((roots + name).c_str()) : nullptr;
        });
        unblock();
    }
    void TearDown() override {
        lcd_end_playlist_generators(-1);
        lcd_pump_set_generator_time(std::chrono::milliseconds(0));
        lcd_settings_set_root_lookup(nullptr);
        unsetenv("DECKHOST_RESOURCE_DIR");
        Pump::TearDown();
    }
    // Returns: the pids of the generators started so far.
    std::vector<int> started() {
        std::vector<int> pids;
        std::ifstream in(dir.file("ran"));
        for (std::string line; std::getline(in, line);) pids.push_back(std::atoi(line.c_str()));
        return pids;
    }
    // Returns: the pids of the generators started so far, once there are `count` (or 10 s later).
    std::vector<int> started(std::size_t count) {
        std::vector<int> pids = started();
        for (int i = 0; i < 1000 && pids.size() < count; ++i) {
            usleep(10000);
            pids = started();
        }
        return pids;
    }
    void generate(u32 drive) {
        putPopupResponse(POPUP_ID_GEN_DEV_PLAYLISTS, 0, drive);
        tick();
    }
    // Returns: true when pid is no process at all: ended and collected, no zombie left.
    static bool gone(int pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }

    orvtest::TempDir dir;
    static inline std::string roots;
};

TEST_F(Generators, OneADriveEndedAtItsEjectAtItsTimeAndAtTheInterfacesEnd) {
    // Asked twice for drive 5 while its generator runs: one generator; drive 6 has its own.
    generate(5);
    ASSERT_EQ(started(1).size(), 1u);
    generate(5);
    generate(6);
    std::vector<int> pids = started(2);
    ASSERT_EQ(pids.size(), 2u);
    usleep(200000);
    EXPECT_EQ(started().size(), 2u) << "a second generator for drive 5";

    // Drive 5's eject ends its generator before the eject goes out; no completion pop-up comes.
    {
        Probe probe({mUnloadStorageDev});
        lcd_set_block_device_id(0, 5);
        putPopupResponse(POPUP_ID_DEVICE_EJECT_LIST, 0);
        tick();
        EXPECT_TRUE(gone(pids[0]));
        EXPECT_FALSE(gone(pids[1]));
        EXPECT_EQ(probe.drain().size(), 1u);
    }
    EXPECT_EQ(lcd_popup_current(), nullptr);

    // Drive 5 may have its playlists made again; a generator past its time is ended at the next tick.
    generate(5);
    pids = started(3);
    ASSERT_EQ(pids.size(), 3u);
    lcd_pump_set_generator_time(std::chrono::milliseconds(50));
    usleep(100000);
    tick();
    EXPECT_TRUE(gone(pids[1]));
    EXPECT_TRUE(gone(pids[2]));
    lcd_pump_set_generator_time(std::chrono::milliseconds(0));

    // The interface's end ends what still runs.
    generate(6);
    pids = started(4);
    ASSERT_EQ(pids.size(), 4u);
    EXPECT_FALSE(gone(pids[3]));
    lcd_pump_teardown();
    EXPECT_TRUE(gone(pids[3]));
    EXPECT_EQ(lcd_popup_current(), nullptr);
}

// A generator that ends on its own is collected when its end is reported, and its drive is
// named by the completion pop-up.
TEST_F(Generators, OneThatEndsIsCollected) {
    generate(7);
    const std::vector<int> pids = started(1);
    ASSERT_EQ(pids.size(), 1u);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pids[0]), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(gone(pids[0])) << "ended but not collected yet";
    msg ended{};
    msg_stuff_sysex(&ended, mChildProcessExited, 0);
    ended.sysex.body.process.pid_child = pids[0];
    put(ended);
    fake_library_set_drives({{7, "Quick"}});
    tick();
    fake_library_set_drives({});
    EXPECT_TRUE(gone(pids[0]));
    ASSERT_NE(lcd_popup_current(), nullptr);
    EXPECT_EQ(lcd_popup_current()->id, POPUP_ID_GEN_COMPLETE_PLAYLISTS);
    EXPECT_EQ(lcd_popup_current()->str_param, "Quick");
}

TEST_F(Pump, BrightnessGoesToTheBacklightFile) {
    orvtest::TempDir dir;
    const std::string file = dir.file("brightness");
    setenv("DECKHOST_BACKLIGHT", file.c_str(), 1);
    unblock();
    putSetting(mSettingConfirmScreenBrightness, 200);
    tick();
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "200\n");
    setenv("DECKHOST_BACKLIGHT", dir.file("missing/brightness").c_str(), 1);
    putSetting(mSettingConfirmScreenBrightness, 100);
    tick(); // a file that cannot be opened is ignored
}

TEST_F(Pump, ScanningAndAnalysisIcon) {
    unblock();
    const std::pair<u16, const char *> steps[] = {{mDeviceStartedScanning, "/gtk-2.0/Scanning_Icon.gif"},
                                                  {mConfirmSongAnalysis, "/gtk-2.0/Scanning_Icon.gif"},
                                                  {mAllDevicesLoaded, "/gtk-2.0/Analyze_Icon.png"},
                                                  {mEndAnalysis, "/gtk-2.0/Scanning_Inactive.png"}};
    for (const auto &[name, icon] : steps) {
        putSysex(name, 0);
        tick();
        EXPECT_STREQ(lcd_status_bar_icon(LCD_SB_SCANNING), icon) << name;
    }
}

// Every registered id, with a zero body and with every body byte set, with each deck id, before
// and after the unblock: nothing may crash, leak or read out of bounds.
TEST_F(Pump, EveryIdInEveryPhaseWithOddDecks) {
    Probe probe({mPlyBtnDwn, mLEDChange, mRefreshScreenData, mUnloadReq, mRecordStartReq,
                 mUnloadStorageDev, mBPMChange, mBeatAlignCue, mSettingChangeKeylockA, mSettingChangeKeylockB,
                 mShuffleRbox, mSettingChangeFirstRun, mSettingChangeLanguage, mDeleteDeviceDatabase,
                 mDeleteAnalysisFiles, mDeleteRBoxEntry, mClearRBox, mRestoreFactoryDefaults, mNoteOn,
                 mRecordStopReq});
    for (int phase = 0; phase < 2; ++phase) {
        for (u16 id : lcd_msgs()) {
            if (id == mShutdownCmd || id == mModuleInit) continue;
            for (u16 deck : {0, 1, 2, 6, 7, 255}) {
                for (u8 fill : {0x00, 0xFF}) {
                    msg m{};
                    msg_stuff_sysex(&m, id, deck);
                    std::memset(&m.sysex.body, fill, sizeof m.sysex.body);
                    if (id == mDisplayPopupCmd) m.sysex.body.pop_up.param = strdup("text");
                    else if (id == mConfirmDJName) m.sysex.body.db.string = strdup("dj");
                    else if (id == mKeypressCmd) m.sysex.body.keypress.flags = fill ? 3 : 0;
                    put(m);
                    EXPECT_EQ(tick() & LCD_PUMP_QUIT, 0u);
                    probe.drain();
                }
            }
        }
        unblock();
    }
}

// 1000 key presses through the queue, a tick at a time: none is lost.
TEST_F(Pump, ThousandKeysNoneLost) {
    unblock();
    for (int i = 0; i < 1000; ++i) {
        msg m{};
        msg_stuff_keypress(&m, mKeypressCmd, i % 2 ? lcdkey::F(5) : lcdkey::F(6), 0);
        put(m);
        if (i % 100 == 99) tick();
    }
    tick();
    EXPECT_EQ(handlerCalls.size(), 1000u);
}

} // namespace
