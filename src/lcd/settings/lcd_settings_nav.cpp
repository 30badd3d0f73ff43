/*
 * Turns the settings keys into cursor moves and returns an outcome naming what the caller must do
 * next: redraw, send a change message, step the clock or brightness, open a popup, or act on a
 * drive. Views are numbered as categories 0 to 7, entries from 10, edit pages at entry plus
 * LCD_SETTINGS_EDIT, the drive list, and five action pages from LCD_SETTINGS_ACTIONS. Up and Down
 * pass heldOff, which arms flow_control; lcd_settings_tick must count it back to zero before the
 * next Up or Down is taken, while Left and Right are never held off. lcd_settings_note_drives must
 * record the drive ids before Right on the drive list reads them back.
 */
#include "lcd/settings/lcd_settings_nav.h"

#include <algorithm>
#include <cstdio>

namespace {

using A = lcd_settings_act;

constexpr int kClockEdit = LCD_SETTINGS_EDIT + LCD_SETTINGS_CLOCK;
constexpr int kBrightnessEdit = LCD_SETTINGS_EDIT + LCD_SETTINGS_BRIGHTNESS;
constexpr int kMidiEdit = LCD_SETTINGS_EDIT + LCD_SETTINGS_MIDI_CHANNEL;
// The edit page of entry 44, the DJ name.
constexpr int kNameEdit = LCD_SETTINGS_EDIT + 44;
// The action pages run from LCD_SETTINGS_ACTIONS to this view: eject, then the four actions of
// kActs.
constexpr int kLastAction = LCD_SETTINGS_ACTIONS + 4;

// Moves to a view and sets its cursor row in one step.
void go(lcd_settings_state &s, int view, int cursor) {
    s.cursor.view = view;
    s.cursor.selected = cursor;
}

bool isAction(int view) {
    return view >= LCD_SETTINGS_ACTIONS && view <= kLastAction;
}

// Edit pages that store their option with the right key.
bool isChangePage(int view) {
    return view > LCD_SETTINGS_EDIT && lcd_settings_change_msg(view) != LCD_SETTINGS_NO_MSG;
}

// Entry views that have an edit page.
bool hasEditPage(int view) {
    const lcd_settings_entry *e = lcd_settings_entry_of(view);
    if (!e || view >= LCD_SETTINGS_EDIT) return false;
    return e->kind != lcd_settings_kind::Factory && e->kind != lcd_settings_kind::About &&
           e->kind != lcd_settings_kind::MidiMode;
}

// The drive rows a drive page shows.
int drivesShown(const lcd_settings_env &env) {
    return std::min(static_cast<int>(env.drive_ids.size()), LCD_SETTINGS_DRIVES_SHOWN);
}

// The remembered drive, while the library still lists it.
int listedActionDrive(const lcd_settings_state &s, const lcd_settings_env &env) {
    if (s.action_dev < 0) return -1;
    return std::find(env.drive_ids.begin(), env.drive_ids.end(), s.action_dev) != env.drive_ids.end()
               ? s.action_dev
               : -1;
}

// Lets a key through only when no hold-off is running, and starts a new one for it.
bool heldOff(lcd_settings_state &s) {
    if (s.flow_control != 0) return true;
    s.flow_control = LCD_SETTINGS_HOLD_OFF;
    return false;
}

// dev stays -1 for outcomes that name no drive.
lcd_settings_outcome act(A a, int dev = -1) {
    lcd_settings_outcome o;
    o.act = a;
    o.dev = dev;
    return o;
}

} // namespace

void lcd_settings_note_drives(lcd_settings_state &s, std::span<const int> ids) {
    // Slots past the ids given keep -1, and ids beyond the array's size are dropped.
    s.local_dev_id.fill(-1);
    for (std::size_t i = 0; i < ids.size() && i < s.local_dev_id.size(); ++i) s.local_dev_id[i] = ids[i];
}

void lcd_settings_tick(lcd_settings_state &s) {
    if (s.flow_control > 0) --s.flow_control;
}

lcd_settings_outcome lcd_settings_key_down(lcd_settings_state &s, const lcd_settings_env &env) {
    if (heldOff(s)) return act(A::Ignored);
    auto &c = s.cursor;
    const int v = c.view;
    switch (v) {
    case LCD_SETTINGS_ABOUT:
        // The notice is longer than the pane: Down brings its last line into view.
        c.selected = LCD_SETTINGS_ABOUT_LINES - 1;
        return act(A::Redraw);
    // The last category and these end views keep their place on Down.
    case 7: case 16: case 23: case 31: case 58: case 71: case kLastAction:
        return act(A::Redraw);
    case LCD_SETTINGS_DRIVES:
        // Drive rows start at 1 below the blank row; with 3 drives the cursor stops at 3, and with
        // none it stays at 1.
        c.selected = std::min(c.selected + 1, std::max(drivesShown(env), 1));
        return act(A::Redraw);
    case kClockEdit:
        return act(A::ClockUp);
    case kBrightnessEdit:
        return act(A::BrighterStep);
    case kMidiEdit:
        // Channels wrap within 0 to 15, so 15 goes to 0; Up adds 15 so that 0 goes to 15.
        c.midi_channel = (c.midi_channel + 1) & 15;
        c.selected = 0;
        return act(A::Redraw);
    default:
        break;
    }
    if (v <= LCD_SETTINGS_EDIT) {
        // On a category or entry, Down steps to the next view with its cursor on row 0.
        go(s, v + 1, 0);
    } else if (isAction(v)) {
        // The cursor follows the action page, so page ACTIONS+2 puts it on row 2.
        go(s, v + 1, v + 1 - LCD_SETTINGS_ACTIONS);
    } else {
        // On an edit page the row stays between 0 and count-1; a count of 0 keeps it at 0.
        c.selected = std::max(0, std::min(c.selected + 1, lcd_settings_option_count(v) - 1));
    }
    return act(A::Redraw);
}

lcd_settings_outcome lcd_settings_key_up(lcd_settings_state &s, const lcd_settings_env &) {
    if (heldOff(s)) return act(A::Ignored);
    auto &c = s.cursor;
    const int v = c.view;
    // A scrolled About page first returns to its top, and only a second Up leaves it.
    if (v == LCD_SETTINGS_ABOUT && c.selected > 0) {
        c.selected = 0;
        return act(A::Redraw);
    }
    switch (v) {
    // The first category and the first entry of each list keep their place on Up.
    case 0: case 10: case 20: case 30: case 40: case 50: case 70:
        return act(A::Redraw);
    case LCD_SETTINGS_DRIVES:
        c.selected = std::max(c.selected - 1, 1);
        return act(A::Redraw);
    case kClockEdit:
        return act(A::ClockDown);
    case kBrightnessEdit:
        return act(A::DarkerStep);
    case kMidiEdit:
        c.midi_channel = (c.midi_channel + 15) & 15;
        c.selected = 0;
        return act(A::Redraw);
    default:
        break;
    }
    if (v <= LCD_SETTINGS_EDIT) {
        go(s, v - 1, 0);
    } else if (v > LCD_SETTINGS_ACTIONS && v <= kLastAction) {
        go(s, v - 1, v - 1 - LCD_SETTINGS_ACTIONS);
    } else {
        c.selected = std::max(c.selected - 1, 0);
    }
    return act(A::Redraw);
}

lcd_settings_outcome lcd_settings_key_right(lcd_settings_state &s, const lcd_settings_env &env) {
    auto &c = s.cursor;
    const int v = c.view;
    // Categories 0 to 4 open their entries at (category+1)*10, so category 2 opens 30.
    if (v >= 0 && v <= 4) {
        go(s, (v + 1) * 10, 0);
        return act(A::Redraw);
    }
    switch (v) {
    case 5:
        if (env.active_drive) go(s, LCD_SETTINGS_DRIVES, 1);
        return act(A::Redraw);
    case 6:
        return act(A::VideoList);
    case 7:
        go(s, LCD_SETTINGS_MIDI_CHANNEL, 0);
        return act(A::Redraw);
    case 45:
        return act(A::FactoryPopup);
    case LCD_SETTINGS_MIDI_MODE: {
        // A stored channel above 15 starts the editor on 0.
        c.midi_channel = env.stored_midi_channel <= 15 ? static_cast<int>(env.stored_midi_channel) : 0;
        lcd_settings_outcome o = act(A::ControllerMode);
        o.value = c.midi_channel;
        return o;
    }
    case LCD_SETTINGS_DRIVES: {
        s.cursor.prev = std::max(c.selected, 1);
        // Row 1 is the first drive, so the row minus 1 indexes the ids noted earlier.
        s.action_dev = s.local_dev_id[s.cursor.prev - 1];
        go(s, LCD_SETTINGS_ACTIONS, 0);
        return act(A::Redraw);
    }
    case kClockEdit:
        return act(A::ClockNext);
    case kNameEdit:
        go(s, 44, 0);
        return act(A::NameEntry);
    default:
        break;
    }
    if (hasEditPage(v)) {
        // A cursor on another option would read as the one in force.
        go(s, v + LCD_SETTINGS_EDIT, std::max(lcd_settings_stored_option(v, env.setting), 0));
        return act(A::Redraw);
    }
    if (isChangePage(v)) {
        lcd_settings_outcome o = act(A::SendChange);
        o.msg = lcd_settings_change_msg(v);
        // The MIDI page sends the edited channel and every other page the cursor row, which the
        // edit lists keep in stored-index order.
        o.value = v == kMidiEdit ? c.midi_channel : c.selected;
        go(s, v - LCD_SETTINGS_EDIT, 0);
        return o;
    }
    if (isAction(v)) {
        const int dev = listedActionDrive(s, env);
        // Eject always returns to category 0 and forgets the drive, but ejects only while the
        // library still lists it.
        if (v == LCD_SETTINGS_ACTIONS) {
            go(s, 0, 0);
            s.cursor.prev = -1;
            s.action_dev = -1;
            return dev >= 0 ? act(A::Eject, dev) : act(A::Redraw);
        }
        // The other actions act only while the drive is still listed; else the page stays as it
        // is.
        if (dev < 0) return act(A::Redraw);
        static constexpr A kActs[] = {A::GeneratePopup, A::EraseDbPopup, A::EraseAllPopup, A::BadList};
        // Pages ACTIONS+1 to ACTIONS+4 map in order onto kActs indexes 0 to 3.
        return act(kActs[v - LCD_SETTINGS_ACTIONS - 1], dev);
    }
    return act(A::Redraw);
}

lcd_settings_outcome lcd_settings_key_left(lcd_settings_state &s, const lcd_settings_env &) {
    auto &c = s.cursor;
    const int v = c.view;
    if (v == 3 || v == 4 || v == 5) {
        go(s, v, -1);
        return act(A::Redraw);
    }
    if (v == LCD_SETTINGS_DRIVES) {
        go(s, 5, -1);
        return act(A::Redraw);
    }
    if (v == kClockEdit) {
        go(s, LCD_SETTINGS_CLOCK, -1);
        return act(A::ClockSet);
    }
    if (v == kBrightnessEdit) {
        go(s, LCD_SETTINGS_BRIGHTNESS, 0);
        return act(A::BrightnessStore);
    }
    if (isAction(v)) {
        // Back on the drive list the cursor returns to the drive whose actions were shown.
        go(s, LCD_SETTINGS_DRIVES, std::max(c.prev, 1));
        s.cursor.prev = -1;
        s.action_dev = -1;
        return act(A::Redraw);
    }
    if (v > LCD_SETTINGS_EDIT && (isChangePage(v) || v == kNameEdit)) {
        go(s, v - LCD_SETTINGS_EDIT, 0);
        return act(A::Redraw);
    }
    // From an entry, Left goes back to its category; only category 7 puts the cursor on row 0
    // instead of -1.
    if (v >= 10 && v < 80 && lcd_settings_entry_of(v)) {
        const int category = lcd_settings_category_of(v);
        go(s, category, category == 7 ? 0 : -1);
    }
    return act(A::Redraw);
}

// Month and day start at 1, year at 2011, and the time fields at 0.
int lcd_clock_min(int field) {
    return field == LCD_CLOCK_MONTH || field == LCD_CLOCK_DAY ? 1 : field == LCD_CLOCK_YEAR ? 2011 : 0;
}

int lcd_clock_max(int field, int month) {
    switch (field) {
    case LCD_CLOCK_HOUR: return 23;
    case LCD_CLOCK_MIN:
    case LCD_CLOCK_SEC: return 59;
    case LCD_CLOCK_MONTH: return 12;
    case LCD_CLOCK_YEAR: return 2037;
    default: break;
    }
    switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
    // February allows 29 in every year, and a month outside 1 to 12 allows 30.
    case 2: return 29;
    default: return 30;
    }
}

// Steps wrap at both ends, so hour 23 goes up to 0; a day left above a shorter month's end, such
// as 31 in April, stays put going up and drops to 30 going down.
int lcd_clock_step(int field, int value, int month, bool up) {
    const int lo = lcd_clock_min(field);
    const int hi = lcd_clock_max(field, month);
    if (up) {
        if (value > hi) return value;
        return value == hi ? lo : value + 1;
    }
    if (value < lo) return value;
    if (value > hi) return value - 1;
    return value == lo ? hi : value - 1;
}

std::string lcd_clock_text(int h, int m, int s, int y, int mo, int d) {
    char text[64];
    // The precision pads with zeros, giving "2024-03-05 09:07:00" with year, month and day ahead
    // of the time.
    std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", y, mo, d, h, m, s);
    return text;
}

int lcd_brightness_step(int value, bool brighter) {
    if (brighter) return value < 255 ? std::min(value + 5, 255) : value;
    // Darkening steps only from values above 20, so it stops between 16 and 20; from 23 it goes to
    // 18 and then stays.
    return value > 20 ? value - 5 : value;
}

int lcd_brightness_shown(int stored) {
    // A stored 255 is shown as 250.
    return std::clamp(stored, 0, 250);
}
