// Which pop-up request shows: one at a time; a request arriving meanwhile waits in a queue
// ordered by the table's priority (arrival order among equals), or takes the screen when it
// outranks the one showing, which then waits (first of its rank). While one question waits or was pre-empted, any
// further question that does not outrank the shown one is dropped; a notice (a pop-up that only
// tells) is never dropped for that: it waits its turn, so the DJ hears of a card that saves
// nothing or a drive that broke or went. The power key's question outranks every other pop-up
// and takes the screen at once; a question it takes the screen from is given up (answered as a
// dropped one), so that no key meant for the power-off answers it. A request identical to one
// that shows or waits (a flood of the same news: a drive pulled and put back again and again) is
// merged into it. Pure: it only moves requests between its slots.
#pragma once

#include "orvsys/orvint.h"
#include "sys/msg/popupids.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// One request, owned by the pop-up system.
struct PopupDesc {
    LCD_Popup_ID id;
    u32 data_id;           // the caller's reference: a drive, queue entry or session id
    bool has_param;        // whether the request carried a text
    std::string str_param; // the request's text (already translated)
    u8 data1;
    u16 data2;
};
using PopupDescPtr = std::unique_ptr<PopupDesc>;

// Notices that may wait at once: far more different ones than a unit meets; past it (a flood of
// ever different news) the newest is dropped with a line.
inline constexpr std::size_t LCD_POPUP_WAITING_MAX = 64;

struct lcd_popup_queue {
    PopupDescPtr shown;                // null while no pop-up shows
    std::vector<PopupDescPtr> waiting; // higher priority first, arrival order among equals
    bool onlyonepopup = false;         // one question already arrived while the shown one is up
};

enum class lcd_popup_arrival {
    Show,    // nothing showed: the request shows now
    Preempt, // it outranks the shown one, which now waits; the request shows now
    Wait,    // it waits behind the shown one
    Drop,    // a request already waits: this one is returned to the caller through *dropped
    Merge,   // an identical request shows or waits: this one is returned through *dropped
    Displace, // the power key's question shows now; the question it took the screen from is
              // returned through *dropped, to be answered as a dropped one
};

// Returns: true when a and b ask for the same: the same pop-up with the same text and data.
bool lcd_popup_same(const PopupDesc &a, const PopupDesc &b);

// Returns: the rank that decides which of two pop-ups shows: the table's priority, above which
// stand the panel lock's pop-ups, and above them the power key's question.
int lcd_popup_rank(unsigned id);

// Needs: desc non-null with an id inside the table.
// Returns: what became of desc; with Drop or Merge, *dropped holds it; with Displace, *dropped
// holds the question that showed before it.
lcd_popup_arrival lcd_popup_arrive(lcd_popup_queue &q, PopupDescPtr desc, PopupDescPtr *dropped);

// Puts desc into the waiting list by its priority, after the requests of equal priority.
void lcd_popup_enqueue(lcd_popup_queue &q, PopupDescPtr desc);

// Puts desc, which showed until another took the screen from it, back into the waiting list by
// its priority, before the requests of equal priority: it shows again first once the screen is
// free.
void lcd_popup_put_back(lcd_popup_queue &q, PopupDescPtr desc);

// Closes the shown request (returned, null when none showed); the first waiting one, when
// there is one, becomes the shown one.
PopupDescPtr lcd_popup_close(lcd_popup_queue &q);
