// The song information screen's texts and its buttons per list order, without a display.
#include "db/records/db_records.h"
#include "lcd/home/lcd_info_screen.h"
#include "sys/msg/msgvocab.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The record is zero-initialised: every field not set here, the artist pointer included, is 0 or
// null.
DbSongRec song(const char *title, float bpm, float tapped, int type) {
    DbSongRec s{};
    s.title = const_cast<char *>(title);
    s.bpm = bpm;
    s.tapped_bpm = tapped;
    s.bpm_type = static_cast<bpmType>(type);
    return s;
}

TEST(InfoTexts, LabelsOfASong) {
    // A tapped tempo of 9999 counts as none, so the stored 128.0 is shown.
    DbSongRec s = song("Ma Ch\xc3\xa9rie", 128.0f, 9999.0f, BPM_An);
    s.bitrate = 320000;
    s.year = 1999;
    // 205600 ms is 205.6 s; the expected "03:26" shows the 0.6 s is not simply dropped.
    s.playtime = 205600;
    const lcd_song_info_texts t = lcd_song_info_text(s, "Stick");
    EXPECT_EQ(t.title, "Title:\tMa Ch\xc3\xa9rie");
    EXPECT_EQ(t.artist, "Artist:\t") << "a null artist reads as empty";
    EXPECT_EQ(t.bpm, "BPM:\t\t128.0");
    EXPECT_STREQ(t.bpm_colour, "white");
    EXPECT_EQ(t.bitrate, "Bitrate:\t320 kbps");
    EXPECT_EQ(t.track_number, "Track #:\t");
    EXPECT_EQ(t.year, "Released:\t1999");
    EXPECT_EQ(t.playtime, "Time:\t03:26");
    EXPECT_EQ(t.device, "Device:\tStick");
    // A null device name leaves only the description and its tab.
    EXPECT_EQ(lcd_song_info_text(s, nullptr).device, "Device:\t");
}

// The text uses the tapped tempo unless it is 9999, and falls back to the stored one. With both at
// 9999 it reads "-N/A-". It is printed with one decimal, so 126.54 gives 126.5. The colour follows
// bpm_type alone: both -N/A- rows differ by type.
TEST(InfoTexts, TempoPrefersTheTappedOneAndColoursByOrigin) {
    struct Case {
        float bpm, tapped;
        int type;
        const char *text, *colour;
    };
    const Case cases[] = {
        {9999.0f, 9999.0f, BPM_NotAn_Tag, "BPM:\t\t-N/A-", "#ff6b6b"},
        {9999.0f, 9999.0f, BPM_An_Edit, "BPM:\t\t-N/A-", "#80a0ff"},
        {128.0f, 126.54f, BPM_An_Tap, "BPM:\t\t126.5", "#80a0ff"},
        {9999.0f, 90.0f, BPM_NotAn_Tap, "BPM:\t\t90.0", "#f080c0"},
        {174.0f, 9999.0f, BPM_Type_NotValid, "BPM:\t\t174.0", "white"},
    };
    for (const Case &c : cases) {
        const lcd_song_info_texts t = lcd_song_info_text(song("x", c.bpm, c.tapped, c.type), nullptr);
        EXPECT_EQ(t.bpm, c.text) << c.bpm << " " << c.tapped;
        EXPECT_STREQ(t.bpm_colour, c.colour) << c.type;
    }
}

// Joins the eight labels with a '|' after each, so a blank label still shows as " |".
std::string labels(const lcd_info_button_set &b) {
    std::string out;
    for (const char *l : b.labels) out += std::string(l) + "|";
    return out;
}

// Per list order the buttons differ. Title and artist orders name their letter direction, tempo
// orders step by 10, and other orders page. Sessions swap Search for Delete. Playlist songs blank
// the sort button and set the browse key to leave. The play queue list has its own layout with
// list commands.
TEST(InfoButtons, ByListOrder) {
    using C = lcd_icmd;
    struct Case {
        int view;
        const char *labels;
        C b1, b4;
        bool leaves, translated;
    };
    const Case cases[] = {
        {DB_SORT_TITLE, "Sort|<< A|Z >>|Load A|Search|Preview|ToPlaylst|Load B|", C::AzUp, C::Search, false, true},
        {DB_SORT_ARTIST_DESC, "Sort|<< Z|A >>|Load A|Search|Preview|ToPlaylst|Load B|", C::AzUp, C::Search, false,
         true},
        {DB_SORT_BPM, "Sort|<< +10|-10 >>|Load A|Search|Preview|ToPlaylst|Load B|", C::AzUp, C::Search, false, true},
        {DB_SORT_BPM_DESC, "Sort|<< +10|-10 >>|Load A|Search|Preview|ToPlaylst|Load B|", C::AzUp, C::Search, false,
         true},
        {DB_SORT_DURATION_DESC, "Sort|<<|>>|Load A|Search|Preview|ToPlaylst|Load B|", C::PgUp, C::Search, false, true},
        {DB_SORT_SESSIONS, "Sort|<<|>>|Load A|Delete|Preview|ToPlaylst|Load B|", C::PgUp, C::SessionDelete, false,
         true},
        {DB_SORT_PLIST_SONGS, " |<<|>>|Load A|Search|Preview|ToPlaylst|Load B|", C::PgUp, C::Search, true, true},
        {DB_SORT_RBOX, "Playlists| | |Load A|Delete|Preview| |Load B|", C::None, C::EntryDelete, true, true},
        {DB_SEARCH_BPM, "Sort|<<|>>|Load A|Search|Preview|ToPlaylst|Load B|", C::PgUp, C::Search, false, true},
    };
    for (const Case &c : cases) {
        const lcd_info_button_set b = lcd_info_buttons(c.view);
        EXPECT_EQ(labels(b), c.labels) << c.view;
        EXPECT_EQ(b.buttons[1], c.b1) << c.view;
        EXPECT_EQ(b.buttons[4], c.b4) << c.view;
        EXPECT_EQ(b.browse_key_leaves, c.leaves) << c.view;
        EXPECT_EQ(b.translated, c.translated) << c.view;
    }
    // Spot checks of buttons the table does not cover: the play queue's Load A loads the list, and
    // button 7 on search results adds to a list.
    EXPECT_EQ(lcd_info_buttons(DB_SORT_RBOX).buttons[3], C::ListLoad);
    EXPECT_EQ(lcd_info_buttons(DB_SORT_TITLE).buttons[7], C::LoadB);
    EXPECT_EQ(lcd_info_buttons(DB_SEARCH_TITLE).buttons[6], C::ListAdd);
}

} // namespace
