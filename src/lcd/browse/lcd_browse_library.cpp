/*
 * Supplies the browse window's data from the library. count answers per view family. fetch loads
 * one page of a song or playlist-songs view into the library's browse page, and fetch_whole loads
 * a whole search result there. Both return the row count, or -1 when the browse page is missing or
 * the library call fails.
 */
#include "lcd/browse/lcd_browse_library.h"

#include "db/browse/db_browse.h"
#include "db/drives/db_lookup.h"
#include "db/browse/db_search.h"
#include "sys/msg/msgvocab.h"

#include <charconv>

namespace {

// The playlist's text must be a whole decimal u32; anything else, such as "" or "12a", gives 0.
u32 playlistId(const std::string &text) {
    u32 id = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    return ec == std::errc() && end == text.data() + text.size() ? id : 0;
}

class LibrarySource : public lcd_browse_source {
  public:
    // A view outside every family listed here counts 0.
    u32 count(int view, const std::string &plist) override {
        if (view == DB_SORT_SESSIONS || view == DB_SORT_SESSIONS_DESC) return db_get_session_count();
        if (view >= DB_SORT_TITLE && view <= DB_SORT_COMMENTS_DESC) return db_get_song_count();
        if (view >= DB_SORT_PLISTS_NAME && view <= DB_SORT_PLISTS_DATE_DESC) return db_get_plist_count();
        if (view == DB_SORT_PLIST_SONGS || view == DB_SORT_PLIST_SONGS_DESC)
            return db_get_plist_songs_count(playlistId(plist));
        if (view == DB_SORT_RBOX) return db_get_rbox_count();
        return 0;
    }

    s64 fetch(int view, u32 limit, u32 first, const std::string &plist) override {
        if (db_lcd_browse_page == nullptr) return -1;
        u32 rows = 0;
        const dbRtnCode rc =
            view == DB_SORT_PLIST_SONGS || view == DB_SORT_PLIST_SONGS_DESC
                ? db_get_plist_songs_bucket(static_cast<u32>(view), limit, first, plist.c_str(), &rows)
                : db_get_song_bucket(static_cast<u32>(view), limit, first, &rows);
        return rc == DBRC_OK ? static_cast<s64>(rows) : -1;
    }

    s64 fetch_whole(int view, const std::string &text) override {
        if (db_lcd_browse_page == nullptr) return -1;
        u32 rows = 0;
        // An empty search text is passed as null, not as an empty string.
        const dbRtnCode rc =
            db_get_search_bucket(static_cast<u32>(view), &rows, text.empty() ? nullptr : text.c_str());
        return rc == DBRC_OK ? static_cast<s64>(rows) : -1;
    }

    bool song_position(int view, u32 song_id, u32 *pos) override {
        return db_get_songid_pos(static_cast<u32>(view), song_id, pos) == DBRC_OK;
    }
};

} // namespace

lcd_browse_source &lcd_browse_library() {
    // Built on first use and shared by the whole process.
    static LibrarySource source;
    return source;
}
