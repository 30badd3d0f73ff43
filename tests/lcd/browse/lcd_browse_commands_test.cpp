// The browse screen's commands that need no list on screen: the lock's timed display change,
// the power button, the drive choice on an empty device list, and commands on an empty selection.
#include "lcd/browse/lcd_browse_commands.h"
#include "lcd/lcd_rig.h"
#include "sys/dispatch/dispatch_timed.h"

#include <cerrno>

namespace {

using namespace lcdrig;
using BrowseCommands = InterfaceTest;

// A second lock inside the delay replaces the first's display change instead of leaving it to
// end the second's message early.
TEST_F(BrowseCommands, SecondLockCancelsTheFirstDisplayChange) {
    Probe probe({mLock, mLockFirstDisplay});
    lcd_show_lock_popup(0);
    const qticket_t first = lcd_browse_lock_ticket();
    lcd_show_lock_popup(0);
    const qticket_t second = lcd_browse_lock_ticket();
    EXPECT_NE(first, second);
    EXPECT_EQ(q_cancel_timedput(first), -EINVAL) << "the first change is still pending";
    EXPECT_EQ(q_cancel_timedput(second), 0);
    const std::string zero = " {00 00 00 00 00 00 00 00 00 00 00 00}";
    EXPECT_EQ(probe.drain(), (std::vector<std::string>{"mLock 0" + zero, "mLockFirstDisplay 0" + zero,
                                                       "mLock 0" + zero, "mLockFirstDisplay 0" + zero}));
}

// Power tells the controls a power-off is being asked before the question shows, so a "yes"
// to it shuts the unit down.
TEST_F(BrowseCommands, PowerPreparesThePowerOffAndAsks) {
    const int before = fake_controls_poweroff_count();
    lcd_show_shutdown_popup(5);
    EXPECT_EQ(fake_controls_poweroff_count(), before + 1);
    const PopupDesc *shown = lcd_popup_current();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->id, POPUP_ID_SHUTDOWN_CONF);
}

struct EmptyCase {
    const char *what;
    void (*command)(int);
    int button;
};

// Nothing is selected (no list, or its placeholder row with id 0): no command acts.
const EmptyCase kEmpty[] = {
    {"select drive", lcd_select_device, 7},
    {"load A", lcd_handle_load, 3},
    {"load B", lcd_handle_load, 7},
    {"append song", lcd_handle_rbox_add, 6},
    {"add playlist", lcd_handle_rbox_add_list, 6},
    {"replace queue", lcd_handle_rbox_replace_list, 5},
    {"delete entry", lcd_handle_rbox_delete, 5},
    {"delete session", lcd_handle_recorded_session_delete, 5},
    {"play video", lcd_handle_play_movie, 7},
    {"move", lcd_handle_rbox_move, 6},
};

TEST_F(BrowseCommands, NothingSelectedDoesNothing) {
    Probe probe({mLoadReq, mAddListToRbox, mReplaceRBox, mPlayMovieReq, mMoveRBoxEntry, mAddRBoxEntry});
    for (const EmptyCase &c : kEmpty) {
        c.command(c.button);
        EXPECT_TRUE(probe.drain().empty()) << c.what;
        EXPECT_EQ(lcd_popup_current(), nullptr) << c.what;
        EXPECT_FALSE(lcd_in_substate(LCD_SUB_TEXT_ENTRY | LCD_SUB_PLAYLIST_MOVE)) << c.what;
    }
    EXPECT_TRUE(fake_rbox_entries().empty());
}

} // namespace
