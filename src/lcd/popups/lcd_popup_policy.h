// Which pop-up request shows: one at a time; a request arriving meanwhile waits in a queue
// ordered by the table's priority (arrival order among equals), or takes the screen when it
// outranks the one showing, which then waits; while one request waits or was pre-empted, any
// further request that does not outrank the shown one is dropped. A request identical to one that shows or waits (a flood of the
// same news: a drive pulled and put back again and again) is merged into it. Pure: it only moves
// requests between its slots.
#pragma once

#include "orvsys/orvint.h"
#include "sys/msg/popupids.h"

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

struct lcd_popup_queue {
    PopupDescPtr shown;                // null while no pop-up shows
    std::vector<PopupDescPtr> waiting; // higher priority first, arrival order among equals
    bool onlyonepopup = false;         // one request already arrived while the shown one is up
};

enum class lcd_popup_arrival {
    Show,    // nothing showed: the request shows now
    Preempt, // it outranks the shown one, which now waits; the request shows now
    Wait,    // it waits behind the shown one
    Drop,    // a request already waits: this one is returned to the caller through *dropped
    Merge,   // an identical request shows or waits: this one is returned through *dropped
};

// Returns: true when a and b ask for the same: the same pop-up with the same text and data.
bool lcd_popup_same(const PopupDesc &a, const PopupDesc &b);

// Needs: desc non-null with an id inside the table.
// Returns: what became of desc; with Drop or Merge, *dropped holds it.
lcd_popup_arrival lcd_popup_arrive(lcd_popup_queue &q, PopupDescPtr desc, PopupDescPtr *dropped);

// Puts desc into the waiting list by its priority, after the requests of equal priority.
void lcd_popup_enqueue(lcd_popup_queue &q, PopupDescPtr desc);

// Closes the shown request (returned, null when none showed); the first waiting one, when
// there is one, becomes the shown one.
PopupDescPtr lcd_popup_close(lcd_popup_queue &q);
