#include "lcd/popups/lcd_popup_policy.h"

#include "lcd/popups/lcd_popup_table.h"

#include <algorithm>
#include <cassert>

namespace {

// The panel lock's pop-ups stand above the table's top priority: while the panel is locked no
// key can close what shows, so nothing may take the lock's place on the screen. The power key's
// question stands above them (the panel's power key is dropped while it is locked, but the
// question may come another way: it never waits).
constexpr int kLockRank = 3;
constexpr int kShutdownRank = 4;

int rankOf(const PopupDesc &desc) {
    assert(lcd_popup_row(desc.id));
    return lcd_popup_rank(desc.id);
}

bool isShutdown(const PopupDesc &desc) {
    return desc.id == POPUP_ID_SHUTDOWN_CONF;
}

// Returns: true when b asks for what a already asks for. One power-off question is enough,
// whichever way it was asked (the power key, the settings).
bool merges(const PopupDesc &a, const PopupDesc &b) {
    return lcd_popup_same(a, b) || (isShutdown(a) && isShutdown(b));
}

} // namespace

int lcd_popup_rank(unsigned id) {
    if (id == POPUP_ID_SHUTDOWN_CONF) return kShutdownRank;
    if (lcd_popup_is_lock(id)) return kLockRank;
    const LCD_Popup *row = lcd_popup_row(id);
    return row ? row->priority : 0;
}

void lcd_popup_enqueue(lcd_popup_queue &q, PopupDescPtr desc) {
    const int rank = rankOf(*desc);
    const auto at = std::find_if(q.waiting.begin(), q.waiting.end(),
                                 [&](const PopupDescPtr &w) { return rankOf(*w) < rank; });
    q.waiting.insert(at, std::move(desc));
}

void lcd_popup_put_back(lcd_popup_queue &q, PopupDescPtr desc) {
    const int rank = rankOf(*desc);
    const auto at = std::find_if(q.waiting.begin(), q.waiting.end(),
                                 [&](const PopupDescPtr &w) { return rankOf(*w) <= rank; });
    q.waiting.insert(at, std::move(desc));
}

bool lcd_popup_same(const PopupDesc &a, const PopupDesc &b) {
    return a.id == b.id && a.data_id == b.data_id && a.has_param == b.has_param && a.str_param == b.str_param &&
           a.data1 == b.data1 && a.data2 == b.data2;
}

lcd_popup_arrival lcd_popup_arrive(lcd_popup_queue &q, PopupDescPtr desc, PopupDescPtr *dropped) {
    const auto same = [&](const PopupDescPtr &other) { return other && merges(*other, *desc); };
    if (same(q.shown) || std::any_of(q.waiting.begin(), q.waiting.end(), same)) {
        *dropped = std::move(desc);
        return lcd_popup_arrival::Merge;
    }
    if (!q.shown) {
        q.shown = std::move(desc);
        return lcd_popup_arrival::Show;
    }
    // The power key's question shows at once, whatever shows or waits. A notice it covers waits
    // again, first of its rank, so that it shows again once the question closes; a question is given up, so that the enter meant for the power-off cannot answer it
    // when the DJ chose to stay on, nor load a song onto a playing deck when they did not.
    if (isShutdown(*desc)) {
        PopupDescPtr covered = std::move(q.shown);
        q.shown = std::move(desc);
        if (lcd_popup_is_notice(covered->id)) {
            lcd_popup_put_back(q, std::move(covered));
            return lcd_popup_arrival::Preempt;
        }
        *dropped = std::move(covered);
        return lcd_popup_arrival::Displace;
    }
    // One that outranks the shown one takes the screen even when another already waits. The top
    // rank cannot be outranked, so the waiting list still stays short.
    if (rankOf(*desc) > rankOf(*q.shown)) {
        if (!lcd_popup_is_notice(desc->id)) q.onlyonepopup = true;
        lcd_popup_put_back(q, std::move(q.shown));
        q.shown = std::move(desc);
        return lcd_popup_arrival::Preempt;
    }
    // News waits its turn, however many other pop-ups came before it.
    if (lcd_popup_is_notice(desc->id)) {
        if (q.waiting.size() >= LCD_POPUP_WAITING_MAX) {
            *dropped = std::move(desc);
            return lcd_popup_arrival::Drop;
        }
        lcd_popup_enqueue(q, std::move(desc));
        return lcd_popup_arrival::Wait;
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
