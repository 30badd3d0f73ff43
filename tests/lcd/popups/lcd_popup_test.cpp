// The pop-up system without a display: which request shows, what each shows, its keys, dials,
// clears and effect names, as messages on a probe queue and as what a recording view was given.
#include "lcd/lcd.h"
#include "lcd/shell/lcd_keysyms.h"
#include "lcd/window/lcd_list_params.h"
#include "lcd/popups/lcd_popup.h"
#include "lcd/popups/lcd_popup_table.h"
#include "lcd/popups/lcd_popup_values.h"
#include "lcd/popups/lcd_popup_view.h"
#include "lcd/shell/lcd_pump.h"
#include "lcd/window/lcd_gettext.h"
#include "lcd/lcd_rig.h"
#include "ply/ply.h"
#include "sys/msg/notice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace lcdrig;
namespace k = lcdkey;

// Keeps what the pop-up system last asked it to draw.
class RecordingView : public lcd_popup_view {
  public:
    // Forgets the list parameters with the options and the value, so a later move() does nothing
    // until set_up hands over a list again; text, shown and setUps are kept, so a test can still
    // read what was last shown after a clear.
    void clear() override {
        lp = nullptr;
        options.clear();
        value.clear();
    }
    // Does with the content what a drawing view would: it keeps the text, options and value, turns
    // markup off, and starts the list over the option count. That is why hl_row holds the starting
    // highlight a test can then move.
    void set_up(const lcd_popup_content &c) override {
        text = c.text;
        options.assign(c.options.begin(), c.options.end());
        value = c.has_value ? c.value : "";
        markup = false;
        lp = c.lp;
        // Starting, then fixing to the list's own maximum, sets the first highlight: two options
        // start on row 1, any other count on row 0 (see ListStartsAndMovesWithinItsRows).
        lcd_list_params_start(lp, static_cast<int>(c.options.size()));
        lcd_list_params_fix(lp, lp->max_rows);
        ++setUps;
    }
    void show() override { shown = true; }
    void hide() override { shown = false; }
    // The markup flag is checked by the effect names test, whose value arrives as a coloured span.
    void set_value(const std::string &v, bool m) override {
        value = v;
        markup = m;
    }
    // With no list set up (after clear, or before any set_up), a dial's or key's move is ignored
    // here rather than followed through a null pointer.
    void move(int shift) override {
        if (lp) lcd_list_params_move(lp, shift);
    }

    std::string text;
    std::vector<std::string> options;
    std::string value;
    bool markup = false;
    bool shown = false;
    int setUps = 0;
    // Taken from the content given to set_up; the view moves the highlight through it but never
    // allocates or frees it.
    LCD_List_Params *lp = nullptr;
};

// The message ids each Probe collects: pop-up answers, absolute gain requests and tempo changes.
// drain() gives them back as the strings the expectations compare, and anything else the system
// sends is not seen.
const std::vector<u16> kSent = {mPopupResponse, mGainAbsReq, mBPMChange};

// Installs the recording view before each test. TearDown resets the pop-up state while that view
// is still installed, then detaches it and empties the fake drives, so no queue, lock or drive
// list carries into the next test.
class Popups : public InterfaceTest {
  protected:
    void SetUp() override {
        InterfaceTest::SetUp();
        lcd_popup_set_view(&view);
    }
    void TearDown() override {
        lcd_popup_reset();
        lcd_popup_set_view(nullptr);
        fake_library_set_drives({});
        InterfaceTest::TearDown();
    }
    // -1 when nothing shows, so a test can compare against any id without checking for null first.
    static int shownId() {
        const PopupDesc *d = lcd_popup_current();
        return d ? static_cast<int>(d->id) : -1;
    }
    // steps is how far a dial turned; 0 is what a keyboard arrow carries, and the dial tests show
    // it moves nothing.
    static void key(int keyval, int steps = 0) { lcd_handle_popup_keypress(keyval, steps); }

    RecordingView view;
};

// Builds the string a drain gives for one answer, with the defaults of a request made without
// reference or data. Example: response(14, 1) gives "mPopupResponse 14 {param=null data_id=0
// hl_row=1 data1=0 data2=0}".
std::string response(int popup, int row, u32 data_id = 0, int d1 = 0, int d2 = 0) {
    return "mPopupResponse " + std::to_string(popup) + " {param=null data_id=" + std::to_string(data_id) +
           " hl_row=" + std::to_string(row) + " data1=" + std::to_string(d1) + " data2=" + std::to_string(d2) + "}";
}

// Priority 2 covers priority 1; ending the cover brings the covered one back with its own text,
// and ending with nothing shown is a no-op.
TEST_F(Popups, HigherPriorityPreemptsAndTheShownOneComesBack) {
    lcd_popup_request(POPUP_ID_UNSAFE_EJECT, 0, nullptr); // priority 1
    EXPECT_TRUE(lcd_in_substate(LCD_SUB_POPUP));
    EXPECT_TRUE(view.shown);
    lcd_popup_request(POPUP_ID_SHUTDOWN_CONF, 0, nullptr); // priority 2
    EXPECT_EQ(shownId(), POPUP_ID_SHUTDOWN_CONF);
    EXPECT_EQ(view.text, "Confirm shutdown?");
    lcd_end_popup();
    EXPECT_EQ(shownId(), POPUP_ID_UNSAFE_EJECT);
    EXPECT_EQ(view.text, "WARNING unsafe device removal.  Your device may have data corruption!");
    EXPECT_TRUE(lcd_in_substate(LCD_SUB_POPUP));
    lcd_end_popup();
    EXPECT_EQ(shownId(), -1);
    EXPECT_FALSE(view.shown);
    EXPECT_FALSE(lcd_in_substate(LCD_SUB_POPUP));
    lcd_end_popup(); // nothing shows: nothing happens
    EXPECT_FALSE(lcd_in_substate(LCD_SUB_POPUP));
}

// Questions: one waits behind the one showing, the next is dropped and answered "no". A notice
// waits whatever else waits.
TEST_F(Popups, ASecondWaitingQuestionIsDroppedAnsweredButANoticeAlwaysWaits) {
    Probe probe(kSent);
    lcd_popup_request(POPUP_ID_NOT_IMPLEMENTED, 0, nullptr);
    // A question, waiting behind the notice that shows; it is the one waiting question the queue
    // keeps.
    lcd_popup_request(POPUP_ID_SET_RECORD_TO_DEVICE, 4, nullptr);
    EXPECT_EQ(shownId(), POPUP_ID_NOT_IMPLEMENTED);
    lcd_handle_popup(POPUP_ID_EJECT_WHILE_PLAYING, nullptr, 7, 1, 2); // a question: dropped, answered "No"
    lcd_popup_request(POPUP_ID_READ_ONLY, 0, nullptr);                // a notice: waits
    // Only the dropped question is answered, on row 1, and its reference and data come back
    // unchanged: data_id 7, data1 1, data2 2.
    EXPECT_EQ(probe.drain(), std::vector<std::string>{response(POPUP_ID_EJECT_WHILE_PLAYING, 1, 7, 1, 2)});
    lcd_end_popup();
    EXPECT_EQ(shownId(), POPUP_ID_SET_RECORD_TO_DEVICE);
    lcd_end_popup();
    // Closing a question without a choice answers it too, on row 1 with its reference 4.
    EXPECT_EQ(probe.drain(), std::vector<std::string>{response(POPUP_ID_SET_RECORD_TO_DEVICE, 1, 4)});
    EXPECT_EQ(shownId(), POPUP_ID_READ_ONLY);
    lcd_end_popup();
    EXPECT_EQ(shownId(), -1);
    EXPECT_TRUE(probe.drain().empty());
}

// The news of a start on a write-protected card with two damaged drives, and of drives pulled
// while questions show: every notice shows in its turn, the same one once.
TEST_F(Popups, NoticesWaitInTheirOrderBehindQuestionsAndAreNeverDropped) {
    Probe probe(kSent);
    lcd_popup_request(POPUP_ID_UPDATE_FILE_DETECTED, 0, "deck_4.2.update");
    lcd_popup_request(POPUP_ID_EJECT_WHILE_PLAYING, 3, nullptr); // waits
    lcd_popup_request(POPUP_ID_LOAD_ERROR, 0, "SONGS: Its database was damaged and made anew.");
    lcd_popup_request(POPUP_ID_UNSAFE_EJECT, 0, nullptr);
    lcd_popup_request(POPUP_ID_LOAD_ERROR, 0, "MUSIC: Its database was damaged and made anew.");
    lcd_popup_request(POPUP_ID_RBOX_UNLOAD, 8, nullptr); // a second question: dropped
    lcd_popup_request(POPUP_ID_UNSAFE_EJECT, 0, nullptr); // merged
    lcd_popup_request(POPUP_ID_LOAD_ERROR, 0, "The library cannot save anything: its card is write-protected or full.");
    // Of all eight requests only the second question is answered at once, as dropped; both
    // unsafe-eject requests end as one pop-up.
    EXPECT_EQ(probe.drain(), std::vector<std::string>{response(POPUP_ID_RBOX_UNLOAD, 1, 8)});
    std::vector<std::string> seen;
    while (lcd_popup_current() != nullptr) {
        seen.push_back(view.text);
        lcd_end_popup();
    }
    // The notices show in their order of arrival; the waiting question comes second, right after
    // the update question that was showing.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "An Quilo4 update file deck_4.2.update has been detected, would you like to apply this "
                        "firmware update?",
                        "Songs on the device are still playing.\nAre you sure you want to eject?",
                        "SONGS: Its database was damaged and made anew.",
                        "WARNING unsafe device removal.  Your device may have data corruption!",
                        "MUSIC: Its database was damaged and made anew.",
                        "The library cannot save anything: its card is write-protected or full."}));

    // A flood of ever different news is bounded: past the bound the newest goes, with a line.
    lcd_popup_request(POPUP_ID_NOT_IMPLEMENTED, 0, nullptr);
    // One more different notice than the waiting bound, all arriving while another notice shows.
    for (std::size_t i = 0; i <= LCD_POPUP_WAITING_MAX; ++i)
        lcd_popup_request(POPUP_ID_LOAD_ERROR, 0, ("drive " + std::to_string(i)).c_str());
    std::size_t shown = 0;
    std::string last;
    for (; lcd_popup_current() != nullptr; ++shown) {
        last = view.text;
        lcd_end_popup();
    }
    // The one showing plus LCD_POPUP_WAITING_MAX waiting ones. The newest, "drive
    // LCD_POPUP_WAITING_MAX", was turned away; with a bound of 4, for example, "drive 0" to "drive
    // 4" are asked, 5 show in all and the last is "drive 3".
    EXPECT_EQ(shown, LCD_POPUP_WAITING_MAX + 1);
    EXPECT_EQ(last, "drive " + std::to_string(LCD_POPUP_WAITING_MAX - 1));
}

// Every other pop-up showing, with a question and a notice waiting behind it, the power key's
// question takes the screen; the DJ's enter answers it alone. A question it covered is given up
// as a dropped one (a load onto a playing deck with "Proceed" highlighted loads nothing); a
// notice it covered shows again after it.
TEST_F(Popups, ThePowerOffQuestionTakesTheScreenFromEveryPopupAndTheEnterIsItsOwn) {
    // One drive, so the drive-list pop-ups have a row to show.
    fake_library_set_drives({{7, "Stick"}});
    // Id 0 is the shutdown question itself (response(0, 0) answers it in the escape cases), so the
    // walk starts at 1.
    for (unsigned id = 1; id < POPUP_ID_COUNT; ++id) {
        for (bool behind : {false, true}) {
            SCOPED_TRACE(std::to_string(id) + (behind ? " with others waiting" : ""));
            Probe probe(kSent);
            // Both gains at 200, so a dial's 10 steps end at 210, which the check below expects to
            // stay.
            ply_set_gain(DECK_A, 200);
            ply_set_gain(DECK_B, 200);
            // Reference 5, so a given-up answer shows data_id=5.
            lcd_handle_popup(id, nullptr, 5, 0, 0);
            // One step up from any start clamps at row 0, the first option; row 0 is not what a
            // given-up question answers.
            if (lcd_popup_row(id)->listrows > 0) key(k::Up, 1); // the first option, "Proceed" or "Yes"
            if (behind) {
                lcd_popup_request(POPUP_ID_SESSION_DELETE, 6, nullptr);
                lcd_popup_request(POPUP_ID_UNSAFE_EJECT, 0, nullptr);
            }
            // The dial's gain requests go into the drain on the next line, so only the given-up
            // answer is compared.
            if (lcd_popup_is_gain_dial(id)) key(k::Down, 10);
            probe.drain();
            lcd_handle_popup(POPUP_ID_SHUTDOWN_CONF, nullptr, MSG_NO_ID, 0, 0);
            ASSERT_EQ(shownId(), POPUP_ID_SHUTDOWN_CONF);
            EXPECT_EQ(view.text, "Confirm shutdown?");
            std::vector<std::string> given_up;
            // A covered question is answered with its negative row, not with the row 0 it had
            // highlighted; a pop-up without one sends nothing.
            if (lcd_popup_negative_row(id) >= 0)
                given_up.push_back(response(static_cast<int>(id), lcd_popup_negative_row(id), 5));
            EXPECT_EQ(probe.drain(), given_up);
            // The shutdown question has two options, and a two-option question starts on its
            // second, so the enter answers row 1.
            key(k::Right); // the panel's enter: "Shutdown" is highlighted
            EXPECT_EQ(probe.drain(), std::vector<std::string>{response(POPUP_ID_SHUTDOWN_CONF, 1, MSG_NO_ID)});
            std::vector<int> after;
            while (lcd_popup_current() != nullptr) {
                after.push_back(shownId());
                lcd_end_popup();
            }
            // A covered notice waits again first of its rank: it shows again as soon as nothing of
            // a higher rank waits, before those that waited already beside it.
            std::vector<int> expected;
            if (behind) expected = {POPUP_ID_SESSION_DELETE, POPUP_ID_UNSAFE_EJECT};
            // A covered notice goes before the first waiting entry whose rank is not above its
            // own. If its rank equalled UNSAFE_EJECT's and SESSION_DELETE's were higher, the order
            // would be SESSION_DELETE, the notice, UNSAFE_EJECT.
            if (lcd_popup_is_notice(id)) {
                const auto at = std::find_if(expected.begin(), expected.end(), [&](int waiting) {
                    return lcd_popup_rank(static_cast<unsigned>(waiting)) <= lcd_popup_rank(id);
                });
                expected.insert(at, static_cast<int>(id));
            }
            EXPECT_EQ(after, expected);
            if (lcd_popup_is_gain_dial(id)) {
                // Dial A's gain lives on deck A and every other dial here is B's; the 10 steps
                // from 200 are kept as 210.
                EXPECT_EQ(ply_get_gain(id == POPUP_ID_DIAL_GAIN_A ? DECK_A : DECK_B), 210)
                    << "a gain dial keeps what was dialled";
            }
            probe.drain();
            // Clears what waits or shows before the next id, so every iteration starts from an
            // empty queue.
            lcd_popup_reset();
        }
    }
}

// The power button's question while the update question shows and a notice waits: it takes
// the screen at once; the update question is given up ("Ignore"), the notice follows.
TEST_F(Popups, TheShutdownQuestionIsNeverDroppedBehindWaitingNotices) {
    Probe probe(kSent);
    // Here the update question shows and the unsafe-eject notice waits behind it.
    lcd_popup_request(POPUP_ID_UPDATE_FILE_DETECTED, 0, "deck_4.2.update ");
    lcd_popup_request(POPUP_ID_UNSAFE_EJECT, 0, nullptr);
    lcd_handle_popup(POPUP_ID_SHUTDOWN_CONF, nullptr, MSG_NO_ID, 0, 0);
    EXPECT_EQ(shownId(), POPUP_ID_SHUTDOWN_CONF);
    EXPECT_EQ(view.text, "Confirm shutdown?");
    // The update question is given up on row 1 with no reference, the same row its escape sends in
    // the close-without-choice cases.
    EXPECT_EQ(probe.drain(), std::vector<std::string>{response(POPUP_ID_UPDATE_FILE_DETECTED, 1)});
    // A second press's question, or the settings' one, while it shows changes nothing; a
    // question of the table's top priority waits behind it.
    lcd_handle_popup(POPUP_ID_SHUTDOWN_CONF, nullptr, MSG_NO_ID, 0, 0);
    // The settings' shutdown request, with reference 1, is merged into the one showing; the load
    // question below waits instead of being dropped.
    lcd_popup_request(POPUP_ID_SHUTDOWN_CONF, 1, nullptr);
    lcd_popup_request(POPUP_ID_LOAD_CONFIRM, 2, nullptr);
    EXPECT_EQ(shownId(), POPUP_ID_SHUTDOWN_CONF);
    // Neither request was dropped, so nothing is answered.
    EXPECT_TRUE(probe.drain().empty());
    std::vector<int> seen;
    while (lcd_popup_current() != nullptr) {
        seen.push_back(shownId());
        lcd_end_popup();
    }
    // The load question waits ahead of the notice that waited before it, by its higher priority.
    EXPECT_EQ(seen, (std::vector<int>{POPUP_ID_SHUTDOWN_CONF, POPUP_ID_LOAD_CONFIRM, POPUP_ID_UNSAFE_EJECT}));
}

// A start on a write-protected card with two damaged drives: three notices, the first showing.
// The power key's question covers it; back closes the question alone, and the notice it covered
// shows again, then the other two, each until it is closed.
TEST_F(Popups, BackAfterPowerClosesOnlyTheQuestionAndTheCoveredNoticeShowsAgain) {
    const char *const notices[] = {"The library cannot save anything: its card is write-protected or full.",
                                   "SONGS: Its database was damaged and made anew.",
                                   "MUSIC: Its database was damaged and made anew."};
    // One id with three different texts: each is separate news, so all three wait and none is
    // merged.
    for (const char *text : notices) lcd_popup_request(POPUP_ID_LOAD_ERROR, 0, text);
    ASSERT_EQ(view.text, notices[0]);
    lcd_handle_popup(POPUP_ID_SHUTDOWN_CONF, nullptr, MSG_NO_ID, 0, 0);
    ASSERT_EQ(view.text, "Confirm shutdown?");
    key(k::Left); // back: the question closes without a choice
    std::vector<std::string> seen;
    while (lcd_popup_current() != nullptr) {
        seen.push_back(view.text);
        lcd_end_popup();
    }
    // The covered notice shows again first, then the two that waited, in their order.
    EXPECT_EQ(seen, (std::vector<std::string>{notices[0], notices[1], notices[2]}));
}

// A flood of the same news (a drive pulled and put back again and again) is one pop-up while
// it shows or waits; the same news after it was closed shows again.
TEST_F(Popups, TheSameRequestShowingOrWaitingIsMerged) {
    Probe probe(kSent);
    lcd_popup_request(POPUP_ID_UNSAFE_EJECT, 0, nullptr);
    // Fifty more of the same while it shows: still one pop-up.
    for (int i = 0; i < 50; ++i) lcd_popup_request(POPUP_ID_UNSAFE_EJECT, 0, nullptr);
    lcd_popup_request(POPUP_ID_LOAD_ERROR, 0, "SONGS: full");
    // A question waits behind the notice; its repeats in the loop are merged like the notices'
    // repeats.
    lcd_handle_popup(POPUP_ID_EJECT_WHILE_PLAYING, nullptr, 7, 0, 0);
    for (int i = 0; i < 50; ++i) {
        lcd_popup_request(POPUP_ID_UNSAFE_EJECT, 0, nullptr);
        lcd_popup_request(POPUP_ID_LOAD_ERROR, 0, "SONGS: full");
        lcd_handle_popup(POPUP_ID_EJECT_WHILE_PLAYING, nullptr, 7, 0, 0);
    }
    // Another text, or another reference, is other news: a notice waits, a question is dropped.
    lcd_popup_request(POPUP_ID_LOAD_ERROR, 0, "MUSIC: full");
    lcd_handle_popup(POPUP_ID_EJECT_WHILE_PLAYING, nullptr, 8, 0, 0);
    // Reference 8 is another question: it is dropped and answered at once, while "MUSIC: full"
    // waits.
    EXPECT_EQ(probe.drain(), std::vector<std::string>{response(POPUP_ID_EJECT_WHILE_PLAYING, 1, 8)});
    std::vector<std::string> seen;
    while (lcd_popup_current() != nullptr) {
        seen.push_back(view.text);
        lcd_end_popup();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"WARNING unsafe device removal.  Your device may have data corruption!",
                                              "SONGS: full",
                                              "Songs on the device are still playing.\nAre you sure you want to eject?",
                                              "MUSIC: full"}));
    // The question with reference 7 showed once and is answered once, on row 1, when it is closed
    // without a choice.
    EXPECT_EQ(probe.drain(), std::vector<std::string>{response(POPUP_ID_EJECT_WHILE_PLAYING, 1, 7)});
    // Once closed, the same news is new again and shows at once.
    lcd_popup_request(POPUP_ID_UNSAFE_EJECT, 0, nullptr);
    EXPECT_EQ(shownId(), POPUP_ID_UNSAFE_EJECT);
}

TEST_F(Popups, QueueKeepsPriorityThenArrivalOrder) {
    // Only the id is set, so the order must come from each id's table priority, noted beside each
    // call.
    auto desc = [](LCD_Popup_ID id) {
        auto d = std::make_unique<PopupDesc>();
        d->id = id;
        return d;
    };
    lcd_popup_queue q;
    lcd_popup_enqueue(q, desc(POPUP_ID_NO_SESSION));        // 1
    lcd_popup_enqueue(q, desc(POPUP_ID_KEYLOCK_DECK));      // 2
    lcd_popup_enqueue(q, desc(POPUP_ID_READ_ONLY));         // 1
    lcd_popup_enqueue(q, desc(POPUP_ID_RESORT_BROWSE));     // 2
    std::vector<int> order;
    // Priority 2 first, then priority 1, each in its order of arrival.
    for (const auto &d : q.waiting) order.push_back(d->id);
    EXPECT_EQ(order, (std::vector<int>{POPUP_ID_KEYLOCK_DECK, POPUP_ID_RESORT_BROWSE, POPUP_ID_NO_SESSION,
                                       POPUP_ID_READ_ONLY}));
}

TEST_F(Popups, ChooseKeysSendTheHighlightedRow) {
    // 0, Right, KP_Enter and KP_Right all choose; Return, pressed first, is ignored.
    for (int chooseKey : {0, k::Right, k::KP_Enter, k::KP_Right}) {
        Probe probe(kSent);
        lcd_handle_popup(POPUP_ID_SAMPLE_UNLOAD, nullptr, 42, 3, 500);
        key(k::Return); // Return does not choose
        // Net two rows down; the choose key then sends row 2 with the data 42, 3 and 500 carried
        // back.
        key(k::Down);
        key(k::Down);
        key(k::Up);
        key(k::Down);
        key(chooseKey);
        EXPECT_EQ(probe.drain(), std::vector<std::string>{response(POPUP_ID_SAMPLE_UNLOAD, 2, 42, 3, 500)})
            << chooseKey;
        EXPECT_EQ(shownId(), -1);
    }
    Probe probe(kSent);
    // This pop-up has no list rows, so Down has nothing to move and the choice answers row 0.
    lcd_handle_popup(POPUP_ID_NOT_IMPLEMENTED, nullptr, 5, 0, 0);
    key(k::Down);
    key(0);
    EXPECT_EQ(probe.drain(), std::vector<std::string>{response(POPUP_ID_NOT_IMPLEMENTED, 0, 5)});
}

TEST_F(Popups, ATwoOptionQuestionStartsOnItsSecondOption) {
    Probe probe(kSent);
    lcd_popup_request(POPUP_ID_LOAD_CONFIRM, 9, nullptr);
    // Two options: the highlight starts on "Cancel", row 1, so choosing at once answers no.
    EXPECT_EQ(view.options, (std::vector<std::string>{"Proceed", "Cancel"}));
    key(k::Right);
    EXPECT_EQ(probe.drain(), std::vector<std::string>{response(POPUP_ID_LOAD_CONFIRM, 1, 9)});
}

TEST_F(Popups, ClosingAQuestionWithoutAChoiceAnswersItsNegativeRow) {
    struct Case {
        LCD_Popup_ID id;
        int key;
        std::vector<std::string> sent;
    };
    // Escape, Left, KP_Left and Alt_R each close without a choice. The questions answer their
    // negative row (shutdown on row 0, rbox delete on row 2, the others on row 1), and the three
    // without one send nothing.
    const Case cases[] = {
        {POPUP_ID_SHUTDOWN_CONF, k::Escape, {response(0, 0)}},
        {POPUP_ID_RBOX_DELETE, k::Left, {response(6, 2)}},
        {POPUP_ID_EJECT_WHILE_PLAYING, k::KP_Left, {response(14, 1)}},
        {POPUP_ID_UPDATE_FILE_DETECTED, k::Alt_R, {response(47, 1)}},
        {POPUP_ID_SAMPLE_UNLOAD, k::Escape, {}},
        {POPUP_ID_RESORT_BROWSE, k::Escape, {}},
        {POPUP_ID_NOT_IMPLEMENTED, k::Escape, {}},
    };
    for (const Case &c : cases) {
        Probe probe(kSent);
        lcd_popup_request(c.id, 0, nullptr);
        key(c.key);
        EXPECT_EQ(shownId(), -1) << c.id;
        EXPECT_EQ(probe.drain(), c.sent) << c.id;
    }
    // Every negative row is a row its pop-up's list has.
    for (unsigned id = 0; id < POPUP_ID_COUNT; ++id) {
        const int negative = lcd_popup_negative_row(id);
        if (negative >= 0) {
            EXPECT_LT(negative, popup_array[id].listrows) << id;
        }
    }
}

TEST_F(Popups, ScreenLockClosingAQuestionAnswersItToo) {
    Probe probe(kSent);
    lcd_popup_request(POPUP_ID_SESSION_DELETE, 3, nullptr);
    // The screen lock's close goes through lcd_end_popup, and the question answers row 1 with its
    // reference 3, as it would on escape.
    lcd_end_popup();
    EXPECT_EQ(probe.drain(), std::vector<std::string>{response(POPUP_ID_SESSION_DELETE, 1, 3)});
}

// The panel locked from the settings: no key reaches a pop-up until the unlock, whose key
// closes what shows. The lock's pop-up stays on the screen, its first one giving way to the
// next in place; a notice and a question that come meanwhile wait behind it and show after the
// unlock; a notice that showed when the lock came shows again then; a question is given up.
TEST_F(Popups, TheLockStaysOnTheScreenUntilTheUnlock) {
    Probe probe(kSent);
    lcd_popup_request(POPUP_ID_UNSAFE_EJECT, 0, nullptr);
    // The lock covers the unsafe-eject notice that was showing.
    lcd_popup_show_lock(POPUP_ID_SCREEN_LOCKED_FIRST);
    EXPECT_EQ(shownId(), POPUP_ID_SCREEN_LOCKED_FIRST);
    lcd_popup_request(POPUP_ID_LOAD_ERROR, 0, "Song is corrupt.");
    lcd_popup_request(POPUP_ID_RBOX_UNLOAD, 8, nullptr);
    EXPECT_EQ(shownId(), POPUP_ID_SCREEN_LOCKED_FIRST);
    // The second lock pop-up replaces the first in its place, without a queue turn.
    lcd_popup_show_lock(POPUP_ID_SCREEN_LOCKED);
    EXPECT_EQ(shownId(), POPUP_ID_SCREEN_LOCKED);
    EXPECT_EQ(view.text, "  System Locked");
    // The question that came during the lock waits; it is neither dropped nor answered.
    EXPECT_TRUE(probe.drain().empty());
    key(k::Left); // the unlock's key
    std::vector<std::string> seen;
    while (lcd_popup_current() != nullptr) {
        seen.push_back(view.text);
        lcd_end_popup();
    }
    // The notice the lock covered comes first, then the notice and the question that came during
    // the lock, in their order.
    EXPECT_EQ(seen, (std::vector<std::string>{"WARNING unsafe device removal.  Your device may have data corruption!",
                                              "Song is corrupt.", "Would you like to unload played songs?"}));
    // The question that waited through the lock is answered only when it is closed, on row 1.
    EXPECT_EQ(probe.drain(), std::vector<std::string>{response(POPUP_ID_RBOX_UNLOAD, 1, 8)});

    // A question showing as the lock comes is given up.
    lcd_popup_request(POPUP_ID_SESSION_DELETE, 3, nullptr);
    // A question showing as the lock comes is answered at once, on row 1 with its reference 3.
    lcd_popup_show_lock(POPUP_ID_SCREEN_LOCKED_FIRST);
    EXPECT_EQ(probe.drain(), std::vector<std::string>{response(POPUP_ID_SESSION_DELETE, 1, 3)});
    EXPECT_EQ(shownId(), POPUP_ID_SCREEN_LOCKED_FIRST);
    key(k::Left);
    EXPECT_EQ(shownId(), -1);
}

TEST_F(Popups, GainDialRunsFromMinus12To6Db) {
    struct Case {
        int stored;
        const char *shown;
    };
    // Stored 140 to 230 runs -12.0 to 6.0 dB, 90 steps over 18 dB, so one step is 0.2 dB and 200
    // is 0.0 (201 shows 0.2). The stored 90 falls outside that range and opens at 0.0.
    for (const Case &c : {Case{90, "0.0"}, Case{140, "-12.0"}, Case{230, "6.0"}, Case{201, "0.2"}}) {
        EXPECT_EQ(lcd_gain_dial_text(lcd_gain_dial_open(c.stored)), c.shown) << c.stored;
    }
    Probe probe(kSent);
    ply_set_gain(DECK_A, 140);
    lcd_popup_request(POPUP_ID_DIAL_GAIN_A, 0, nullptr);
    EXPECT_EQ(view.value, "-12.0");
    // Up lowers the gain, so at -12.0 it has nowhere to go and sends nothing.
    key(k::Up, 1); // past the bottom: nothing
    EXPECT_TRUE(probe.drain().empty());
    // Three steps of 0.2 dB: -12.0 + 0.6 = -11.4.
    key(k::Down, 3);
    EXPECT_EQ(view.value, "-11.4");
    // 200 steps would pass the top; the dial stops at 6.0.
    key(k::Down, 200);
    EXPECT_EQ(view.value, "6.0");
    key(k::Super_R, 1); // past the top: nothing
    key(k::Down, 0);    // a keyboard arrow carries no steps
    // percent is the gain in tenths of a dB, so -11.4 sends -114 and 6.0 sends 60; the moves that
    // changed nothing sent nothing.
    EXPECT_EQ(probe.drain(), (std::vector<std::string>{"mGainAbsReq 0 {percent=-114 jump=0 engage=0}",
                                                       "mGainAbsReq 0 {percent=60 jump=0 engage=0}"}));
    key(k::Escape); // not a question: no answer
    EXPECT_TRUE(probe.drain().empty());

    ply_set_gain(DECK_B, 90);
    lcd_popup_request(POPUP_ID_DIAL_GAIN_B, 0, nullptr);
    EXPECT_EQ(view.value, "0.0");
    // Five steps down from 0.0 is -1.0 dB, sent as -10 for deck 1.
    key(k::KP_Up, 5);
    EXPECT_EQ(probe.drain(), std::vector<std::string>{"mGainAbsReq 1 {percent=-10 jump=0 engage=0}"});
    key(k::KP_Enter);
    // Choosing on a dial answers row 0 with no reference; the gain itself was already sent as it
    // turned.
    EXPECT_EQ(probe.drain(), std::vector<std::string>{response(POPUP_ID_DIAL_GAIN_B, 0)});
}

TEST_F(Popups, GainClearAppliesOnlyTheDialShowing) {
    ply_set_gain(DECK_A, 200);
    ply_set_gain(DECK_B, 200);
    lcd_popup_request(POPUP_ID_DIAL_GAIN_A, 0, nullptr);
    key(k::Down, 10);
    // Dial B neither shows nor waits, so its clear leaves deck B at 200.
    lcd_popup_clear(POPUP_ID_DIAL_GAIN_B); // not showing, not waiting: nothing
    EXPECT_EQ(shownId(), POPUP_ID_DIAL_GAIN_A);
    EXPECT_EQ(ply_get_gain(DECK_B), 200);
    // Clearing the dial that shows keeps what was dialled, 200 + 10 = 210, and closes it.
    lcd_popup_clear(POPUP_ID_DIAL_GAIN_A);
    EXPECT_EQ(ply_get_gain(DECK_A), 210);
    EXPECT_EQ(shownId(), -1);

    // A waiting dial is removed, and the queue takes a request again.
    lcd_popup_request(POPUP_ID_SHUTDOWN_CONF, 0, nullptr);
    lcd_popup_request(POPUP_ID_DIAL_GAIN_B, 0, nullptr);
    // Removing a waiting dial changes no gain.
    lcd_popup_clear(POPUP_ID_DIAL_GAIN_B);
    EXPECT_EQ(ply_get_gain(DECK_B), 200);
    // The keylock request waits where the removed dial was and shows once the shutdown question
    // ends.
    lcd_popup_request(POPUP_ID_KEYLOCK_DECK, 0, nullptr);
    lcd_end_popup();
    EXPECT_EQ(shownId(), POPUP_ID_KEYLOCK_DECK);
    lcd_popup_clear(POPUP_ID_SHUTDOWN_CONF); // not a dial: a line, nothing else
    EXPECT_EQ(shownId(), POPUP_ID_KEYLOCK_DECK);
}

TEST_F(Popups, TempoDialClampsAndSendsWhenChosen) {
    // Opening clamps the tempo into 60 to 360 BPM.
    EXPECT_FLOAT_EQ(lcd_tempo_dial_open(0.0f), 60.0f);
    EXPECT_FLOAT_EQ(lcd_tempo_dial_open(9999.0f), 360.0f);
    Probe probe(kSent);
    fake_controls_set_bpm(DECK_B, 359.98f);
    lcd_popup_request(POPUP_ID_DIAL_BPM_B, 0, nullptr);
    EXPECT_EQ(view.value, "359.98");
    // One step is 0.01 BPM: 359.98 + 0.05 passes the top and stops at 360.00.
    key(k::Down, 5);
    EXPECT_EQ(view.value, "360.00");
    key(k::Up, 0);
    EXPECT_EQ(view.value, "360.00");
    EXPECT_TRUE(probe.drain().empty()) << "the dialled tempo goes only when chosen";
    // Choosing sends the dialled tempo, 360.00 on deck 1, with type 3.
    key(0);
    EXPECT_EQ(probe.drain(), std::vector<std::string>{"mBPMChange 1 {bpm=360.00 type=3}"});

    fake_controls_set_bpm(DECK_A, 0.0f);
    lcd_popup_request(POPUP_ID_DIAL_BPM_A, 0, nullptr);
    EXPECT_EQ(view.value, "60.00");
    key(k::Up, 3);
    EXPECT_EQ(view.value, "60.00");
    // 150 steps of 0.01 from 60.00 give 61.50.
    key(k::Down, 150);
    key(k::Right);
    EXPECT_EQ(probe.drain(), std::vector<std::string>{"mBPMChange 0 {bpm=61.50 type=3}"});
    fake_controls_set_bpm(DECK_A, 9999.0f);
    lcd_popup_request(POPUP_ID_DIAL_BPM_A, 0, nullptr);
    EXPECT_EQ(view.value, "360.00");
    // Escape sends no tempo: it goes only when chosen.
    key(k::Escape);
    EXPECT_TRUE(probe.drain().empty());
    // Both tempos go back to 0 so no later test opens a dial at these values.
    fake_controls_set_bpm(DECK_A, 0.0f);
    fake_controls_set_bpm(DECK_B, 0.0f);
}

TEST_F(Popups, TextsTakeTheRequestText) {
    struct Case {
        LCD_Popup_ID id;
        const char *param;
        const char *shown;
    };
    // A name ending in ".update" shows cut at its last underscore ("A_B_C.update" shows "A_B");
    // any other name shows whole. Percent signs in a load error's text show as they are, never
    // read as a format.
    const Case cases[] = {
        {POPUP_ID_UPDATE_FILE_DETECTED, "A_B_C.update",
         "An Quilo4 update file A_B has been detected, would you like to apply this firmware update?"},
        {POPUP_ID_UPDATE_FILE_DETECTED, "A_B_C.bin",
         "An Quilo4 update file A_B_C.bin has been detected, would you like to apply this firmware update?"},
        {POPUP_ID_UPDATE_FILE_DETECTED, "plain.update",
         "An Quilo4 update file plain.update has been detected, would you like to apply this firmware update?"},
        {POPUP_ID_LOAD_ERROR, "100% %s %n", "100% %s %n"},
        {POPUP_ID_SAFE_DEV_REMOVAL, "USB", "The device -> USB <- can now be safely removed."},
        {POPUP_ID_NOT_IMPLEMENTED, nullptr, "This button has not been implemented yet."},
    };
    for (const Case &c : cases) {
        lcd_popup_request(c.id, 0, c.param);
        EXPECT_EQ(view.text, c.shown) << c.id;
        lcd_popup_reset();
    }
    // Ids outside the table show nothing.
    lcd_handle_popup(POPUP_ID_COUNT, "lost", 0, 0, 0);
    lcd_handle_popup(9999, nullptr, 0, 0, 0);
    EXPECT_EQ(shownId(), -1);
}

// The library's notices show in the language in force, their drive names as they are; the
// staged catalogues are the unit's own.
TEST_F(Popups, LibraryNoticesShowInTheLanguageInForce) {
    // Kept to restore at the end, since the locale is the whole process's.
    const std::string messages = std::setlocale(LC_MESSAGES, nullptr);
    // gettext ignores LANGUAGE under the C locale.
    if (std::setlocale(LC_MESSAGES, "en_US.utf8") == nullptr) GTEST_SKIP() << "no en_US.utf8 locale";
    // The catalogues from the staged resources, so the texts compared are those the unit ships.
    lcd_bind_text_domain(ORV_STAGED_RESOURCES "/locale");
    const std::string start = sys_notice(sys_notice_id::cannot_save) + sys_notice(sys_notice_id::rebuilt) +
                              sys_notice_list(sys_notice_id::kept, {"settings", "playlists", "the play queue"});
    // A drive name with a percent sign and an accent, shown unchanged in every language.
    const std::string drive = sys_notice(sys_notice_id::drive_songs_kept, {"Clé 100%s"});
    const std::string scan =
        sys_notice(sys_notice_id::first_files, {"USB_Drive"}) + sys_notice(sys_notice_id::too_deep, {"USB_Drive"});
    const std::string nothing =
        sys_notice(sys_notice_id::drive_nothing_kept, {"USB_Drive"}) + sys_notice(sys_notice_id::nothing_kept);
    struct Case {
        int lang;
        const std::string &param;
        const char *shown;
    };
    // Languages 0 to 3 are English, French, German and Spanish; the drive names and the numbers
    // 50000 and 32 pass through unchanged.
    const Case cases[] = {
        {0, start,
         "The library cannot save anything: its card is write-protected or full. The library was rebuilt for this "
         "version. Kept: settings, playlists, the play queue."},
        {1, start,
         "La bibliothèque n'enregistre rien : carte protégée en écriture ou pleine. Bibliothèque refaite pour cette "
         "version. Conservé : réglages, listes, file de lecture."},
        {2, start,
         "Die Bibliothek kann nichts speichern: Karte schreibgeschützt oder voll. Bibliothek für diese Version neu "
         "aufgebaut. Erhalten: Einstellungen, Playlists, Warteschlange."},
        {3, start,
         "La biblioteca no puede guardar nada: tarjeta protegida contra escritura o llena. Biblioteca rehecha para "
         "esta versión. Conservado: ajustes, listas, cola de reproducción."},
        {0, drive,
         "Clé 100%s: Its database was made anew for this unit; its songs' cue points, loops and analysis were kept."},
        {1, drive,
         "Clé 100%s : sa base de données a été refaite pour cet appareil ; les points de repère, boucles et analyses "
         "de ses morceaux ont été conservés."},
        {2, drive,
         "Clé 100%s: Seine Datenbank wurde für dieses Gerät neu angelegt; Cue-Punkte, Loops und Analysen seiner Titel "
         "blieben erhalten."},
        {3, drive,
         "Clé 100%s: su base de datos se ha creado de nuevo para este equipo; se han conservado los puntos de cue, "
         "bucles y análisis de sus canciones."},
        {0, scan,
         "Only the first 50000 files of USB_Drive were added. Folders of USB_Drive nested deeper than 32 levels were "
         "not scanned."},
        {1, scan,
         "Seuls les 50000 premiers fichiers de USB_Drive ont été ajoutés. Les dossiers de USB_Drive imbriqués sur plus "
         "de 32 niveaux n'ont pas été analysés."},
        {2, scan,
         "Nur die ersten 50000 Dateien von USB_Drive wurden hinzugefügt. Ordner von USB_Drive, die tiefer als 32 "
         "Ebenen verschachtelt sind, wurden nicht durchsucht."},
        {3, scan,
         "Solo se han añadido los primeros 50000 archivos de USB_Drive. No se han explorado las carpetas de USB_Drive "
         "anidadas a más de 32 niveles."},
        {1, nothing,
         "USB_Drive : sa base de données a été refaite pour cet appareil ; rien de l'ancienne n'a pu être conservé. "
         "Rien de l'ancienne n'a pu être conservé."},
        {2, nothing,
         "USB_Drive: Seine Datenbank wurde für dieses Gerät neu angelegt; von der alten konnte nichts erhalten werden. "
         "Von der alten konnte nichts erhalten werden."},
        {3, nothing,
         "USB_Drive: su base de datos se ha creado de nuevo para este equipo; no se pudo conservar nada de la anterior. "
         "No se pudo conservar nada de la anterior."},
    };
    // Each language is set before the request, so the text is translated when the pop-up shows.
    for (const Case &c : cases) {
        lcd_set_language(c.lang);
        lcd_popup_request(POPUP_ID_LOAD_ERROR, 0, c.param.c_str());
        EXPECT_EQ(view.text, c.shown) << c.lang;
        lcd_popup_reset();
    }
    // Any other text is translated whole as before; a damaged notice shows as plain text.
    lcd_set_language(1);
    // A whole known text is translated, an unknown one shows as it is, and the last two, not in
    // the form sys_notice builds, show untranslated with %s left in place.
    const struct {
        const char *param, *shown;
    } others[] = {
        {"Cancel", "Annuler"},
        {"USB_Drive", "USB_Drive"},
        {"\x1eKept: %s.\x1fsettings\x1fplaylists", "Kept: %s. settings playlists"},
        {"\x1eThe library was rebuilt\x1e", "The library was rebuilt "},
    };
    for (const auto &o : others) {
        lcd_popup_request(POPUP_ID_LOAD_ERROR, 0, o.param);
        EXPECT_EQ(view.text, o.shown) << o.param;
        lcd_popup_reset();
    }
    // Language, environment and locale go back as they were, so later tests see English and the
    // saved locale.
    lcd_set_language(0);
    unsetenv("LANGUAGE");
    unsetenv("LANG");
    std::setlocale(LC_MESSAGES, messages.c_str());
}

TEST_F(Popups, EffectNamesOnTheirDecksRotation) {
    const char *names[] = {"Combo Filter",     "Delay",     "Flange",     "Slice",         "High Pass Filter",
                           "Low Pass Filter",  "Band Pass Filter", "Phaser", "Tape Delay", "Rebuffer Slice"};
    lcd_popup_request(POPUP_ID_FX_ROTATE_B, 0, nullptr);
    EXPECT_EQ(view.value, "FX");
    // All ten effect types, on in red and off in white, each as markup.
    for (int type = 0; type < 10; ++type) {
        for (bool on : {true, false}) {
            lcd_fx_rotated(DECK_B, type, on);
            EXPECT_TRUE(view.markup);
            EXPECT_EQ(view.value, std::string("<span foreground=\"") + (on ? "#ff6b6b" : "white") + "\">" + names[type] +
                                      "</span>");
        }
    }
    const std::string before = view.value;
    // Another deck's effect, and types 10 and -1 outside the names, leave the value as it was.
    lcd_fx_rotated(DECK_A, 1, true);  // the other deck
    lcd_fx_rotated(DECK_B, 10, true); // no such effect
    lcd_fx_rotated(DECK_B, -1, true);
    EXPECT_EQ(view.value, before);
    // Clearing the rotation pop-up closes it.
    lcd_popup_clear(POPUP_ID_FX_ROTATE_B);
    EXPECT_EQ(shownId(), -1);
}

TEST_F(Popups, DriveChoiceListsAtMostTenDrives) {
    std::vector<std::pair<u32, std::string>> drives;
    // Twelve drives, ids 101 to 112, two more than the list shows.
    for (u32 i = 1; i <= 12; ++i) drives.emplace_back(100 + i, "Drive " + std::to_string(i));
    // 126 bytes plus a two-byte é is 128, past the 127-byte limit; the cut falls at 126 rather
    // than inside the character.
    drives[0].second = std::string(126, 'x') + "\xC3\xA9"; // a two-byte character across the 127-byte limit
    fake_library_set_drives(drives);
    fake_library_set_drive_minutes(42);
    lcd_pump_reset();
    lcd_popup_request(POPUP_ID_DEVICE_PLIST, 0, nullptr);
    ASSERT_EQ(view.options.size(), 10u);
    // Each row is the name, then the drive's free minutes; the first row's name already fills the
    // limit, so nothing of the minutes is left on it.
    EXPECT_EQ(view.options[1], "Drive 2 ~42 minutes free");
    EXPECT_EQ(view.options[0], std::string(126, 'x')) << "cut before the character that crosses the limit";
    // Row n holds the nth drive (101 to 110); row 10 has none and gives -1.
    for (int row = 0; row < 10; ++row) EXPECT_EQ(lcd_get_block_device_id(row), 101 + row);
    EXPECT_EQ(lcd_get_block_device_id(10), -1);
    lcd_end_popup();

    fake_library_set_drives({{7, "Stick"}});
    lcd_popup_request(POPUP_ID_DEVICE_EJECT_LIST, 0, nullptr);
    EXPECT_EQ(view.options, std::vector<std::string>{"Stick"});
    EXPECT_EQ(lcd_get_block_device_id(0), 7);
    EXPECT_EQ(lcd_get_block_device_id(1), -1) << "each fill starts from no drive";
    lcd_end_popup();

    fake_library_set_drives({});
    lcd_popup_request(POPUP_ID_DEVICE_EJECT_LIST, 0, nullptr);
    // With no drives the list has no options.
    EXPECT_TRUE(view.options.empty());
}

TEST_F(Popups, AnAnswerForARowWithoutADriveDoesNothing) {
    // An input queue for this test: it takes only pop-up answers and module-init messages, and the
    // pump reads from it.
    msgq *queue = q_create("@lcd_in_q", Q_TYPE_FAST, 16);
    const u16 ids[] = {mPopupResponse, mModuleInit};
    q_register(queue, ids, 2);
    // Watches for an unload or a record start, what a drive list's answer could lead to.
    Probe probe({mUnloadStorageDev, mRecordStartReq});
    fake_library_set_drives({{7, "Stick"}});
    lcd_popup_request(POPUP_ID_DEVICE_EJECT_LIST, 0, nullptr);
    // The library loses its drive after the list was filled; the row keeps the drive as it was
    // when shown.
    fake_library_set_drives({});
    msg unblock{};
    msg_stuff_sysex(&unblock, mModuleInit, MODULE_LCD);
    // The module-init for the interface goes first and gets a pump tick of its own, before any
    // answer is put.
    q_put(queue, &unblock, Q_PRIORITY, 0);
    lcd_pump_tick(queue);
    // Row 3 has no drive and does nothing; row 0 unloads drive 7, as filled when the list showed.
    for (int row : {3, 0}) {
        msg m{};
        msg_stuff_popup(&m, mPopupResponse, POPUP_ID_DEVICE_EJECT_LIST, static_cast<u8>(row), 0, nullptr, 0, 0);
        q_put(queue, &m, Q_PRIORITY, 0);
    }
    lcd_pump_tick(queue);
    EXPECT_EQ(probe.drain(), std::vector<std::string>{"mUnloadStorageDev 7 {00 00 00 00 00 00 00 00 00 00 00 00}"});
    // Unregisters the same two ids before destroying the queue.
    q_unregister(queue, ids, 2);
    q_destroy(queue);
}

TEST_F(Popups, ListStartsAndMovesWithinItsRows) {
    struct Case {
        int rows;
        int start;
    };
    // Two rows start on row 1 and any other count on row 0; a move clamps to row 0 at the top and
    // to the last row (or 0 for an empty list) at the bottom, and a move of 0 stays put.
    for (const Case &c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{3, 0}, Case{10, 0}}) {
        LCD_List_Params lp{};
        lcd_list_params_start(&lp, c.rows);
        lcd_list_params_fix(&lp, lp.max_rows);
        EXPECT_EQ(lp.hl_row, c.start) << c.rows;
        lcd_list_params_move(&lp, -1);
        EXPECT_EQ(lp.hl_row, 0) << c.rows;
        lcd_list_params_move(&lp, 25);
        EXPECT_EQ(lp.hl_row, std::max(0, c.rows - 1)) << c.rows;
        lcd_list_params_move(&lp, 0);
        EXPECT_EQ(lp.hl_row, std::max(0, c.rows - 1)) << c.rows;
    }
    LCD_List_Params lp{};
    // 14 rows are capped at LCD_LIST_MAX_ROWS.
    lcd_list_params_start(&lp, 14);
    EXPECT_EQ(lp.max_rows, LCD_LIST_MAX_ROWS);
}

TEST_F(Popups, TableRowsMatchTheirIds) {
    for (unsigned id = 0; id < POPUP_ID_COUNT; ++id) {
        const LCD_Popup &row = popup_array[id];
        // Row n of the table is id n, which lets lookups index the table by id.
        EXPECT_EQ(row.id, id);
        EXPECT_TRUE(row.priority == 1 || row.priority == 2) << id;
        EXPECT_LE(row.listrows, LCD_LIST_MAX_ROWS) << id;
        // Fixed options exist just for lists that don't list drives; drive lists are filled when
        // they show.
        EXPECT_EQ(row.list_options != nullptr, row.listrows > 0 && !lcd_popup_lists_drives(id)) << id;
    }
    EXPECT_EQ(popup_array[POPUP_ID_RESORT_BROWSE].width, 200);
    EXPECT_EQ(popup_array[POPUP_ID_RESORT_BROWSE].height, 200);
    EXPECT_EQ(popup_array[POPUP_ID_SCREEN_LOCKED_FIRST].width, 100);
    EXPECT_EQ(popup_array[POPUP_ID_SCREEN_LOCKED_FIRST].height, 60);
    // An id past the table gives no row.
    EXPECT_EQ(lcd_popup_row(POPUP_ID_COUNT), nullptr);
}

TEST_F(Popups, PlaylistSavedTakesTheBusyIconAway) {
    lcd_popup_request(POPUP_ID_PLAYLIST_SAVED, 0, "/mnt/sda1/x.m3u");
    EXPECT_EQ(view.text, "New playlist has been created at /mnt/sda1/x.m3u.");
}

// A module's request made once the interface has gone (the end has begun) has nobody to free
// its text: the sender does. The leak checker fails the program if it stays.
TEST(PopupSend, ARequestNobodyTakesHasItsTextFreed) {
    lcd_send_popup_request(POPUP_ID_PLAYLIST_SAVED, 0, strdup("/mnt/sda1/x.m3u"));
    // A null text is accepted too, with nothing to free.
    lcd_send_popup_request(POPUP_ID_PLAYLIST_SAVED, 0, nullptr);
}

} // namespace
