// Moves to and between the deck screens: which screen comes up, what the deck screen used last
// becomes, and which sub-states are left.
#include "lcd/shell/lcd_transitions.h"
#include "lcd/lcd_rig.h"

#include <functional>

namespace {

using namespace lcdrig;

class Transitions : public InterfaceTest {};

TEST_F(Transitions, Table) {
    struct Case {
        const char *what;
        std::function<void()> go;
        bool homeLast;
        bool home;     // the home screen came up
        int waveParam; // the waveform screen entered with this parameter; -1 not
        bool homeAfter;
        unsigned subLeft; // sub-states set before and expected cleared after
        unsigned subKept; // sub-states set before and expected still set
    };
    const unsigned all = LCD_SUB_PLAYLIST_MOVE | LCD_SUB_BAD_LIST | LCD_SUB_SEARCH;
    const Case cases[] = {
        {"home to waveform", [] { lcd_home_to_wave(3); }, true, false, 3, false, 0, all},
        {"waveform to home", [] { lcd_wave_to_home(); }, false, true, -1, true, 0, all},
        {"search back to home", [] { lcd_search_to_home(0); }, true, true, -1, true, 0, all},
        {"search back to the waveform", [] { lcd_search_to_home(5); }, false, false, 5, false, 0, all},
        {"play queue back to home", [] { lcd_rbox_to_home(0); }, true,
         true, -1, true, LCD_SUB_PLAYLIST_MOVE,
         LCD_SUB_BAD_LIST | LCD_SUB_SEARCH},
        {"play queue back to the waveform", [] { lcd_rbox_to_home(1); }, false,
         false, 1, false, LCD_SUB_PLAYLIST_MOVE,
         LCD_SUB_BAD_LIST | LCD_SUB_SEARCH},
        // Entering the waveform screen makes it the deck screen used last.
        {"settings to the waveform", [] { lcd_settings_to_waveform(2); }, true, false, 2, false,
         LCD_SUB_BAD_LIST, LCD_SUB_PLAYLIST_MOVE | LCD_SUB_SEARCH},
        {"play queue stays", [] { lcd_rbox_to_rbox(); }, true, false, -1, true, LCD_SUB_PLAYLIST_MOVE,
         LCD_SUB_BAD_LIST | LCD_SUB_SEARCH},
    };
    for (const Case &c : cases) {
        lcd_state_reset();
        lcd_state_set_home_not_wave(c.homeLast);
        lcd_add_substate(c.subLeft | c.subKept);
        c.go();
        EXPECT_EQ(lcd_screen_state() == LCD_MENU_HOME, c.home) << c.what;
        EXPECT_EQ(lcd_screen_state() == LCD_MENU_WAVEFORM, c.waveParam >= 0) << c.what;
        if (c.waveParam >= 0) {
            EXPECT_EQ(lcd_home_params().active_deck, c.waveParam > 3 ? 1 : 0) << c.what;
        }
        EXPECT_EQ(lcd_state_home_not_wave(), c.homeAfter) << c.what;
        if (c.subLeft) {
            EXPECT_FALSE(lcd_in_substate(c.subLeft)) << c.what;
        }
        EXPECT_TRUE(lcd_in_substate(c.subKept)) << c.what;
    }
}

} // namespace

// Leaving the play queue keeps its window for the next visit.
TEST_F(Transitions, QueueToHomeKeepsTheQueueWindow) {
    lcd_state_reset();
    lcd_browse_window_reset(lcd_browse_state());
    lcd_browse_state().slot[0] = {DB_SORT_RBOX, 30, 5, 14, 7, 10};
    lcd_rbox_to_home(0);
    EXPECT_EQ(lcd_browse_state().slot[3].select_browse, 7u);
    EXPECT_EQ(lcd_browse_state().slot[3].min_browse, 5u);
    EXPECT_EQ(lcd_get_prev_playlist_factor(), DB_SORT_RBOX);
}
