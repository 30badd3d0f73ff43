// The pop-up system's logic: the request queue, the set-up of what shows, keys, dials, clears.
// Drawing goes through the installed view.
#include "lcd/popups/lcd_popup.h"

#include "db/connect/db_handles.h"
#include "db/records/db_settings.h"
#include "lcd/overlay/lcd_framebuffer.h"
#include "lcd/window/lcd_gettext.h"
#include "lcd/home/lcd_home.h"
#include "lcd/shell/lcd_main_panel.h"
#include "lcd/shell/lcd_neighbours.h"
#include "lcd/popups/lcd_popup_values.h"
#include "lcd/popups/lcd_popup_view.h"
#include "lcd/shell/lcd_pump.h"
#include "lcd/shell/lcd_send.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/status/lcd_status_icon.h"
#include "ply/ply.h"
#include "sys/msg/notice.h"
#include "sys/proc/verbose.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>

namespace {

// fillDriveRows clears this many block-device slots, rows 0 to 254, before it sets one for each
// listed drive, so rows past the drives read -1.
constexpr int kDeviceIdRows = 255;
// The operation code sent with the dialled tempo when a tempo dial is chosen.
constexpr int kOpBpmSet = 3;

// Before the window exists the option list is only its cursor.
class CursorOnlyView : public lcd_popup_view {
  public:
    // With the list pointer gone, move does nothing until the next set_up.
    void clear() override { lp_ = nullptr; }
    // Keeps only the cursor: the list is sized to the option count and fixed to its max_rows, so
    // lcd_popup_highlighted_row stays right with no window to draw.
    void set_up(const lcd_popup_content &c) override {
        lp_ = c.lp;
        lcd_list_params_start(lp_, static_cast<int>(c.options.size()));
        lcd_list_params_fix(lp_, lp_->max_rows);
    }
    void show() override {}
    void hide() override {}
    void set_value(const std::string &, bool) override {}
    void move(int shift) override {
        if (lp_) lcd_list_params_move(lp_, shift);
    }

  private:
    LCD_List_Params *lp_ = nullptr;
};

// The one state of the pop-up system. q owns every request, and lp is the cursor that both the
// view and lcd_popup_highlighted_row read. options holds pointers into the table's lists or into
// drives.texts, so each reset clears options before drives.
struct PopupSystem {
    lcd_popup_queue q;
    LCD_List_Params lp{};
    int optionRows = 0;
    // The tempo dial's value: set when the dial opens, stepped by tempoKey and sent on Choose.
    float bpm_as_float = 0.0f;
    // The gain dial's value: set when it opens and updated on each step. keepDialledGain applies
    // it when the dial closes, so it must still hold the dial's value at that moment.
    s16 gain_as_midi = 0;
    // The drive rows' texts live as long as the list that shows them.
    lcd_drive_rows drives;
    std::vector<const char *> options;
};

// Starts on the cursor-only view; lcd_popup_set_view replaces it, and a null view brings this one
// back.
PopupSystem sys;
CursorOnlyView cursorOnly;
lcd_popup_view *view = &cursorOnly;

// Only the three deck A ids give DECK_A; every other id, including ids that belong to no deck,
// gives DECK_B.
DeckCode deckOf(unsigned id) {
    const bool a = id == POPUP_ID_DIAL_BPM_A || id == POPUP_ID_DIAL_GAIN_A || id == POPUP_ID_FX_ROTATE_A;
    return a ? DECK_A : DECK_B;
}

// The message narrows the id to u16 and the row to u8, and echoes the request's data_id, data1 and
// data2.
void sendResponse(const PopupDesc &d, int row) {
    msg m{};
    msg_stuff_popup(&m, mPopupResponse, static_cast<u16>(d.id), static_cast<u8>(row), d.data_id, nullptr, d.data1,
                    d.data2);
    lcd_broadcast(m);
}

// A question that goes without a choice still answers "no", so that whoever asked is released.
void answerNegative(const PopupDesc &d) {
    // A row of -1 sends nothing, which is the case for notices, dials and lists with no declining
    // choice.
    const int row = lcd_popup_negative_row(d.id);
    if (row >= 0) sendResponse(d, row);
}

// A gain dial that closes keeps the gain the deck already plays at.
void keepDialledGain(unsigned id) {
    // Ids other than the gain dials do nothing, and a value outside LCD_GAIN_MIN to LCD_GAIN_MAX
    // is not applied.
    if (lcd_popup_is_gain_dial(id) && sys.gain_as_midi >= LCD_GAIN_MIN && sys.gain_as_midi <= LCD_GAIN_MAX)
        ply_set_gain(deckOf(id), sys.gain_as_midi);
}

// A question that gave the screen to the power-off question ends as a dropped one; a gain dial
// as when its button is let go.
void giveUp(const PopupDesc &d) {
    // Must run before the window is set up for whatever replaces d, since that set-up can
    // overwrite sys.gain_as_midi.
    keepDialledGain(d.id);
    answerNegative(d);
}

void fillDriveRows(unsigned id) {
    for (int row = 0; row < kDeviceIdRows; ++row) lcd_set_block_device_id(row, -1);
    const DbListPtr list(db_get_dev_list_with_time());
    // The flag tells lcd_popup_drive_rows whether this is the POPUP_ID_DEVICE_PLIST list; the
    // format takes two strings per drive.
    sys.drives = lcd_popup_drive_rows(list.get(), id == POPUP_ID_DEVICE_PLIST, lcd_gettext("%s ~%s minutes free"));
    // Row n of the list maps to drive_ids[n].
    for (std::size_t row = 0; row < sys.drives.drive_ids.size(); ++row)
        lcd_set_block_device_id(static_cast<int>(row), sys.drives.drive_ids[row]);
}


void show() {
    // The framebuffer enters pop-up mode before the view shows, and the sub-state is added last;
    // hide undoes these in reverse order.
    lcd_framebuffer_popup(true);
    view->show();
    lcd_add_substate(LCD_SUB_POPUP);
}

void hide() {
    view->hide();
    lcd_remove_substate(LCD_SUB_POPUP);
    lcd_framebuffer_mode(0);
    lcd_framebuffer_popup(false);
    lcd_fix_style();
}

// Closes what shows; the next waiting request takes its place.
void closeShown(bool answered) {
    // With nothing showing there is nothing to close, and no negative answer goes out.
    if (!sys.q.shown) return;
    // The negative answer goes out before the queue moves, while the closing request is still the
    // shown one.
    if (!answered) answerNegative(*sys.q.shown);
    const PopupDescPtr closed = lcd_popup_close(sys.q);
    if (sys.q.shown) {
        // The next request gets a freshly built window, and its options replace the closed one's.
        lcd_set_popup_window(*sys.q.shown);
        show();
    } else {
        // The view lets go of its cursor and option pointers before the texts they point into are
        // cleared.
        view->clear();
        sys.options.clear();
        sys.drives = {};
        hide();
    }
    // On the home screen the waveform is put first again, whether or not another pop-up now shows.
    if (lcd_screen_state() == LCD_MENU_HOME) lcd_set_home_pwave_first();
}

// Removes a waiting request of id. Returns: whether one waited.
bool removeWaiting(unsigned id) {
    auto &w = sys.q.waiting;
    // Only the first matching request is removed; the loop returns right after erase, so the
    // invalidated iterator is never used again.
    for (auto it = w.begin(); it != w.end(); ++it) {
        if ((*it)->id != id) continue;
        // After the erase, the flag clears when only notices remain, and an empty list counts as
        // that.
        w.erase(it);
        // Notices that wait on take no question's place.
        if (std::all_of(w.begin(), w.end(), [](const PopupDescPtr &d) { return lcd_popup_is_notice(d->id); }))
            sys.q.onlyonepopup = false;
        return true;
    }
    return false;
}

// Choose broadcasts the dialled tempo for the dial's deck and then closes. Cancel closes as
// answered, so nothing is sent; tempo dials have no negative row anyway.
void tempoKey(const PopupDesc &d, lcd_popup_key k, int steps) {
    switch (k) {
    case lcd_popup_key::Choose: {
        msg m{};
        msg_stuff_bpm(&m, mBPMChange, deckOf(d.id), sys.bpm_as_float, kOpBpmSet);
        lcd_broadcast(m);
        closeShown(true);
        return;
    }
    case lcd_popup_key::Cancel: closeShown(true); return;
    case lcd_popup_key::Up:
    case lcd_popup_key::Down:
        // Up steps by -steps and Down by +steps; the view redraws, but nothing is sent until
        // Choose.
        sys.bpm_as_float = lcd_tempo_dial_step(sys.bpm_as_float, k == lcd_popup_key::Up ? -steps : steps);
        view->set_value(lcd_tempo_dial_text(sys.bpm_as_float), false);
        return;
    case lcd_popup_key::None: return;
    }
}

// Each gain step is broadcast at once, unlike the tempo dial's, so Cancel sends nothing to undo
// steps already sent. Choose answers row 0.
void gainKey(const PopupDesc &d, lcd_popup_key k, int steps) {
    switch (k) {
    case lcd_popup_key::Choose:
        sendResponse(d, 0);
        closeShown(true);
        return;
    case lcd_popup_key::Cancel: closeShown(true); return;
    case lcd_popup_key::Up:
    case lcd_popup_key::Down: {
        const s16 next = lcd_gain_dial_step(sys.gain_as_midi, k == lcd_popup_key::Up ? -steps : steps);
        // A step that lands on the same value redraws and sends nothing.
        if (next == sys.gain_as_midi) return;
        sys.gain_as_midi = next;
        view->set_value(lcd_gain_dial_text(next), false);
        msg m{};
        msg_stuff_speed_data(&m, mGainAbsReq, deckOf(d.id), (next - 200) * 2, false, false);
        lcd_broadcast(m);
        return;
    }
    case lcd_popup_key::None: return;
    }
}

void listKey(const PopupDesc &d, lcd_popup_key k) {
    switch (k) {
    case lcd_popup_key::Choose:
        // When the list has no options, row 0 is answered; this is how the effect-rotation pop-up,
        // which also lands here, answers Choose.
        sendResponse(d, lcd_popup_highlighted_row());
        closeShown(true);
        return;
    // Cancel is the unanswered close, so the question's negative row goes out.
    case lcd_popup_key::Cancel: closeShown(false); return;
    case lcd_popup_key::Up: view->move(-1); return;
    case lcd_popup_key::Down: view->move(1); return;
    case lcd_popup_key::None: return;
    }
}

} // namespace

void lcd_set_popup_window(const PopupDesc &d) {
    // The view drops its pointers first, since sys.options and sys.drives are rebuilt below.
    view->clear();
    // Indexed without a check, because lcd_handle_popup refuses ids outside the table before any
    // request exists.
    const LCD_Popup &row = popup_array[d.id];
    lcd_popup_content c{};
    c.row = &row;
    c.desc = &d;
    // The request's text fills the translated table text only when the request carried one.
    c.text = lcd_popup_text(d.id, lcd_gettext(row.msg), d.has_param ? &d.str_param : nullptr);
    sys.options.clear();
    sys.drives = {};
    if (lcd_popup_lists_drives(d.id)) {
        fillDriveRows(d.id);
        for (const std::string &text : sys.drives.texts) sys.options.push_back(text.c_str());
    } else {
        // A row with a null option list contributes no options, whatever its count.
        for (int i = 0; i < row.listrows && row.list_options; ++i) sys.options.push_back(row.list_options[i]);
    }
    c.options = sys.options;
    sys.optionRows = static_cast<int>(sys.options.size());
    // The cursor is reset before set_up sizes it to the new option count.
    lcd_clear_list_params(&sys.lp);
    c.lp = &sys.lp;
    if (lcd_popup_is_tempo_dial(d.id)) {
        int type = 0;
        sys.bpm_as_float = lcd_tempo_dial_open(dek_get_bpm(deckOf(d.id), &type));
        c.has_value = true;
        c.value = lcd_tempo_dial_text(sys.bpm_as_float);
    } else if (lcd_popup_is_gain_dial(d.id)) {
        sys.gain_as_midi = lcd_gain_dial_open(ply_get_gain(deckOf(d.id)));
        c.has_value = true;
        c.value = lcd_gain_dial_text(sys.gain_as_midi);
    } else if (lcd_popup_is_fx_rotate(d.id)) {
        c.has_value = true;
        // The effect-rotation pop-up shows a plain FX until lcd_fx_rotated names an effect.
        c.value = "FX";
    }
    view->set_up(c);
}

void lcd_popup_set_view(lcd_popup_view *v) {
    view = v ? v : &cursorOnly;
}

void lcd_handle_popup(unsigned id, const char *text, unsigned data_id, unsigned data1, unsigned data2) {
    // The id is checked here, before anything below uses it to index the table.
    if (id >= POPUP_ID_COUNT) {
        std::printf("LCD: pop-up id %u is not in the table, request dropped\n", id);
        return;
    }
    auto desc = std::make_unique<PopupDesc>();
    desc->id = static_cast<LCD_Popup_ID>(id);
    desc->data_id = data_id;
    desc->has_param = text != nullptr;
    // A library notice comes in sentences translated here, on the interface's thread.
    if (text) desc->str_param = sys_notice_text(text, lcd_gettext);
    // The log says which news reached the screen, in English: a text pop-up is often the only
    // word of it.
    if (text && verbose) std::printf("LCD: pop-up %u: %s\n", id, sys_notice_text(text, nullptr).c_str());
    // data1 keeps only its low 8 bits and data2 its low 16, so a data1 of 300 arrives as 44.
    desc->data1 = static_cast<u8>(data1);
    desc->data2 = static_cast<u16>(data2);
    // The library's answer to an export, saved or failed, ends its wait.
    if (id == POPUP_ID_PLAYLIST_SAVED || id == POPUP_ID_FS_ERROR) lcd_state_remove_busy_icon();

    PopupDescPtr dropped;
    switch (lcd_popup_arrive(sys.q, std::move(desc), &dropped)) {
    case lcd_popup_arrival::Show:
    // Preempt also covers a notice that the power-off question covered; in either case the new
    // shown request gets the window.
    case lcd_popup_arrival::Preempt:
        lcd_set_popup_window(*sys.q.shown);
        show();
        break;
    case lcd_popup_arrival::Wait: break;
    case lcd_popup_arrival::Merge:
        // The same question already waits for its one answer.
        if (verbose) std::printf("LCD: pop-up %u merged with the same one before the user\n", id);
        break;
    case lcd_popup_arrival::Drop:
        // A notice's drop is always logged; a question's only when verbose.
        if (lcd_popup_is_notice(id)) {
            std::printf("LCD: pop-up %u dropped, %zu notices already wait\n", id, sys.q.waiting.size());
        } else if (verbose) {
            std::printf("LCD: pop-up %u dropped, one already waits\n", id);
        }
        // The dropped request answers its negative row, so its asker is released; notices have
        // none and send nothing.
        answerNegative(*dropped);
        break;
    case lcd_popup_arrival::Displace:
        if (verbose) std::printf("LCD: pop-up %u gave the screen to the power-off question\n", dropped->id);
        // Given up before lcd_set_popup_window rebuilds the window for the power-off question.
        giveUp(*dropped);
        lcd_set_popup_window(*sys.q.shown);
        show();
        break;
    }
}

void lcd_popup_request(unsigned id, unsigned data_id, const char *text) {
    // Interface requests carry no data1 or data2.
    lcd_handle_popup(id, text, data_id, 0, 0);
}

void lcd_end_popup() {
    // An unanswered close: a question that shows sends its negative row.
    closeShown(false);
}

void lcd_popup_show_lock(unsigned id) {
    // Ids that are not lock pop-ups are ignored.
    if (!lcd_popup_is_lock(id)) return;
    // A question cannot wait out a lock: it is given up as the lock closes it.
    if (sys.q.shown && !lcd_popup_is_lock(sys.q.shown->id) && !lcd_popup_is_notice(sys.q.shown->id))
        closeShown(false);
    // The lock's first pop-up gives way to the next without letting what waits show between.
    if (sys.q.shown && lcd_popup_is_lock(sys.q.shown->id)) sys.q.shown.reset();
    // The lock's rank stands above every table priority, so anything still showing here, except
    // the power-off question, is put back to wait and the lock takes the screen.
    lcd_popup_request(id, 0, nullptr);
}

void lcd_handle_popup_keypress(int key, int steps) {
    // Keys are ignored while no pop-up shows.
    if (!sys.q.shown) return;
    const PopupDesc &d = *sys.q.shown;
    const lcd_popup_key k = lcd_popup_classify_key(key);
    // Each handler returns right after closeShown, which destroys the request d refers to, so
    // nothing may use d after that call. Effect-rotation pop-ups fall through to listKey.
    if (lcd_popup_is_tempo_dial(d.id)) tempoKey(d, k, steps);
    else if (lcd_popup_is_gain_dial(d.id)) gainKey(d, k, steps);
    else listKey(d, k);
}

void lcd_fx_rotated(int deck, int fx_type, bool enabled) {
    const PopupDesc *d = lcd_popup_current();
    // Only the effect-rotation pop-up of the same deck shows the name; deckOf maps the B id to
    // DECK_B.
    if (!d || !lcd_popup_is_fx_rotate(d->id) || deckOf(d->id) != deck) return;
    const char *name = lcd_fx_name(fx_type);
    if (!name) return;
    // The colour and the translated name are escaped into Pango markup, and set_value is told the
    // value is markup. The string is freed right after the call, so the view must copy it.
    char *markup = g_markup_printf_escaped("<span foreground=\"%s\">%s</span>", lcd_fx_colour(enabled),
                                           lcd_gettext(name));
    view->set_value(markup, true);
    g_free(markup);
}

void lcd_popup_clear(unsigned id) {
    // Only gain dials and effect-rotation pop-ups can be cleared this way.
    if (!lcd_popup_is_gain_dial(id) && !lcd_popup_is_fx_rotate(id)) {
        std::printf("mPopupClear message when no gain pop-up to clear\n");
        return;
    }
    const PopupDesc *d = lcd_popup_current();
    if (!d || d->id != id) {
        // When the id is not showing, a waiting request of it is removed without any answer; if
        // none waits, nothing happens.
        removeWaiting(id);
        return;
    }
    // Applies a gain dial's value; for an effect-rotation pop-up this does nothing.
    keepDialledGain(id);
    closeShown(true);
}

const PopupDesc *lcd_popup_current() {
    return sys.q.shown.get();
}

int lcd_popup_highlighted_row() {
    // With no options the cursor means nothing, so 0 is returned.
    return sys.optionRows > 0 ? sys.lp.hl_row : 0;
}

void lcd_popup_reset() {
    view->clear();
    // Hides only when something shows, so the sub-state and framebuffer are otherwise left alone.
    if (sys.q.shown) hide();
    // Replacing the queue frees every request without sending any answer, negative or otherwise.
    sys.q = lcd_popup_queue{};
    lcd_clear_list_params(&sys.lp);
    sys.optionRows = 0;
    sys.options.clear();
    sys.drives = {};
}
