/*
 * Turns a fixed catalogue of settings into the rows of the two-column settings list, each cell a
 * text with foreground and background colour names. Views are numbered so that the tens give the
 * category and the units the entry, and an edit view is the entry's view plus LCD_SETTINGS_EDIT;
 * lcd_settings_category_of and lcd_settings_entry_of decode these numbers. lcd_settings_fill picks
 * the page for a cursor: the category list, the drive list or drive actions, an entry view or an
 * edit view. Texts, stored values, drives, the DJ name and board bytes come from a
 * lcd_settings_source. The marked-row helpers give the store row that the list puts the cursor on.
 */
#include "lcd/settings/lcd_settings_menu.h"
#include "lcd/window/lcd_colours.h"

#include "db/records/db_settings.h"
#include "lcd/popups/lcd_popup_values.h"
#include "lcd/window/lcd_text.h"
#include "sys/msg/msgnames.h"
#include "sys/msg/msgvocab.h"
#include "sys/msg/translate.h"

#include <cstdio>
#include <iterator>

namespace {

using K = lcd_settings_kind;

// On the left, kRed is the background of the current entry or category, and kGrey replaces it
// while that entry is being edited. On the right, kRed is the text colour of the stored option and
// the background of the option under the edit cursor.
constexpr const char *kWhite = "White";
constexpr const char *kBlack = "Black";
constexpr const char *kRed = LCD_COLOUR_SETTINGS_RED;
constexpr const char *kGrey = LCD_COLOUR_SETTINGS_GREY;

// The position of a label in these arrays is the stored value it stands for: entryPage marks label
// v for stored value v. kOnOff and kOffOn hold the same labels in opposite order, so the same
// stored number reads as On for one setting and Off for another. Labels are only marked for
// translation here; tr translates them when the rows are built.
constexpr const char *kOnOff[] = {sys_gettext_noop("On"), sys_gettext_noop("Off")};
constexpr const char *kOffOn[] = {sys_gettext_noop("Off"), sys_gettext_noop("On")};
constexpr const char *kBoost[] = {sys_gettext_noop("Off"), sys_gettext_noop("On : 6db boost ")};
constexpr const char *kSpeeds[] = {sys_gettext_noop("Slow"), sys_gettext_noop("Medium"), sys_gettext_noop("Fast"), sys_gettext_noop("None")};

constexpr const char *kAutoCue[] = {sys_gettext_noop("Cue at audio start point."), sys_gettext_noop("Cue at beginning of file."),
                                    sys_gettext_noop("Cue at user CUE point.")};
constexpr const char *kLoopLen[] = {sys_gettext_noop("1 Bar"), sys_gettext_noop("2 Bars"), sys_gettext_noop("4 Bars"), sys_gettext_noop("8 Bars"), sys_gettext_noop("16 Bars")};
constexpr const char *kPitch[] = {sys_gettext_noop("+/-5%"), sys_gettext_noop("+/-8%"), sys_gettext_noop("+/-10%"), sys_gettext_noop("+/-15%"), sys_gettext_noop("+/-25%"), sys_gettext_noop("+25%/-100%")};
constexpr const char *kSync[] = {sys_gettext_noop("Continuous SYNC"), sys_gettext_noop("Pitch and Beat Position"), sys_gettext_noop("Pitch Only")};
constexpr const char *kTouch[] = {sys_gettext_noop("TOUCH"), sys_gettext_noop("TIME SKEW")};
constexpr const char *kCurve[] = {sys_gettext_noop("Constant Power"), sys_gettext_noop("Linear"), sys_gettext_noop("Transition"), sys_gettext_noop("Slow Fade"), sys_gettext_noop("Fast Cut")};
constexpr const char *kReverse[] = {sys_gettext_noop("Crossfader: A on Left"), sys_gettext_noop("Crossfader: A on right")};
constexpr const char *kAutoDj[] = {sys_gettext_noop("5 second mix"),       sys_gettext_noop("10 second mix"),       sys_gettext_noop("20 second mix"),
                                   sys_gettext_noop("30 second mix"),      sys_gettext_noop("0 second gap"),        sys_gettext_noop("2 second gap"),
                                   sys_gettext_noop("5 second crossfade"), sys_gettext_noop("10 second crossfade"), sys_gettext_noop("20 second crossfade"),
                                   sys_gettext_noop("30 second crossfade")};
constexpr const char *kLanguages[] = {sys_gettext_noop("English"), sys_gettext_noop("French"), sys_gettext_noop("German"), sys_gettext_noop("Spanish")};
constexpr const char *kTrackTime[] = {sys_gettext_noop("Time Elapsed"), sys_gettext_noop("Time Remaining")};
constexpr const char *kEndWarn[] = {sys_gettext_noop("5 seconds"), sys_gettext_noop("10"), sys_gettext_noop("20"), sys_gettext_noop("30")};
constexpr const char *kShutOff[] = {sys_gettext_noop("30 minutes"), sys_gettext_noop("60 minutes"), sys_gettext_noop("disabled")};
constexpr const char *kVu[] = {sys_gettext_noop("Master"), sys_gettext_noop("Decks")};
constexpr const char *kFactory[] = {sys_gettext_noop("Caution!"), sys_gettext_noop("Restores all settings and"), sys_gettext_noop("demo content to factory"),
                                    sys_gettext_noop("condition.")};
constexpr const char *kNotice[] = {sys_gettext_noop("Quilo4 DJ system firmware."),  sys_gettext_noop("Copyright the Quilo4 makers."),
                                   sys_gettext_noop("All rights reserved."),        sys_gettext_noop("Contains free software under"),
                                   sys_gettext_noop("their own licences; see the"), sys_gettext_noop("documentation for details."),
                                   sys_gettext_noop("Thank you for playing.")};
// The About page shows the about line followed by every notice line, so the notice's length plus
// one must stay equal to LCD_SETTINGS_ABOUT_LINES.
static_assert(1 + std::size(kNotice) == LCD_SETTINGS_ABOUT_LINES);
// These are the right column of the drive pages; the five labels match the range
// LCD_SETTINGS_ACTIONS to LCD_SETTINGS_ACTIONS + 4 that lcd_settings_fill and
// lcd_settings_marked_row accept.
constexpr const char *kActions[] = {sys_gettext_noop("Eject Device"), sys_gettext_noop("Generate Device Playlists"), sys_gettext_noop("Remove Song Database"),
                                    sys_gettext_noop("Remove Analysis & Song Database"), sys_gettext_noop("Unplayable Songs")};

// The units digit of each view must equal the entry's position in its array, because
// lcd_settings_entry_of indexes by view % 10. The tens must be the category index plus one. For
// example, 15 decodes to category 15 / 10 - 1 = 0 and index 5, which is Pitch Slider Range. A
// category can therefore hold at most ten entries.
constexpr lcd_settings_entry kAudio[] = {
    {10, sys_gettext_noop("Auto Cue"), K::Options, SETTING_AUTO_CUE, mSettingChangeAutoCue, kAutoCue},
    {11, sys_gettext_noop("Auto Loop Length"), K::Options, SETTING_AUTOLOOP_LEN, mSettingChangeAutoLoopLen, kLoopLen},
    {12, sys_gettext_noop("Headphone Split"), K::Options, SETTING_HEADPHONE_SPLIT, mSettingChangeHeadPhoneSplit, kOnOff},
    {13, sys_gettext_noop("Mic Boost"), K::Options, SETTING_MIC_BOOST, mSettingChangeMicBoost, kBoost},
    {14, sys_gettext_noop("Headphone Boost"), K::Options, SETTING_HEADPHONE_BOOST, mSettingChangeHPBoost, kBoost},
    {15, sys_gettext_noop("Pitch Slider Range"), K::Options, SETTING_PITCH_SLIDER, mSettingChangePitchSlider, kPitch},
    {16, sys_gettext_noop("SYNC Behaviour"), K::Options, SETTING_SYNC_BEHAVIOUR, mSettingChangeSYNC, kSync},
};
constexpr lcd_settings_entry kPlatter[] = {
    {20, sys_gettext_noop("Start Up Speed"), K::Options, SETTING_PLTTR_STRT_SPD, mSettingChangePlatterStrtSpd, kSpeeds},
    {21, sys_gettext_noop("Brake Speed"), K::Options, SETTING_PLTTR_BRK_SPD, mSettingChangePlatterBrkSpd, kSpeeds},
    {22, sys_gettext_noop("Release Speed"), K::Options, SETTING_PLTTR_RLS_SPD, mSettingChangePlatterRlsSpd, kSpeeds},
    {23, sys_gettext_noop("TOUCH Behaviour"), K::Options, SETTING_TOUCH_BEHAVIOUR, mSettingChangeSkew, kTouch},
};
constexpr lcd_settings_entry kCrossfader[] = {
    {30, sys_gettext_noop("Crossfader Curve Select"), K::Options, SETTING_XFADE_CURVE, mSettingChangeXFadeCurve, kCurve},
    {31, sys_gettext_noop("Crossfader Reverse"), K::Options, SETTING_HAMSTER_SWITCH, mSettingChangeHamsterSwitch, kReverse},
};
// Clock, Factory and About carry no setting code and no change message. lcd_settings_fill gives
// them no edit page, and entryPage builds no rows for Clock.
constexpr lcd_settings_entry kUnit[] = {
    {40, sys_gettext_noop("Auto DJ"), K::Options, SETTING_XFADE_TIME, mSettingChangeXFadeTime, kAutoDj},
    {41, sys_gettext_noop("Soft Takeover"), K::Options, SETTING_SOFT_TAKEOVER, mSettingChangeSoftTakeover, kOnOff},
    {42, sys_gettext_noop("Analyze"), K::Options, SETTING_ANALYZE, mSettingChangeAnalyze, kOnOff},
    {43, sys_gettext_noop("Set Clock"), K::Clock, 0, LCD_SETTINGS_NO_MSG, {}},
    {44, sys_gettext_noop("Set Name"), K::Name, SETTING_DJ_NAME, LCD_SETTINGS_NO_MSG, {}},
    {45, sys_gettext_noop("Factory Reset"), K::Factory, 0, LCD_SETTINGS_NO_MSG, kFactory},
    {46, sys_gettext_noop("About Quilo4"), K::About, 0, LCD_SETTINGS_NO_MSG, kNotice},
};
constexpr lcd_settings_entry kDisplay[] = {
    {50, sys_gettext_noop("Set Language"), K::Options, SETTING_LANGUAGE, mSettingChangeLanguage, kLanguages},
    {51, sys_gettext_noop("Load Confirm"), K::Options, SETTING_LOAD_WARNING, mSettingChangeLoadWarning, kOnOff},
    {52, sys_gettext_noop("Track Time"), K::Options, SETTING_TIME_DESC, mSettingChangeTimeDesc, kTrackTime},
    {53, sys_gettext_noop("Jump on Load"), K::Options, SETTING_JUMPTO, mSettingChangeJumpTo, kOnOff},
    {54, sys_gettext_noop("End of Track Warning"), K::Options, SETTING_TRACK_END_WARNING, mSettingChangeTrackEndWarning, kEndWarn},
    {55, sys_gettext_noop("Auto Shut Off"), K::Options, SETTING_SHUTOFF_TIME, mSettingChangeShutoffTime, kShutOff},
    {56, sys_gettext_noop("Hide Demo Content"), K::Options, SETTING_HIDE_DEMOS, mSettingChangeHideDemos, kOffOn},
    {57, sys_gettext_noop("VU Display"), K::Options, SETTING_VU, mSettingChangeVU, kVu},
    {58, sys_gettext_noop("Brightness"), K::Brightness, SETTING_SCREEN_BRIGHTNESS, LCD_SETTINGS_NO_MSG, {}},
};
// These entries sit in the 70s because lcd_settings_category_of maps every view from 70 to 79 to
// category 7. MIDI Mode reads the same stored channel as MIDI Channel for its first row, but it
// has no change message.
constexpr lcd_settings_entry kMidi[] = {
    {70, sys_gettext_noop("MIDI Channel"), K::MidiChannel, SETTING_MIDI_CHANNEL, mSettingChangeMIDIChannel, {}},
    {71, sys_gettext_noop("MIDI Mode"), K::MidiMode, SETTING_MIDI_CHANNEL, LCD_SETTINGS_NO_MSG, {}},
};

// The position of a category in this array is its category view (0 to 7) and the index that
// lcd_settings_category_of returns. Devices and Video Player have no entries: lcd_settings_fill
// builds Devices from drives, and Video Player shows an empty right column.
constexpr std::array<lcd_settings_category, LCD_SETTINGS_CATEGORIES> kCategories = {{
    {sys_gettext_noop("Audio Settings"), kAudio},
    {sys_gettext_noop("Platter Settings"), kPlatter},
    {sys_gettext_noop("Crossfader Settings"), kCrossfader},
    {sys_gettext_noop("Quilo4 Settings"), kUnit},
    {sys_gettext_noop("Display Settings"), kDisplay},
    {sys_gettext_noop("Devices"), {}},
    {sys_gettext_noop("Video Player"), {}},
    {sys_gettext_noop("MIDI Controller"), kMidi},
}};

// Without a translator, the untranslated key text is shown.
const char *tr(const lcd_settings_source &src, const char *text) {
    return src.tr ? src.tr(text) : text;
}

// Without a reader, every setting reads as DB_SETTING_UNREAD. Callers mark an option only when the
// value is below the option count.
u32 stored(const lcd_settings_source &src, u32 code) {
    return src.setting ? src.setting(code) : DB_SETTING_UNREAD;
}

int categoryOf(int view) {
    return lcd_settings_category_of(view);
}

// Keeps at most chars UTF-8 characters of the label text. It counts only bytes that are not
// continuation bytes (10xxxxxx) and stops at the lead byte of the character after the limit, so no
// character is split. For example, with "Müsik" and chars 2, M counts 1, 0xC3 counts 2, 0xBC is
// skipped, and s stops the loop at byte 3, giving "Mü".
std::string cutChars(const std::string &text, std::size_t chars) {
    const std::string valid = lcd_label_text(text.c_str());
    std::size_t i = 0;
    for (std::size_t n = 0; i < valid.size(); ++i) {
        if ((static_cast<unsigned char>(valid[i]) & 0xC0) != 0x80 && n++ == chars) break;
    }
    return valid.substr(0, i);
}

// Fills a column up to rows with " ".
void pad(std::vector<std::string> &column, std::size_t rows) {
    while (column.size() < rows) column.emplace_back(" ");
    // This also drops the texts beyond rows when a column is longer.
    column.resize(rows);
}

// Store row 0 is always this empty row, and the list rows follow from row 1. Pages without a list
// return only this row.
std::vector<lcd_settings_row> blank() {
    return {{{"", kWhite, kBlack}, {"", kWhite, kBlack}}};
}

} // namespace

// Nine rows follow the blank row. Only the left cell of row current gets the red background; the
// right column stays plain.
std::vector<lcd_settings_row> lcd_settings_populate_plain_table(int current, std::vector<std::string> left,
                                                                std::vector<std::string> right) {
    pad(left, 9);
    pad(right, 9);
    auto rows = blank();
    for (int r = 0; r < 9; ++r)
        rows.push_back({{left[r], kWhite, r == current ? kRed : kBlack}, {right[r], kWhite, kBlack}});
    return rows;
}

// Ten rows are built: current marks the entry on the left and value marks the stored option on the
// right. While editing, selected also gets a red background, with black text when it is the stored
// option itself. A selected of 10 passes the range check but matches no row, so no option is
// highlighted. Any other selected outside 0 to 10 falls back to 0.
std::vector<lcd_settings_row> lcd_settings_populate_table(int selected, int current, int value,
                                                          std::vector<std::string> left,
                                                          std::vector<std::string> right, bool editing) {
    if (selected < 0 || selected > 10) selected = 0;
    pad(left, 10);
    pad(right, 10);
    auto rows = blank();
    for (int r = 0; r < 10; ++r) {
        lcd_settings_row row{{left[r], kWhite, r == current ? kRed : kBlack},
                             {right[r], r == value ? kRed : kWhite, kBlack}};
        if (editing && r == current) row.left.bg = kGrey;
        if (editing && r == selected) row.right = {right[r], r == value ? kBlack : kWhite, kRed};
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

// These are the translated labels of a category's entries, in catalogue order; they form the left
// column of entry and edit pages.
std::vector<std::string> entryTexts(const lcd_settings_source &src, int category) {
    std::vector<std::string> out;
    for (const auto &e : kCategories[category].entries) out.emplace_back(tr(src, e.text));
    return out;
}

std::vector<std::string> categoryTexts(const lcd_settings_source &src) {
    std::vector<std::string> out;
    for (const auto &c : kCategories) out.emplace_back(tr(src, c.text));
    return out;
}

// The format is translated before the channel is filled in. The row is limited to 254 characters.
std::string midiText(const lcd_settings_source &src, const char *format, int channel) {
    char row[255];
    std::snprintf(row, sizeof row, tr(src, format), channel);
    return row;
}

// Stored channels from 0 to 15 are kept, and any other value becomes 0. Callers add 1, so the
// shown channel runs from 1 to 16.
int storedChannel(const lcd_settings_source &src) {
    const u32 c = stored(src, SETTING_MIDI_CHANNEL);
    return c <= 15 ? static_cast<int>(c) : 0;
}

// The Devices category shows the category list on the left with row 5 current, and on the right a
// header followed by at most LCD_SETTINGS_DRIVES_SHOWN drives. Each drive is at store row 2 + i
// (row 0 is blank, row 1 the header) and has red text. drivesShown is taken before the move
// empties right.
std::vector<lcd_settings_row> devicesCategory(const lcd_settings_source &src) {
    auto left = categoryTexts(src);
    std::vector<std::string> right;
    const bool any = !src.drives.empty();
    right.emplace_back(tr(src, any ? sys_gettext_noop("DEVICE NAME (MB Free)") : sys_gettext_noop("NO ATTACHED DEVICES")));
    for (std::size_t i = 0; i < src.drives.size() && i < LCD_SETTINGS_DRIVES_SHOWN; ++i)
        right.push_back(lcd_settings_drive_text(src.drives[i]));
    const std::size_t drivesShown = right.size() - 1;
    auto rows = lcd_settings_populate_plain_table(5, std::move(left), std::move(right));
    for (std::size_t i = 0; i < drivesShown; ++i) rows[2 + i].right.fg = kRed;
    return rows;
}

// On the drive list, c.selected marks the left row and nothing is edited. In an action view,
// c.selected marks the action and c.prev the drive row, drawn as an edit page. An action view with
// no drives has only the blank row. A value of -1 means no option is marked as stored.
std::vector<lcd_settings_row> drivePage(const lcd_settings_cursor &c, const lcd_settings_source &src) {
    const bool actions = c.view >= LCD_SETTINGS_ACTIONS;
    if (actions && src.drives.empty()) return blank();
    std::vector<std::string> left;
    left.emplace_back(tr(src, src.drives.empty() ? sys_gettext_noop("NO ATTACHED DEVICES") : sys_gettext_noop("DEVICE NAME (MB Free)")));
    for (std::size_t i = 0; i < src.drives.size() && i < LCD_SETTINGS_DRIVES_SHOWN; ++i)
        left.push_back(lcd_settings_drive_text(src.drives[i]));
    std::vector<std::string> right;
    for (const char *a : kActions) right.emplace_back(tr(src, a));
    if (actions) return lcd_settings_populate_table(c.selected, c.prev, -1, std::move(left), std::move(right), true);
    return lcd_settings_populate_table(0, c.selected, -1, std::move(left), std::move(right), false);
}

// On entry and edit pages, the left column is the whole category with this entry current, and the
// right column is filled according to the entry kind. For Options, a stored value inside the label
// range is drawn red. For example, SYNC Behaviour stored as 2 marks "Pitch Only", while a stored 7
// marks nothing.
std::vector<lcd_settings_row> entryPage(const lcd_settings_cursor &c, const lcd_settings_source &src,
                                        const lcd_settings_entry &e) {
    const int category = categoryOf(e.view);
    const int current = e.view % 10;
    const bool editing = c.view > LCD_SETTINGS_EDIT;
    std::vector<std::string> right;
    int value = 0;
    switch (e.kind) {
    case K::Options: {
        for (const char *o : e.options) right.emplace_back(tr(src, o));
        const u32 v = stored(src, e.setting);
        value = v < e.options.size() ? static_cast<int>(v) : -1;
        break;
    }
    case K::Name:
        right.push_back(lcd_settings_dj_name(src.dj_name));
        break;
    case K::Factory:
        for (const char *o : e.options) right.emplace_back(tr(src, o));
        break;
    case K::About: {
        // The first About row uses the board bytes when the source has them; the notice lines
        // follow.
        right.push_back(lcd_settings_about_line(src.has_board ? src.board.data() : nullptr));
        for (const char *o : e.options) right.emplace_back(tr(src, o));
        break;
    }
    case K::MidiChannel:
        right.push_back(midiText(src, sys_gettext_noop("MIDI Channel [%d]"), storedChannel(src) + 1));
        right.push_back(midiText(src, sys_gettext_noop("Change to CH [%d]"), c.midi_channel + 1));
        break;
    case K::MidiMode:
        right.push_back(midiText(src, sys_gettext_noop("MIDI Channel [%d]"), storedChannel(src) + 1));
        right.emplace_back(tr(src, sys_gettext_noop("Use as controller")));
        break;
    // These kinds have no rows in this list, so only the blank row is returned.
    case K::Clock:
    case K::Brightness:
        return blank();
    }
    // On the MIDI Channel page the cursor stays on the first row.
    const int selected = e.kind == K::MidiChannel ? 0 : c.selected;
    return lcd_settings_populate_table(selected, current, value, entryTexts(src, category), std::move(right), editing);
}

} // namespace

std::span<const lcd_settings_category, LCD_SETTINGS_CATEGORIES> lcd_settings_categories() {
    return kCategories;
}

// An edit view is first brought back to its entry view. Category views below 10 and views from 80
// up return -1. For example, 54 gives 4, 62 gives 5 (Devices, which has no entries) and 75 gives
// 7.
int lcd_settings_category_of(int view) {
    if (view >= LCD_SETTINGS_EDIT) view -= LCD_SETTINGS_EDIT;
    if (view < 10 || view >= 80) return -1;
    // Video Player has no entries: the MIDI entries follow the drive list in the 70s.
    return view >= 70 ? 7 : view / 10 - 1;
}

// Returns null when the category is out of range or the units digit is past the category's
// entries. For example, 17 is category 0, index 7, but Audio has only seven entries, so it returns
// null.
const lcd_settings_entry *lcd_settings_entry_of(int view) {
    const int category = categoryOf(view);
    if (category < 0 || category >= LCD_SETTINGS_CATEGORIES) return nullptr;
    const int index = (view % LCD_SETTINGS_EDIT) % 10;
    const auto entries = kCategories[category].entries;
    return index < static_cast<int>(entries.size()) ? &entries[index] : nullptr;
}

// Only edit views have options: Options entries count their labels, the Name entry counts 1, and
// every other kind counts 0.
int lcd_settings_option_count(int view) {
    if (view <= LCD_SETTINGS_EDIT) return 0;
    const lcd_settings_entry *e = lcd_settings_entry_of(view);
    if (!e) return 0;
    if (e->kind == K::Options) return static_cast<int>(e->options.size());
    return e->kind == K::Name ? 1 : 0;
}

// A change message exists only for an edit view whose entry has one. Entry views and unknown views
// give LCD_SETTINGS_NO_MSG.
int lcd_settings_change_msg(int view) {
    if (view <= LCD_SETTINGS_EDIT) return LCD_SETTINGS_NO_MSG;
    const lcd_settings_entry *e = lcd_settings_entry_of(view);
    return e ? e->change : LCD_SETTINGS_NO_MSG;
}

// With board set, board[0] to board[3] are read, so it must hold at least four bytes. The line is
// limited to 127 characters.
std::string lcd_settings_about_line(const u8 *board) {
    char line[128];
    if (board)
        std::snprintf(line, sizeof line, "%s SA %d.%d.%d CF%d.%d-%d-%d", "KV-OT V5.0.1b2", 3, 1, 5, board[0],
                      board[1] + 8, board[2], board[3]);
    else
        std::snprintf(line, sizeof line, "%s SA %d.%d.%d CF-na-", "KV-OT V5.0.1b2", 3, 1, 5);
    return line;
}

// The drive name and the free space are each cut to 20 characters before being joined into one
// row.
std::string lcd_settings_drive_text(const lcd_settings_drive &drive) {
    char row[255];
    std::snprintf(row, sizeof row, "%s (%s MB)", cutChars(drive.name, 20).c_str(),
                  cutChars(drive.free_mb, 20).c_str());
    return row;
}

// The name is cleaned for a label and cut by lcd_cut_utf8 to DB_DJ_NAME_SIZE - 1.
std::string lcd_settings_dj_name(const std::string &stored) {
    return lcd_cut_utf8(lcd_label_text(stored.c_str()), DB_DJ_NAME_SIZE - 1);
}

// The checks run in this order: category views, then the drive list and the five action views,
// then entry and edit views by catalogue lookup. Any view that matches none of them gets only the
// blank row.
std::vector<lcd_settings_row> lcd_settings_fill(const lcd_settings_cursor &c, const lcd_settings_source &src) {
    if (c.view >= 0 && c.view < LCD_SETTINGS_CATEGORIES) {
        if (c.view == 5) return devicesCategory(src);
        std::vector<std::string> right;
        if (!kCategories[c.view].entries.empty()) right = entryTexts(src, c.view);
        return lcd_settings_populate_plain_table(c.view, categoryTexts(src), std::move(right));
    }
    if (c.view == LCD_SETTINGS_DRIVES || (c.view >= LCD_SETTINGS_ACTIONS && c.view <= LCD_SETTINGS_ACTIONS + 4))
        return drivePage(c, src);
    const bool entryView = c.view < LCD_SETTINGS_EDIT;
    const lcd_settings_entry *e = lcd_settings_entry_of(c.view);
    if (!e) return blank();
    // An edit page exists only for entries that have one.
    if (!entryView && e->kind != K::Options && e->kind != K::Name && e->kind != K::MidiChannel)
        return blank();
    return entryPage(c, src, *e);
}

// Returns the store row to put the cursor on; row 0 (the blank row) is returned for unknown views.
// Out-of-range list rows fall back to store row 1.
int lcd_settings_marked_row(const lcd_settings_cursor &c) {
    // Store rows: the blank row, then the list's rows.
    const auto row = [](int list_row) { return list_row >= 0 && list_row < 10 ? 1 + list_row : 1; };
    if (c.view >= 0 && c.view < LCD_SETTINGS_CATEGORIES) return 1 + c.view;
    if (c.view == LCD_SETTINGS_DRIVES || (c.view >= LCD_SETTINGS_ACTIONS && c.view <= LCD_SETTINGS_ACTIONS + 4))
        return row(c.selected);
    const lcd_settings_entry *e = lcd_settings_entry_of(c.view);
    if (!e) return 0;
    // On About, a nonzero selected moves the mark onto that line of the right column, so the
    // notice lines below the entry row can be reached.
    if (e->kind == K::About && c.selected > 0) return row(c.selected);
    // In an entry view, the entry's own row is marked.
    if (c.view < LCD_SETTINGS_EDIT) return 1 + e->view % 10;
    // While editing, the option under the cursor; the MIDI channel page keeps it on its first row.
    if (e->kind == K::MidiChannel) return 1;
    if (c.selected == 10) return 1 + e->view % 10; // past the options: no cursor row is drawn
    return row(c.selected);
}

// Returns -1 when the view has no Options entry, when there is no reader, or when the stored value
// is past the labels.
int lcd_settings_stored_option(int view, u32 (*setting)(u32 code)) {
    const lcd_settings_entry *e = lcd_settings_entry_of(view);
    if (!e || e->kind != K::Options || !setting) return -1;
    const u32 v = setting(e->setting);
    return v < e->options.size() ? static_cast<int>(v) : -1;
}

// In an entry view, a stored option lower in the list than the marked row is returned instead, so
// scrolling to it also shows the entry. For example, Auto Cue (view 10) marks row 1, and a stored
// value of 2 returns row 3.
int lcd_settings_shown_row(const lcd_settings_cursor &c, const lcd_settings_source &src) {
    const int marked = lcd_settings_marked_row(c);
    if (c.view >= 10 && c.view < LCD_SETTINGS_EDIT) {
        // A value above the entry is on screen with it; one below may lie past the pane's edge.
        const int value = lcd_settings_stored_option(c.view, src.setting);
        if (value >= 0 && 1 + value > marked) return 1 + value;
    }
    return marked;
}

// This is the entry's row in the single column shown beside a page.
int lcd_settings_side_marked_row(int view) {
    const lcd_settings_entry *e = lcd_settings_entry_of(view);
    return e ? 1 + e->view % 10 : 0;
}

// This single column lists the entry's category beside a page: the entry is red in its entry view
// and grey in its edit view. An unknown view gives only the blank row.
std::vector<lcd_settings_cell> lcd_settings_side_rows(int view, const lcd_settings_source &src) {
    const lcd_settings_entry *e = lcd_settings_entry_of(view);
    std::vector<lcd_settings_cell> rows{{"", kWhite, kBlack}};
    if (!e) return rows;
    auto texts = entryTexts(src, categoryOf(view));
    pad(texts, 9);
    const int current = e->view % 10;
    for (int r = 0; r < 9; ++r)
        rows.push_back({texts[r], kWhite, r != current ? kBlack : view > LCD_SETTINGS_EDIT ? kGrey : kRed});
    return rows;
}
