/*
 * Builds the song information pane into the browse panel once and fills it from the song under the
 * browse list's cursor. lcd_show_browse_info_screen builds the pane if it is missing, fills it,
 * shows its box and installs the keys for the list's sort order. Move, page and jump keys act on
 * the browse list and then refill the pane from the new row. Preview state is kept in file-scope
 * variables that survive a panel not yet made, and is copied into the panel when one exists.
 * listStale is set when a song is analysed while the pane shows, and is cleared by the one list
 * refresh done on leaving.
 */
#include "lcd/home/lcd_info_screen.h"

#include "db/drives/db_devices.h"
#include "db/queue/db_rbox.h"
#include "db/records/db_records.h"
#include "db/records/db_song_read.h"
#include "lcd/window/lcd_album_art.h"
#include "lcd/browse/lcd_browse.h"
#include "lcd/browse/lcd_browse_buttons.h"
#include "lcd/browse/lcd_browse_commands.h"
#include "lcd/window/lcd_gettext.h"
#include "lcd/window/lcd_label.h"
#include "lcd/window/lcd_label_fit.h"
#include "lcd/shell/lcd_main_panel.h"
#include "lcd/shell/lcd_send.h"
#include "lcd/settings/lcd_settings.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/status/lcd_status_text.h"
#include "lcd/window/lcd_text.h"
#include "lcd/shell/lcd_transitions.h"
#include "lcd/wave/lcd_wave_screen.h"
#include "lcd/shell/lcd_wrapper.h"
#include "sys/msg/msgvocab.h"
#include "sys/msg/translate.h"
#include "sys/proc/verbose.h"

#include <algorithm>
#include <cstdio>

namespace {

// Tempo value meaning "no tempo". lcd_song_info_text uses the tapped tempo first, falls back to
// the analysed one, and shows "-N/A-" when both hold this value.
constexpr float kNoTempo = 9999.0f;
// Side of the cover frame in pixels. Together with kArtGap it fixes the comments' width: 420 - 120
// - 10 = 290.
constexpr int kArt = 120;
constexpr int kTabPx = 6;
constexpr int kPaneW = 420, kPaneH = 200;
constexpr int kArtGap = 10;
// The rows hold a line of their labels' text whole, accents and descenders included: 13 points
// take 21 pixels, 11 points 17. Three big rows, five small ones and the comments' two lines
// beside the cover, and the spacing, come to the pane's 200 pixels.
constexpr int kBigRow = 21, kSmallRow = 17;
constexpr int kRowSpacing = 2;
// Worked sum: 3 * 23 + 5 * 19 + 2 * 17 + 2 = 69 + 95 + 34 + 2 = 200.
static_assert(3 * (kBigRow + kRowSpacing) + 5 * (kSmallRow + kRowSpacing) + 2 * kSmallRow + kRowSpacing == kPaneH);
// Side-button indices as lcd_info_buttons lays them out: slot 3 is Load A, slot 5 is Preview and
// slot 7 is Load B.
constexpr int kLoadA = 3, kPreview = 5, kLoadB = 7;
// Deck number put in the load and unload requests for previews.
constexpr u16 kPreviewDeck = 6;

// The preview deck's state, for a panel not made yet as well.
bool previewActive = false;
// Song last asked for on the preview deck, 0 for none. A second Preview press on the same song
// unloads it.
u32 lastPreviewed = 0;
// A song was analysed while the pane showed: the list behind holds its old tempo.
bool listStale = false;

// Turns null record fields into "", so join and printf never receive null.
const char *orEmpty(const char *text) {
    return text ? text : "";
}

std::string join(const char *desc, const std::string &value) {
    return std::string(desc) + value;
}

// Zero shows the description alone. For example, year 0 gives "Released:\t", 2004 gives
// "Released:\t2004", and bitrate 320 with the unit gives "Bitrate:\t320 kbps".
std::string number(const char *desc, u32 n, const char *unit = "") {
    if (n == 0) return desc;
    char text[32];
    std::snprintf(text, sizeof text, "%u%s", n, unit);
    return join(desc, text);
}

// The browse list's sort order. It picks the button set and decides whether row ids are play-queue
// entries.
int view() {
    return lcd_get_sort_factor();
}

u32 rowId() {
    return lcd_row_get_current_row_id(view());
}

// The song of the current row: the play queue's rows name entries.
u32 rowSongId() {
    const u32 id = rowId();
    if (id == 0) return 0;
    // In the play-queue order a row id is an entry and is converted to its song. In every other
    // order the row id is the song itself, and 0 means there is no row.
    return view() == DB_SORT_RBOX ? db_get_entry_song_id(id) : id;
}

// Emits the screen wrapper's flash signal for the button. Does nothing while there is no wrapper.
void flash(int button) {
    if (LCDScreenWrapper *w = lcd_get_screen_widget()) g_signal_emit(w, lcd_signals[FLASH_BUTTON_SIGNAL], 0, button);
}

void refill() {
    lcd_fill_song_info_box(rowSongId());
}

void sendTrack(u16 name, u16 deck, u32 song) {
    msg m{};
    msg_stuff_track(&m, name, deck, song, 0);
    lcd_broadcast(m);
}

// The keys.

void moveUp(int) {
    // Ignored while a pop-up is open, so neither the list cursor nor the pane changes underneath
    // it.
    if (lcd_in_substate(LCD_SUB_POPUP)) return;
    // +1 moves up the list and -1 moves down. The pane then follows the new row.
    lcd_handle_browse_move(1);
    refill();
}

void moveDown(int) {
    if (lcd_in_substate(LCD_SUB_POPUP)) return;
    lcd_handle_browse_move(-1);
    refill();
}

void back(int) {
    lcd_exit_song_info();
}

void nothing(int) {}

void pageUp(int button) {
    lcd_browse_page_move(button, false);
    refill();
}

void pageDown(int button) {
    lcd_browse_page_move(button, true);
    refill();
}

// The alphabetical jumps show the row as it is (no entry to song conversion).
void azUp(int button) {
    lcd_handle_up_az(button);
    lcd_fill_song_info_box(rowId());
}

void azDown(int button) {
    lcd_handle_dn_az(button);
    lcd_fill_song_info_box(rowId());
}

void listLoad(int button) {
    lcd_handle_load(button);
}

void addFromInfo(int button) {
    flash(button);
    // The button flashes even when there is no row. A song is appended to the play queue only when
    // the row resolves to one.
    if (rowId() == 0) return;
    if (const u32 song = rowSongId()) db_append_rbox_entry(song);
}

void trackPreview(int) {
    const u32 song = rowSongId();
    if (verbose) std::printf("Song ID to Preview %d\n", song);
    // Once the preview deck has stopped, the remembered song is forgotten, so the next press loads
    // instead of unloading.
    if (!previewActive) lastPreviewed = 0;
    if (song == 0) return;
    // Toggle example: Preview on song 42 loads it and remembers 42. Pressing again on 42 unloads
    // it and resets to 0, while pressing on another row loads that song instead.
    if (song == lastPreviewed) {
        sendTrack(mUnloadReq, kPreviewDeck, song);
        lastPreviewed = 0;
    } else {
        sendTrack(mLoadReq, kPreviewDeck, song);
        lastPreviewed = song;
    }
    // Mirrors the result into the panel when the panel exists.
    if (LCDMainPanel *panel = lcd_main_panel_if_made()) panel->last_song_previewed_id = lastPreviewed;
}

void sortFromInfo(int button) {
    // The pane is left first, so the list handler runs in the browse state.
    lcd_exit_song_info();
    lcd_handle_sort(button);
}

void plistSortFromInfo(int button) {
    lcd_exit_song_info();
    lcd_handle_plist_sort(button);
}

void searchSortFromInfo(int button) {
    lcd_exit_song_info();
    lcd_handle_search_sort(button);
}

void playlistsFromInfo(int) {
    lcd_exit_song_info();
    lcd_to_playlist(0);
}

// Deleting a row changes the list under the pane: back to the list.
void sessionDelete(int button) {
    lcd_exit_song_info();
    lcd_handle_recorded_session_delete(button);
}

void entryDelete(int button) {
    lcd_exit_song_info();
    lcd_handle_rbox_delete(button);
}

// Maps a button command to its key handler. LoadA and LoadB share lcd_load_from_info, which picks
// the deck from the button index.
lcd_key_handler handlerOf(lcd_icmd c) {
    switch (c) {
    case lcd_icmd::None: return nothing;
    case lcd_icmd::Sort: return sortFromInfo;
    case lcd_icmd::SortPlist: return plistSortFromInfo;
    case lcd_icmd::SortSearch: return searchSortFromInfo;
    case lcd_icmd::Playlists: return playlistsFromInfo;
    case lcd_icmd::AzUp: return azUp;
    case lcd_icmd::AzDown: return azDown;
    case lcd_icmd::PgUp: return pageUp;
    case lcd_icmd::PgDn: return pageDown;
    case lcd_icmd::LoadA:
    case lcd_icmd::LoadB: return lcd_load_from_info;
    case lcd_icmd::ListLoad: return listLoad;
    case lcd_icmd::Search: return lcd_toggle_search;
    case lcd_icmd::SessionDelete: return sessionDelete;
    case lcd_icmd::EntryDelete: return entryDelete;
    case lcd_icmd::Preview: return trackPreview;
    case lcd_icmd::Add: return addFromInfo;
    case lcd_icmd::ListAdd: return lcd_handle_rbox_add;
    }
    // A value outside the enum gets the do-nothing handler.
    return nothing;
}

void browseKey(int) {
    lcd_exit_song_info();
}

void songViewsKey(int) {
    lcd_exit_song_info_go_to_browse();
}

// Reads the button set for the current order. Buttons 0 to 3 go to the left soft keys and 4 to 7
// to the right.
void installKeys() {
    const lcd_info_button_set b = lcd_info_buttons(view());
    lcd_set_left_ctext_handlers(handlerOf(b.buttons[0]), handlerOf(b.buttons[1]), handlerOf(b.buttons[2]),
                                handlerOf(b.buttons[3]));
    lcd_set_right_ctext_handlers(handlerOf(b.buttons[4]), handlerOf(b.buttons[5]), handlerOf(b.buttons[6]),
                                 handlerOf(b.buttons[7]));
    // Up and down move through the list, the third arrow leaves the pane, and the fourth does
    // nothing.
    lcd_set_arrow_key_handlers(moveUp, moveDown, back, nothing);
    // The browse key either returns to the list or goes to the song views, depending on
    // browse_key_leaves.
    lcd_set_fixed_btn_handlers(b.browse_key_leaves ? browseKey : songViewsKey, lcd_to_rbox, lcd_to_home,
                               lcd_to_waveform, lcd_to_settings);
    std::array<const char *, LCD_SIDE_BUTTONS> labels{};
    for (int i = 0; i < LCD_SIDE_BUTTONS; ++i)
        labels[i] = b.translated && lcd_browse_label_translated(b.labels[i]) ? lcd_gettext(b.labels[i]) : b.labels[i];
    if (LCDScreenWrapper *w = lcd_get_screen_widget()) lcd_update_ctext_btns(w, labels);
    // The Preview button's light follows the stored preview state, including a state set before
    // the pane was made.
    lcd_set_button_light(kPreview, previewActive);
}

gboolean isForeground(PangoAttribute *attribute, gpointer) {
    return attribute->klass->type == PANGO_ATTR_FOREGROUND;
}

// The label's theme colour as a foreground attribute over the whole text. A label's attributes
// win over its markup, so a text drawn in a colour of its own (the tempo's) goes without it.
// The colour is the one the label has in the window: at construction the label has GTK's
// default style, not yet the theme's.
void applyThemeColour(GtkWidget *label) {
    // Works on a copy, so the label's current list is not edited in place.
    PangoAttrList *attrs = gtk_label_get_attributes(GTK_LABEL(label));
    attrs = attrs ? pango_attr_list_copy(attrs) : pango_attr_list_new();
    // The filter takes out every foreground attribute and returns those as a new list, or null
    // when there were none.
    if (PangoAttrList *old = pango_attr_list_filter(attrs, isForeground, nullptr)) pango_attr_list_unref(old);
    GtkStyle *style = gtk_widget_get_style(label);
    if (style && !g_object_get_data(G_OBJECT(label), "colour")) {
        const GdkColor &c = style->fg[GTK_STATE_NORMAL];
        pango_attr_list_insert(attrs, pango_attr_foreground_new(c.red, c.green, c.blue));
    }
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    // The label keeps its own reference to the list, so the local one is released here.
    pango_attr_list_unref(attrs);
}

// Applies the colour again whenever the label's style changes, including when the theme's style
// first reaches the label.
void onStyleSet(GtkWidget *label, GtkStyle *, gpointer) {
    applyThemeColour(label);
}

// The descriptions end in tabs; at the default eight spaces "BPM:\t\t" alone is wider than its
// 105-pixel label and the value would never show. Small stops keep them separators. A long tag
// is drawn smaller, then shortened, never cut.
GtkWidget *infoLabel(const char *text, int width, int font, int height) {
    GtkWidget *label = lcd_new_gtk_label(text, font, true, GTK_JUSTIFY_LEFT, width, height);
    applyThemeColour(label);
    g_signal_connect(label, "style-set", G_CALLBACK(onStyleSet), nullptr);
    lcd_label_set_tab_stops(label, kTabPx);
    lcd_label_fit(label);
    return label;
}

// A null label is skipped. After setting the text the theme colour is applied again, and a resize
// is queued so the fitting is measured anew.
void setText(GtkWidget *label, const std::string &text, const char *colour = nullptr) {
    if (!label) return;
    if (colour) lcd_set_label_text_colour(label, text.c_str(), colour);
    else lcd_set_label_text(label, text.c_str());
    applyThemeColour(label);
    gtk_widget_queue_resize(label);
}

void attach(GtkWidget *table, GtkWidget *child, guint l, guint r, guint t, guint b) {
    // GTK_FILL with no padding, so each cell gets exactly the sizes worked out in
    // lcd_browse_info_screen_init.
    gtk_table_attach(GTK_TABLE(table), child, l, r, t, b, GTK_FILL, GTK_FILL, 0, 0);
}

} // namespace

void lcd_load_from_info(int button) {
    const u32 song = rowSongId();
    // Needs a current row, a song behind it and button 3 or 7. Otherwise nothing happens, not even
    // a flash.
    if (rowId() == 0 || song == 0 || (button != kLoadA && button != kLoadB)) return;
    flash(button);
    sendTrack(mLoadReq, button == kLoadA ? DECK_A : DECK_B, song);
}

lcd_song_info_texts lcd_song_info_text(const DbSongRec &song, const char *device) {
    lcd_song_info_texts t;
    t.title = join(lcd_gettext("Title:\t"), orEmpty(song.title));
    t.artist = join(lcd_gettext("Artist:\t"), orEmpty(song.artist));
    t.album = join(lcd_gettext("Album:\t"), orEmpty(song.album));
    t.genre = join(lcd_gettext("Genre:\t"), orEmpty(song.genre));
    // Example: a tapped tempo of 9999 with an analysed 128 gives "BPM:\t\t128.0", and a tapped
    // 126.5 wins over the analysed value.
    const float tempo = song.tapped_bpm != kNoTempo ? song.tapped_bpm : song.bpm;
    if (tempo == kNoTempo) {
        t.bpm = join(lcd_gettext("BPM:\t\t"), lcd_gettext("-N/A-"));
    } else {
        char text[32];
        std::snprintf(text, sizeof text, "%3.1f", static_cast<double>(tempo));
        t.bpm = join(lcd_gettext("BPM:\t\t"), text);
    }
    t.bpm_colour = lcd_bpm_type_colour(song.bpm_type);
    t.track_number = number(lcd_gettext("Track #:\t"), song.trackNum);
    t.year = number(lcd_gettext("Released:\t"), song.year);
    // The record holds bits per second, truncated to kbps here: 320000 gives "320", and anything
    // below 1000 gives 0, so only the description shows.
    t.bitrate = number(lcd_gettext("Bitrate:\t"), song.bitrate / 1000, " kbps");
    char time[9];
    // Play time is clamped to the largest s32 before the cast, so a huge value cannot turn
    // negative.
    lcd_get_time_string(static_cast<s32>(std::min<u32>(song.playtime, 0x7FFFFFFF)), 0, time, false);
    t.playtime = join(lcd_gettext("Time:\t"), time);
    t.device = join(lcd_gettext("Device:\t"), orEmpty(device));
    t.comments = join(lcd_gettext("Comments:"), orEmpty(song.comments));
    t.file_type = join(lcd_gettext("Format:\t"), orEmpty(song.format));
    return t;
}

// Starts from the default set of eight buttons and overrides slots per sort order. Unlisted orders
// keep the defaults.
lcd_info_button_set lcd_info_buttons(int view) {
    using C = lcd_icmd;
    lcd_info_button_set b{{sys_gettext_noop("Sort"), "<< A", "Z >>", sys_gettext_noop("Load A"),
                           sys_gettext_noop("Search"), sys_gettext_noop("Preview"),
                           sys_gettext_noop("ToPlaylst"), sys_gettext_noop("Load B")},
                          {C::Sort, C::AzUp, C::AzDown, C::LoadA, C::Search, C::Preview, C::Add, C::LoadB},
                          true,
                          false};
    // An odd order number below DB_SORT_PLISTS_NAME counts as descending. Only the jump labels are
    // swapped; their commands stay AzUp and AzDown.
    const bool descending = view < DB_SORT_PLISTS_NAME && (view & 1) == 1;
    if (descending) {
        b.labels[1] = "<< Z";
        b.labels[2] = "A >>";
    }
    // The tempo orders relabel the jump buttons as steps of 10. The commands stay the alphabetical
    // jumps.
    switch (view) {
    case DB_SORT_BPM:
    case DB_SORT_BPM_DESC:
        b.labels[1] = "<< +10";
        b.labels[2] = "-10 >>";
        break;
    case DB_SORT_SESSIONS:
    case DB_SORT_SESSIONS_DESC:
        b.labels[4] = sys_gettext_noop("Delete");
        b.buttons[4] = C::SessionDelete;
        // The session orders take Delete in slot 4 and then share the page buttons with the
        // duration orders.
        [[fallthrough]];
    case DB_SORT_DURATION:
    case DB_SORT_DURATION_DESC:
        b.labels[1] = "<<";
        b.labels[2] = ">>";
        b.buttons[1] = C::PgUp;
        b.buttons[2] = C::PgDn;
        break;
    // In a playlist's songs the Sort slot is blank and inactive, and the browse key returns to the
    // list.
    case DB_SORT_PLIST_SONGS:
        b.labels[0] = " ";
        b.buttons[0] = C::None;
        b.labels[1] = "<<";
        b.labels[2] = ">>";
        b.buttons[1] = C::PgUp;
        b.buttons[2] = C::PgDn;
        b.browse_key_leaves = true;
        break;
    // In the play queue every slot is replaced. Both load slots use the list's own load, which
    // picks the deck from the button.
    case DB_SORT_RBOX:
        b.labels = {sys_gettext_noop("Playlists"),
                    " ",
                    " ",
                    sys_gettext_noop("Load A"),
                    sys_gettext_noop("Delete"),
                    sys_gettext_noop("Preview"),
                    " ",
                    sys_gettext_noop("Load B")};
        b.buttons = {C::Playlists, C::None, C::None, C::ListLoad, C::EntryDelete, C::Preview, C::None, C::ListLoad};
        b.browse_key_leaves = true;
        break;
    // A GNU case range that covers every search order from DB_SEARCH_TITLE to DB_SEARCH_TAG.
    case DB_SEARCH_TITLE ... DB_SEARCH_TAG:
        // Translated like every other view's: untranslated, they put English beside the
        // information screen's texts in the language in force.
        b.labels[1] = "<<";
        b.labels[2] = ">>";
        b.buttons = {C::SortSearch, C::PgUp, C::PgDn, C::ListLoad, C::Search, C::Preview, C::ListAdd, C::ListLoad};
        break;
    default: break;
    }
    return b;
}

GtkWidget *lcd_make_info_label(const char *text, int width) {
    // Small rows use 11 points at 17 pixels, big rows 13 points at 21 pixels, matching the row
    // sums above.
    return infoLabel(text, width, 11, kSmallRow);
}

GtkWidget *lcd_make_info_label_big(const char *text, int width) {
    return infoLabel(text, width, 13, kBigRow);
}

// A null value shows the description alone.
void lcd_set_info_label(GtkWidget *label, const char *desc, const char *value) {
    setText(label, join(desc, orEmpty(value)));
}

void lcd_set_info_int_label(GtkWidget *label, const char *desc, u32 n) {
    setText(label, number(desc, n));
}

void lcd_set_info_bitrate_label(GtkWidget *label, const char *desc, u32 bps) {
    setText(label, number(desc, bps / 1000, " kbps"));
}

void lcd_set_info_label_colour_bpm(GtkWidget *label, const char *desc, const char *value, const char *colour) {
    setText(label, join(desc, orEmpty(value)), colour);
}

// Runs at most once per panel, guarded by browseinfoscreencreated. A null panel is ignored.
void lcd_browse_info_screen_init(LCDMainPanel *panel) {
    if (!panel || panel->browseinfoscreencreated) return;
    // A table sizes a child spanning several columns or rows by spreading what it lacks evenly
    // over them, child by child: widths and heights that only add up to the pane when taken
    // together overshoot it. So the big lines take the width of all sixteen columns rather than
    // asking for one, the cover and the comments decide the two column groups, each row is asked
    // for by a label of its own, and the rows below the comments stay empty without spacing.
    GtkWidget *t = gtk_table_new(12, 16, FALSE);
    gtk_table_set_col_spacings(GTK_TABLE(t), 0);
    gtk_table_set_row_spacings(GTK_TABLE(t), kRowSpacing);
    for (guint row = 8; row < 11; ++row) gtk_table_set_row_spacing(GTK_TABLE(t), row, 0);
    gtk_widget_set_size_request(t, kPaneW, kPaneH);
    // A width of -1 lets each big line take the full width of its sixteen-column span.
    panel->title = lcd_make_info_label_big(lcd_gettext("Title:\t"), -1);
    panel->artist = lcd_make_info_label_big(lcd_gettext("Artist:\t"), -1);
    panel->album = lcd_make_info_label_big(lcd_gettext("Album:\t"), -1);
    panel->track_number = lcd_make_info_label(lcd_gettext("Track #:\t"), 84);
    panel->bpm = lcd_make_info_label(lcd_gettext("BPM:\t\t"), 105);
    panel->playtime = lcd_make_info_label(lcd_gettext("Time:\t"), 84);
    panel->bitrate = lcd_make_info_label(lcd_gettext("Bitrate:\t"), 105);
    panel->year = lcd_make_info_label(lcd_gettext("Released:\t"), 84);
    panel->file_type = lcd_make_info_label(lcd_gettext("Format:\t"), 105);
    panel->genre = lcd_make_info_label(lcd_gettext("Genre:\t"), 210);
    panel->device = lcd_make_info_label(lcd_gettext("Device:\t"), 140);
    panel->comments = lcd_make_info_label(lcd_gettext("Comments:"), kPaneW - kArt - kArtGap);
    // Ellipsizing is turned off so the comments can wrap onto their second line.
    gtk_label_set_ellipsize(GTK_LABEL(panel->comments), PANGO_ELLIPSIZE_NONE);
    gtk_label_set_line_wrap(GTK_LABEL(panel->comments), TRUE);
    // Two lines high: it wraps onto the second.
    gtk_widget_set_size_request(panel->comments, kPaneW - kArt - kArtGap, 2 * kSmallRow + kRowSpacing);
    gtk_misc_set_alignment(GTK_MISC(panel->comments), 0.0f, 0.0f);
    attach(t, panel->title, 0, 16, 0, 1);
    attach(t, panel->artist, 0, 16, 1, 2);
    attach(t, panel->album, 0, 16, 2, 3);
    // The small rows use columns 6 to 10 for the left values and 10 to 16 for the right ones.
    // Genre, device and comments span 6 to 16.
    attach(t, panel->track_number, 6, 10, 3, 4);
    attach(t, panel->bpm, 10, 16, 3, 4);
    attach(t, panel->playtime, 6, 10, 4, 5);
    attach(t, panel->bitrate, 10, 16, 4, 5);
    attach(t, panel->year, 6, 10, 5, 6);
    attach(t, panel->file_type, 10, 16, 5, 6);
    attach(t, panel->genre, 6, 16, 6, 7);
    attach(t, panel->device, 6, 16, 7, 8);
    attach(t, panel->comments, 6, 16, 8, 9);
    panel->album_art = gtk_frame_new(nullptr);
    gtk_widget_set_size_request(panel->album_art, kArt, kArt);
    // The cover beside the rows from the track number down (the cell beside it was empty), at
    // the pane's left edge with a gap before the texts.
    GtkWidget *cover = gtk_alignment_new(0.0f, 0.0f, 0.0f, 0.0f);
    gtk_alignment_set_padding(GTK_ALIGNMENT(cover), 0, 0, 0, kArtGap);
    gtk_container_add(GTK_CONTAINER(cover), panel->album_art);
    // Columns 0 to 6 across rows 3 to 9 put the cover beside the track number row through the
    // comments row.
    attach(t, cover, 0, 6, 3, 9);
    GtkWidget *box = gtk_table_new(1, 1, FALSE);
    gtk_table_attach_defaults(GTK_TABLE(box), t, 0, 1, 0, 1);
    gtk_box_pack_start(GTK_BOX(panel), box, FALSE, FALSE, 0);
    // The children are shown first, then the box is hidden and marked no-show-all, so a show_all
    // on the panel leaves the pane hidden.
    gtk_widget_show_all(box);
    gtk_widget_hide(box);
    gtk_widget_set_no_show_all(box, TRUE);
    panel->infotable = t;
    panel->info_box = box;
    // The weak pointers reset info_box and infotable to null if the widgets are destroyed, which
    // keeps the later info_box check valid.
    g_object_add_weak_pointer(G_OBJECT(box), reinterpret_cast<gpointer *>(&panel->info_box));
    g_object_add_weak_pointer(G_OBJECT(t), reinterpret_cast<gpointer *>(&panel->infotable));
    panel->browseinfoscreencreated = true;
}

void lcd_show_browse_info_screen(GtkWidget *treeview, GtkWidget *infotable, u32, int origin) {
    LCDMainPanel *panel = lcd_main_panel_if_made();
    if (!panel) return;
    // Builds the pane lazily when it is shown before init was called.
    if (!panel->browseinfoscreencreated) lcd_browse_info_screen_init(panel);
    // The pane works on the browse panel's own list and table; the moves keep the list's order.
    (void)infotable;
    (void)origin;
    if (treeview) gtk_widget_grab_focus(treeview);
    refill();
    // no-show-all is cleared first; otherwise show_all would skip the box.
    if (panel->info_box) {
        gtk_widget_set_no_show_all(panel->info_box, FALSE);
        gtk_widget_show_all(panel->info_box);
    }
    // Registered as the button handler and also run now, so the labels and handlers match the
    // list's order at once.
    lcd_set_button_handler(installKeys);
    installKeys();
}

void lcd_fill_song_info_box(u32 song_id) {
    LCDMainPanel *panel = lcd_main_panel_if_made();
    // No panel, an unbuilt pane or song 0 leaves the pane unchanged.
    if (!panel || !panel->browseinfoscreencreated || song_id == 0) return;
    DbSongRec *song = db_get_ddb_song_rec(song_id);
    if (!song) return;
    // The drive record may be missing; the device line then shows its description alone.
    DbDevRec *dev = db_get_ldb_dev_rec(song->deviceID);
    lcd_cancel_rbox_move(0);
    const lcd_song_info_texts t = lcd_song_info_text(*song, dev ? dev->name : nullptr);
    if (verbose) {
        std::printf("Song Title : %s\n", orEmpty(song->title));
        std::printf("     Artist: %s\n", orEmpty(song->artist));
        std::printf("     Album : %s\n", orEmpty(song->album));
        std::printf("     Genre : %s\n", orEmpty(song->genre));
        std::printf("     BPM   : %s Type %d \n", t.bpm.c_str(), static_cast<int>(song->bpm_type));
    }
    setText(panel->title, t.title);
    setText(panel->artist, t.artist);
    setText(panel->album, t.album);
    setText(panel->genre, t.genre);
    // Only the tempo gets a colour of its own, taken from the record's tempo type.
    setText(panel->bpm, t.bpm, t.bpm_colour);
    setText(panel->track_number, t.track_number);
    setText(panel->year, t.year);
    setText(panel->bitrate, t.bitrate);
    setText(panel->playtime, t.playtime);
    setText(panel->device, t.device);
    setText(panel->comments, t.comments);
    setText(panel->file_type, t.file_type);
    // The cover is read before the song record is freed below.
    lcd_set_album_art_image(panel->album_art, song, kArt, kArt);
    if (dev) db_free_dev_rec(dev);
    db_free_song_rec(song);
}

void lcd_exit_song_info() {
    // Does nothing unless the pane is showing. A stale list is refreshed exactly once and the flag
    // is cleared.
    if (lcd_screen_state() != LCD_MENU_SONG_INFO) return;
    lcd_to_browse(0);
    if (!listStale) return;
    listStale = false;
    lcd_refresh_current_view();
}

void lcd_info_song_analysed() {
    // Ignored unless the pane shows. The pane rereads its song at once, and the list is refreshed
    // on leaving.
    if (lcd_screen_state() != LCD_MENU_SONG_INFO) return;
    listStale = true;
    refill();
}

void lcd_exit_song_info_go_to_browse() {
    // Switches to the browse state, hides the list the pane was opened from, and opens the song
    // views.
    lcd_switch_state(LCD_MENU_BROWSE);
    // The song views' list takes the place of the one the information was opened from.
    if (LCDMainPanel *panel = lcd_main_panel_if_made())
        if (panel->treeview_top) gtk_widget_hide(panel->treeview_top);
    lcd_browse_to_browse(0);
}

void lcd_info_preview_led(int value) {
    const bool showing = lcd_screen_state() == LCD_MENU_SONG_INFO && lcd_main_panel_if_made();
    // While a preview is active: value 1 keeps the light on, any other value turns it off, and
    // only 0 ends the preview. For example, value 2 leaves the preview active with its light off.
    if (previewActive) {
        if (showing) lcd_set_button_light(kPreview, value == 1);
        previewActive = value != 0;
    } else if (value == 1) {
        if (showing) lcd_set_button_light(kPreview, true);
        previewActive = true;
    }
    if (LCDMainPanel *panel = lcd_main_panel_if_made()) panel->song_preview_is_active = previewActive;
}

void lcd_info_preview_loaded() {
    // The preview becomes active even when the pane is not showing; only the light waits for the
    // pane.
    if (lcd_screen_state() == LCD_MENU_SONG_INFO) lcd_set_button_light(kPreview, true);
    previewActive = true;
    if (LCDMainPanel *panel = lcd_main_panel_if_made()) panel->song_preview_is_active = true;
}
