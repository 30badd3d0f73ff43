/*
 * Turns the library's browse pages into rows for display. A page is a run of NUL-terminated
 * fields; lcd_browse_page_fields splits it into rows of lcd_browse_field_count(view) fields, and
 * lcd_browse_format_row maps one row's fields to five coloured cells for the view. Header labels,
 * justification and widths for each view come from kColumns through lcd_browse_columns. The
 * helpers parse numeric fields strictly and turn any failure into 0 or "N/A", so a malformed field
 * still leaves a full row.
 */
#include "lcd/browse/lcd_browse_rows.h"
#include "lcd/window/lcd_colours.h"

#include "lcd/status/lcd_status_text.h"
#include "lcd/window/lcd_gettext.h"
#include "lcd/window/lcd_text.h"
#include "sys/msg/translate.h"
#include "sys/msg/msgvocab.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

using Set = lcd_browse_column_set;

// Justification of the five cells, shared by views that have the same layout.
constexpr std::array<u8, 5> kSongJustify{0, 0, 1, 1, 0};
constexpr std::array<u8, 5> kFlat{0, 0, 0, 0, 0};
constexpr std::array<u8, 5> kNamed{0, 0, 1, 0, 0};
constexpr std::array<u8, 5> kSearch{0, 0, 0, 1, 0};
// Width sets of six values, shared the same way; each view's entry below picks one justification
// set and one width set.
constexpr std::array<u16, 6> kSongWidths{2, 158, 158, 52, 52, 1};
constexpr std::array<u16, 6> kThree{2, 140, 140, 140, 1, 1};
constexpr std::array<u16, 6> kSession{2, 211, 140, 70, 1, 1};
constexpr std::array<u16, 6> kPlaylist{2, 211, 70, 140, 1, 1};
constexpr std::array<u16, 6> kWhole{2, 422, 1, 1, 1, 1};
// The drives and their free space: the free space in a column of one pixel was never seen.
constexpr std::array<u16, 6> kDrives{2, 312, 110, 1, 1, 1};

// Indexed by view code, one entry per view, so its order must match the view codes. Labels are
// marked for translation with sys_gettext_noop; " " fills the columns a view does not use.
constexpr Set kColumns[LCD_BROWSE_VIEWS] = {
    {{sys_gettext_noop("TITLE>>"), sys_gettext_noop("ARTIST"), sys_gettext_noop("BPM"), sys_gettext_noop("TIME"), " "}, kSongJustify, kSongWidths},
    {{sys_gettext_noop("TITLE<<"), sys_gettext_noop("ARTIST"), sys_gettext_noop("BPM"), sys_gettext_noop("TIME"), " "}, kSongJustify, kSongWidths},
    {{sys_gettext_noop("TITLE"), sys_gettext_noop("ARTIST>>"), sys_gettext_noop("BPM"), sys_gettext_noop("TIME"), " "}, kSongJustify, kSongWidths},
    {{sys_gettext_noop("TITLE"), sys_gettext_noop("ARTIST<<"), sys_gettext_noop("BPM"), sys_gettext_noop("TIME"), " "}, kSongJustify, kSongWidths},
    {{sys_gettext_noop("TITLE"), sys_gettext_noop("ARTIST"), sys_gettext_noop("BPM<<"), sys_gettext_noop("TIME"), " "}, kSongJustify, kSongWidths},
    {{sys_gettext_noop("TITLE"), sys_gettext_noop("ARTIST"), sys_gettext_noop("BPM>>"), sys_gettext_noop("TIME"), " "}, kSongJustify, kSongWidths},
    {{sys_gettext_noop("TITLE"), sys_gettext_noop("ARTIST"), sys_gettext_noop("BPM"), sys_gettext_noop("TIME<<"), " "}, kSongJustify, kSongWidths},
    {{sys_gettext_noop("TITLE"), sys_gettext_noop("ARTIST"), sys_gettext_noop("BPM"), sys_gettext_noop("TIME>>"), " "}, kSongJustify, kSongWidths},
    {{sys_gettext_noop("TITLE"), sys_gettext_noop("ARTIST"), sys_gettext_noop("ALBUM>>"), " ", " "}, kFlat, kThree},
    {{sys_gettext_noop("TITLE"), sys_gettext_noop("ARTIST"), sys_gettext_noop("ALBUM<<"), " ", " "}, kFlat, kThree},
    {{sys_gettext_noop("TITLE"), sys_gettext_noop("ARTIST"), sys_gettext_noop("GENRE>>"), " ", " "}, kFlat, kThree},
    {{sys_gettext_noop("TITLE"), sys_gettext_noop("ARTIST"), sys_gettext_noop("GENRE<<"), " ", " "}, kFlat, kThree},
    {{sys_gettext_noop("TITLE"), sys_gettext_noop("ARTIST"), sys_gettext_noop("COMMENTS <<"), " ", " "}, kFlat, kThree},
    {{sys_gettext_noop("TITLE"), sys_gettext_noop("ARTIST"), sys_gettext_noop("COMMENTS >>"), " ", " "}, kFlat, kThree},
    {{sys_gettext_noop("SESSION NAME <<"), sys_gettext_noop("DEVICE"), sys_gettext_noop("TIME"), " ", " "}, kNamed, kSession},
    {{sys_gettext_noop("SESSION NAME >>"), sys_gettext_noop("DEVICE"), sys_gettext_noop("TIME"), " ", " "}, kNamed, kSession},
    {{sys_gettext_noop("PLAYLIST NAME <<"), sys_gettext_noop("DEVICE"), sys_gettext_noop("DATE"), " ", " "}, kNamed, kPlaylist},
    {{sys_gettext_noop("PLAYLIST NAME >>"), sys_gettext_noop("DEVICE"), sys_gettext_noop("DATE"), " ", " "}, kNamed, kPlaylist},
    {{sys_gettext_noop("PLAYLIST NAME"), sys_gettext_noop("DEVICE <<"), sys_gettext_noop("DATE"), " ", " "}, kNamed, kPlaylist},
    {{sys_gettext_noop("PLAYLIST NAME"), sys_gettext_noop("DEVICE >>"), sys_gettext_noop("DATE"), " ", " "}, kNamed, kPlaylist},
    {{sys_gettext_noop("PLAYLIST NAME"), sys_gettext_noop("DEVICE"), sys_gettext_noop("DATE <<"), " ", " "}, kNamed, kPlaylist},
    {{sys_gettext_noop("PLAYLIST NAME"), sys_gettext_noop("DEVICE"), sys_gettext_noop("DATE >>"), " ", " "}, kNamed, kThree},
    {{sys_gettext_noop("TITLE <<"), sys_gettext_noop("ARTIST"), sys_gettext_noop("BPM"), sys_gettext_noop("TIME"), " "}, {1, 0, 1, 1, 0}, kSongWidths},
    {{sys_gettext_noop("TITLE >>"), sys_gettext_noop("ARTIST"), sys_gettext_noop("BPM"), sys_gettext_noop("TIME"), " "}, {1, 0, 1, 1, 0}, kSongWidths},
    {{"#", sys_gettext_noop("TITLES"), sys_gettext_noop("ARTIST"), sys_gettext_noop("BPM"), sys_gettext_noop("TIME")}, {1, 0, 0, 1, 1}, {2, 35, 158, 123, 52, 52}},
    {{sys_gettext_noop("TITLE"), sys_gettext_noop("ARTIST"), sys_gettext_noop("ERROR"), " ", " "}, kFlat, kThree},
    {{sys_gettext_noop("DEVICE NAME <<"), sys_gettext_noop("% FREE SPACE"), " ", " ", " "}, {0, 1, 0, 0, 0}, kDrives},
    {{sys_gettext_noop("VIDEOS <<"), " ", " ", " ", " "}, kFlat, kWhole},
    {{sys_gettext_noop("TITLE <<"), sys_gettext_noop("RESULT"), sys_gettext_noop("TAG"), sys_gettext_noop("TIME"), " "}, kSearch, kSongWidths},
    {{sys_gettext_noop("TITLE"), sys_gettext_noop("RESULT <<"), sys_gettext_noop("TAG"), sys_gettext_noop("TIME"), " "}, kSearch, kSongWidths},
    {{sys_gettext_noop("TITLE"), sys_gettext_noop("RESULT"), sys_gettext_noop("TAG"), sys_gettext_noop("BPM <<"), " "}, kSearch, kSongWidths},
    {{sys_gettext_noop("TITLE"), sys_gettext_noop("RESULT"), sys_gettext_noop("TAG"), sys_gettext_noop("TIME <<"), " "}, kSearch, kSongWidths},
    {{sys_gettext_noop("TITLE"), sys_gettext_noop("RESULT"), sys_gettext_noop("TAG <<"), sys_gettext_noop("TIME"), " "}, kSearch, kSongWidths},
};

// How many fields each view's row takes in a page, in view-code order. Each count must cover the
// highest field lcd_browse_format_row reads for that view: the queue reads f[0] to f[6], so it
// needs 7.
constexpr int kFields[LCD_BROWSE_VIEWS] = {6, 6, 6, 6, 6, 6, 6, 6, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                                           4, 4, 4, 5, 5, 7, 7, 7, 4, 3, 2, 7, 6, 7, 7, 7};

// Names of the cell colours; played queue rows use the played colour.
constexpr const char *kWhite = "White";
constexpr const char *kDark = LCD_COLOUR_PLAYED;
// A tempo whose whole part is 9999 is shown as N/A.
constexpr double kNoTempo = 9999.0;

bool validView(int view) {
    return view >= 0 && view < LCD_BROWSE_VIEWS;
}

// Returns: true with *out when the whole field is a finite number.
bool parseFloat(std::string_view field, double *out) {
    const char *first = field.data(), *last = field.data() + field.size();
    // Fails on trailing text, on an empty field, and on infinity or NaN. Example: "120.5" parses,
    // but "120.5x" does not.
    const auto [end, ec] = std::from_chars(first, last, *out);
    return ec == std::errc() && end == last && std::isfinite(*out);
}

lcd_browse_cell plain(std::string_view field, const char *colour) {
    // The field is copied into a std::string to give lcd_label_text a NUL-terminated string.
    return {lcd_label_text(std::string(field).c_str()), colour};
}

lcd_browse_cell blank() {
    return {"", kWhite};
}

lcd_browse_cell bpmCell(std::string_view bpm, std::string_view type, bool dark) {
    return {lcd_browse_bpm_text(bpm), lcd_browse_bpm_colour(type, dark)};
}

lcd_browse_cell timeCell(std::string_view field, const char *colour) {
    return {lcd_browse_time_text(field), colour};
}

// The labels the library gives a search result's matching column.
constexpr const char *kTagLabels[] = {sys_gettext_noop("Title"), sys_gettext_noop("Artist"),
                                      sys_gettext_noop("Album"), sys_gettext_noop("Genre"),
                                      sys_gettext_noop("BPM"),   sys_gettext_noop("Length"),
                                      sys_gettext_noop("Comments")};

// A search result's tag in the language in force; a label the interface does not know stays
// as it came.
lcd_browse_cell tagCell(std::string_view field) {
    // Matching is against the untranslated labels, exact and case-sensitive.
    for (const char *label : kTagLabels)
        if (field == label) return plain(lcd_gettext(label), kWhite);
    return plain(field, kWhite);
}

} // namespace

const lcd_browse_column_set &lcd_browse_columns(int view) {
    // An invalid view gets view 0's columns rather than failing.
    return kColumns[validView(view) ? view : 0];
}

int lcd_browse_field_count(int view) {
    // An invalid view gets 0 fields, so lcd_browse_page_fields returns nothing for it.
    return validView(view) ? kFields[view] : 0;
}

// The returned views point into page, so they stay valid only as long as the page buffer does.
std::vector<std::string_view> lcd_browse_page_fields(const char *page, std::size_t size, u32 rows,
                                                     int fields) {
    std::vector<std::string_view> out;
    if (page == nullptr || fields <= 0) return out;
    // Example: page "1\0a\0b\0" (size 6), 2 rows of 2 fields. Row 0 gives "1" and "a". Row 1 reads
    // "b", then finds no NUL at offset 6, so it is dropped and 2 views are returned.
    std::size_t at = 0;
    for (u32 row = 0; row < rows; ++row) {
        const std::size_t rowStart = out.size();
        for (int f = 0; f < fields; ++f) {
            // A field ends at the next NUL within size. A field with no NUL before the end, or one
            // starting at the end, stops the split.
            const void *nul = at < size ? std::memchr(page + at, 0, size - at) : nullptr;
            if (nul == nullptr) {
                out.resize(rowStart); // a row cut by the page's end is no row
                return out;
            }
            const std::size_t len = static_cast<const char *>(nul) - (page + at);
            out.emplace_back(page + at, len);
            at += len + 1;
        }
    }
    return out;
}

// The whole field must be a decimal number within u32: "42" gives 42, while "", "42 ", "-1" and
// "4294967296" all give 0, so 0 also means unreadable.
u32 lcd_browse_field_u32(std::string_view field) {
    u32 value = 0;
    const char *last = field.data() + field.size();
    const auto [end, ec] = std::from_chars(field.data(), last, value);
    return ec == std::errc() && end == last ? value : 0;
}

std::string lcd_browse_bpm_text(std::string_view field) {
    double bpm = 0;
    // Example: "128.04" shows "128.0", while "9999.7" and "abc" show "N/A".
    if (!parseFloat(field, &bpm) || std::trunc(bpm) == kNoTempo) return "N/A";
    char text[32];
    std::snprintf(text, sizeof text, "%3.1f", bpm);
    return text;
}

const char *lcd_browse_bpm_colour(std::string_view type_field, bool dark) {
    const u32 type = lcd_browse_field_u32(type_field);
    // Rows that are not dimmed use the general colour of the BPM type, with types above 255
    // treated as not valid. Played queue rows map the listed types to dimmed colours and any other
    // type to the plain played colour.
    if (!dark) return lcd_bpm_type_colour(type > 255 ? BPM_Type_NotValid : static_cast<int>(type));
    switch (type) {
    case BPM_NotAn_NoTag:
    case BPM_NotAn_Tag:
        return LCD_COLOUR_PLAYED_RED;
    case BPM_NotAn_Tap:
        return LCD_COLOUR_PLAYED_MAROON;
    case BPM_An_Tap:
    case BPM_An_Edit:
        return LCD_COLOUR_PLAYED_BLUE;
    default:
        return kDark;
    }
}

std::string lcd_browse_time_text(std::string_view field) {
    const u32 ms = lcd_browse_field_u32(field);
    // Milliseconds beyond the s32 range are clamped to its maximum; an unreadable field shows as
    // 0.
    const s32 shown = static_cast<s32>(std::min<u32>(ms, std::numeric_limits<s32>::max()));
    char text[32];
    lcd_get_time_string(shown, 0, text, false);
    return text;
}

// Every cell starts blank, so unused columns and invalid input show nothing. The id is reparsed
// from f[0], so a non-numeric id becomes "0".
lcd_browse_row lcd_browse_format_row(int view, const std::string_view *f, u32 last_played) {
    lcd_browse_row row;
    for (auto &cell : row.cells) cell = blank();
    if (!validView(view) || f == nullptr) {
        row.id = "0";
        return row;
    }
    row.id = std::to_string(lcd_browse_field_u32(f[0]));
    auto &c = row.cells;
    // The case ranges are a GCC extension and depend on the order of the view codes.
    switch (view) {
    case DB_SORT_TITLE ... DB_SORT_DURATION_DESC:
    case DB_SEARCH_RESULT:
        c = {plain(f[1], kWhite), plain(f[2], kWhite), bpmCell(f[3], f[4], false), timeCell(f[5], kWhite),
             blank()};
        break;
    case DB_SORT_ALBUM ... DB_SORT_COMMENTS_DESC:
    case DB_SORT_BAD_LIST:
        c = {plain(f[1], kWhite), plain(f[2], kWhite), plain(f[3], kWhite), blank(), blank()};
        break;
    case DB_SORT_SESSIONS:
    case DB_SORT_SESSIONS_DESC:
        c = {plain(f[1], kWhite), plain(f[2], kWhite), timeCell(f[3], kWhite), blank(), blank()};
        break;
    case DB_SORT_PLISTS_NAME ... DB_SORT_PLISTS_DATE_DESC:
        c = {plain(f[1], kWhite), plain(f[2], kWhite), plain(f[3], kWhite), blank(), blank()};
        break;
    case DB_SORT_PLIST_SONGS:
    case DB_SORT_PLIST_SONGS_DESC:
        c = {plain(f[2], kWhite), plain(f[3], kWhite), bpmCell(f[4], f[5], false), timeCell(f[6], kWhite),
             blank()};
        break;
    case DB_SORT_RBOX: {
        // Example: with last_played 4, positions 1 to 4 are dimmed and position 5 is not; with
        // last_played 0 nothing is dimmed.
        const bool dark = lcd_browse_field_u32(f[1]) <= last_played && last_played != 0;
        const char *text = dark ? kDark : kWhite;
        c = {plain(f[1], text), plain(f[2], text), plain(f[3], text), bpmCell(f[4], f[5], dark),
             timeCell(f[6], text)};
        break;
    }
    case DB_SORT_DEVICE_LIST:
        c = {plain(f[1], kWhite), plain(f[2], kWhite), blank(), blank(), blank()};
        break;
    case DB_SORT_VIDEO_LIST:
        // The path less its leading '/'; an empty path stays empty.
        c = {plain(f[1].empty() ? f[1] : f[1].substr(1), kWhite), blank(), blank(), blank(), blank()};
        break;
    case DB_SEARCH_BPM:
        c = {plain(f[1], kWhite), plain(f[2], kWhite), tagCell(f[3]), bpmCell(f[4], f[5], false), blank()};
        break;
    default: // the title, play-time and tag searches
        c = {plain(f[1], kWhite), plain(f[2], kWhite), tagCell(f[3]), timeCell(f[6], kWhite), blank()};
        break;
    }
    return row;
}
