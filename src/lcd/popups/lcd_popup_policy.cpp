#include "lcd/popups/lcd_popup_policy.h"

#include "lcd/popups/lcd_popup_table.h"

#include <algorithm>
#include <cassert>

namespace {

int priorityOf(const PopupDesc &desc) {
    const LCD_Popup *row = lcd_popup_row(desc.id);
    assert(row);
    return row ? row->priority : 0;
}

} // namespace

void lcd_popup_enqueue(lcd_popup_queue &q, PopupDescPtr desc) {
    const int priority = priorityOf(*desc);
    const auto at = std::find_if(q.waiting.begin(), q.waiting.end(),
                                 [&](const PopupDescPtr &w) { return priorityOf(*w) < priority; });
    q.waiting.insert(at, std::move(desc));
}

lcd_popup_arrival lcd_popup_arrive(lcd_popup_queue &q, PopupDescPtr desc, PopupDescPtr *dropped) {
    if (!q.shown) {
        q.shown = std::move(desc);
        return lcd_popup_arrival::Show;
    }
    if (q.onlyonepopup) {
        *dropped = std::move(desc);
        return lcd_popup_arrival::Drop;
    }
    q.onlyonepopup = true;
    if (priorityOf(*desc) > priorityOf(*q.shown)) {
        lcd_popup_enqueue(q, std::move(q.shown));
        q.shown = std::move(desc);
        return lcd_popup_arrival::Preempt;
    }
    lcd_popup_enqueue(q, std::move(desc));
    return lcd_popup_arrival::Wait;
}

PopupDescPtr lcd_popup_close(lcd_popup_queue &q) {
    PopupDescPtr closed = std::move(q.shown);
    q.onlyonepopup = false;
    if (closed && !q.waiting.empty()) {
        q.shown = std::move(q.waiting.front());
        q.waiting.erase(q.waiting.begin());
    }
    return closed;
}
