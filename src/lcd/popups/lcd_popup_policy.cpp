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

bool lcd_popup_same(const PopupDesc &a, const PopupDesc &b) {
    return a.id == b.id && a.data_id == b.data_id && a.has_param == b.has_param && a.str_param == b.str_param &&
           a.data1 == b.data1 && a.data2 == b.data2;
}

lcd_popup_arrival lcd_popup_arrive(lcd_popup_queue &q, PopupDescPtr desc, PopupDescPtr *dropped) {
    const auto same = [&](const PopupDescPtr &other) { return other && lcd_popup_same(*other, *desc); };
    if (same(q.shown) || std::any_of(q.waiting.begin(), q.waiting.end(), same)) {
        *dropped = std::move(desc);
        return lcd_popup_arrival::Merge;
    }
    if (!q.shown) {
        q.shown = std::move(desc);
        return lcd_popup_arrival::Show;
    }
    // One that outranks the shown one takes the screen even when another already waits: the
    // shutdown question must not be lost behind a notice that waits its turn. The top priority
    // cannot be outranked, so the waiting list still stays short.
    if (priorityOf(*desc) > priorityOf(*q.shown)) {
        q.onlyonepopup = true;
        lcd_popup_enqueue(q, std::move(q.shown));
        q.shown = std::move(desc);
        return lcd_popup_arrival::Preempt;
    }
    if (q.onlyonepopup) {
        *dropped = std::move(desc);
        return lcd_popup_arrival::Drop;
    }
    q.onlyonepopup = true;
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
