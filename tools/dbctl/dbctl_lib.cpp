// dbctl's library commands: records, cursors, browse pages, positions and settings read and
// written through the library itself, on the local database of DECKHOST_APP_DIR.
#include "dbctl.h"
#include "dbctl_parse.h"
#include "dbctl_popups.h"

#include "db/browse/db_browse.h"
#include "db/connect/db_connection.h"
#include "db/drives/db_cursors.h"
#include "db/drives/db_paths.h"
#include "db/records/db_records.h"
#include "db/records/db_settings.h"
#include "db/records/db_song_read.h"
#include "db/thread/db_deck_store.h"

#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The whole text must be a decimal s32. A leading "-" is accepted; "+", spaces and out-of-range
// values such as "2147483648" are refused.
bool parseS32(const char *text, s32 *value) {
    const char *end = text + std::strlen(text);
    const auto parsed = std::from_chars(text, end, *value);
    return parsed.ec == std::errc() && parsed.ptr == end && end != text;
}

// It always returns 1, so callers can return its result directly.
int badNumber(const char *text) {
    fprintf(stderr, "dbctl: not a number: %s\n", text);
    return 1;
}

// Every library command calls this before its first library call. dbctl_dump_order does not,
// because it reaches the database only through dbctl_sql.
void libraryReady() {
    db_connection_registry_init();
}

// The number of cells per row of a browse page, by order.
int pageColumns(u32 sort_type) {
    // The checks rely on the DB_SORT_ constants rising in the order tested. For example, orders up
    // to DURATION_DESC give 6 cells per row and ALBUM through COMMENTS_DESC give 4. Any order past
    // the named ones falls back to 6.
    if (sort_type <= DB_SORT_DURATION_DESC) return 6;
    if (sort_type <= DB_SORT_COMMENTS_DESC) return 4;
    if (sort_type <= DB_SORT_PLISTS_DEVICE_DESC) return 4;
    if (sort_type <= DB_SORT_PLISTS_DATE_DESC) return 5;
    if (sort_type <= DB_SORT_PLIST_SONGS_DESC) return 7;
    if (sort_type == DB_SORT_RBOX) return 7;
    return 6;
}

// The song orders written out once more, apart from the library's table, so that a page can be
// checked against an order nobody copied.
const char *independentOrder(u32 sort_type) {
    // Indexes 0..13 follow kOrders. A descending order reverses every key, songid included, so
    // songs with equal titles still come out in a fixed order. The first eight queries select six
    // columns and the last six select four, matching pageColumns.
    static const char *const orders[] = {
        "SELECT songid, title, artist, bpm_tapped, bpm_type, playtime FROM Songs ORDER BY title COLLATE EURO, artist "
        "COLLATE EURO, songid",
        "SELECT songid, title, artist, bpm_tapped, bpm_type, playtime FROM Songs ORDER BY title COLLATE EURO DESC, "
        "artist COLLATE EURO DESC, songid DESC",
        "SELECT songid, title, artist, bpm_tapped, bpm_type, playtime FROM Songs ORDER BY artist COLLATE EURO, title "
        "COLLATE EURO, songid",
        "SELECT songid, title, artist, bpm_tapped, bpm_type, playtime FROM Songs ORDER BY artist COLLATE EURO DESC, "
        "title COLLATE EURO DESC, songid DESC",
        "SELECT songid, title, artist, bpm_tapped, bpm_type, playtime FROM Songs ORDER BY bpm_tapped, title COLLATE "
        "EURO, songid",
        "SELECT songid, title, artist, bpm_tapped, bpm_type, playtime FROM Songs ORDER BY bpm_tapped DESC, title "
        "COLLATE EURO DESC, songid DESC",
        "SELECT songid, title, artist, bpm_tapped, bpm_type, playtime FROM Songs ORDER BY playtime, title COLLATE "
        "EURO, songid",
        "SELECT songid, title, artist, bpm_tapped, bpm_type, playtime FROM Songs ORDER BY playtime DESC, title COLLATE "
        "EURO DESC, songid DESC",
        "SELECT songid, title, artist, album FROM Songs ORDER BY album COLLATE EURO, track_num, title COLLATE EURO, "
        "songid",
        "SELECT songid, title, artist, album FROM Songs ORDER BY album COLLATE EURO DESC, track_num DESC, title "
        "COLLATE EURO DESC, songid DESC",
        "SELECT songid, title, artist, genre FROM Songs ORDER BY genre COLLATE EURO, title COLLATE EURO, songid",
        "SELECT songid, title, artist, genre FROM Songs ORDER BY genre COLLATE EURO DESC, title COLLATE EURO DESC, "
        "songid DESC",
        "SELECT songid, title, artist, comments FROM Songs ORDER BY comments COLLATE EURO, title COLLATE EURO, songid",
        "SELECT songid, title, artist, comments FROM Songs ORDER BY comments COLLATE EURO DESC, title COLLATE EURO "
        "DESC, songid DESC",
    };
    // 14 and above give nullptr, which dbctl_dump_order reports as out of range.
    return sort_type < std::size(orders) ? orders[sort_type] : nullptr;
}

} // namespace

int dbctl_song(const char *id_text) {
    u32 id = 0;
    if (!dbctl_parse_u32(id_text, &id)) return badNumber(id_text);
    libraryReady();
    // A null record means there is no song with this global id. The record is released with
    // db_free_song_rec once it has been printed.
    DbSongRec *song = db_get_ddb_song_rec(id);
    if (song == nullptr) {
        fprintf(stderr, "dbctl: no song %u\n", id);
        return 1;
    }
    printf("id=%u\ndrive=%u\npath=%s\ntitle=%s\nartist=%s\nalbum=%s\ngenre=%s\nformat=%s\ncomments=%s\n", song->songID,
           song->deviceID, song->filepath, song->title, song->artist, song->album, song->genre, song->format,
           song->comments);
    printf("bpm=%.2f\ntapped_bpm=%.2f\nbpm_type=%d\nplaytime=%u\ntrack=%u\nyear=%u\nbitrate=%u\nvolume=%u\n", song->bpm,
           song->tapped_bpm, song->bpm_type, song->playtime, song->trackNum, song->year, song->bitrate,
           song->volumeAdj);
    printf("analysed=%d\nsession=%d\nart_type=%d\nart=%s\n", song->is_analysed, song->is_session, song->art_type,
           song->artpath);
    db_free_song_rec(song);
    return 0;
}

int dbctl_analysis(const char *id_text) {
    u32 id = 0;
    if (!dbctl_parse_u32(id_text, &id)) return badNumber(id_text);
    libraryReady();
    DbAnalysisRec *rec = db_get_analysis_rec(id);
    if (rec == nullptr) {
        fprintf(stderr, "dbctl: no analysis of song %u\n", id);
        return 1;
    }
    printf("hash=%s\nsong=%u\ntype=%u\navg_bpm=%.2f\nplaytime=%u\nbitrate=%u\n", rec->hash, rec->song_id,
           rec->analysis_type, rec->avg_bpm, rec->playtime, rec->bitrate);
    printf("peak=%d\nradio_gain=%d\naudiophile_gain=%d\nref_gain=%d\n", rec->peak_amp, rec->radio_gain,
           rec->audiophile_gain, rec->ref_gain);
    printf("result=%s\nseek_table=%s\nwaveform=%s\n", rec->beatgrid_path, rec->jt_path, rec->wave_file_path);
    // Cursors are printed by index from 0 to DB_CURSOR_COUNT - 1, in the same "name=value" form as
    // the fields above.
    for (int i = 0; i < DB_CURSOR_COUNT; ++i) printf("cursor%d=%u\n", i, rec->cursors[i]);
    db_free_analysis_rec(rec);
    return 0;
}

// argc counts only the words after the command. With ID alone, every cursor is read, and a failing
// one prints "index=error code" while the loop goes on. With INDEX one cursor is read, and with
// VALUE it is stored; further words are ignored.
int dbctl_cursor(int argc, char **argv) {
    u32 id = 0, index = 0, value = 0;
    // With no arguments at all, the message shows an empty text as the bad number.
    if (argc < 1 || !dbctl_parse_u32(argv[0], &id)) return badNumber(argc < 1 ? "" : argv[0]);
    libraryReady();
    if (argc == 1) {
        int status = 0;
        for (u32 i = 0; i < DB_CURSOR_COUNT; ++i) {
            u32 cursor = 0;
            const dbRtnCode result = db_get_cursor(&cursor, i, id);
            if (result == DBRC_OK) {
                printf("%u=%u\n", i, cursor);
            } else {
                printf("%u=error %d\n", i, result);
                status = 1;
            }
        }
        return status;
    }
    if (!dbctl_parse_u32(argv[1], &index)) return badNumber(argv[1]);
    if (argc == 2) {
        const dbRtnCode result = db_get_cursor(&value, index, id);
        if (result != DBRC_OK) {
            fprintf(stderr, "dbctl: cursor %u of song %u: %d\n", index, id, result);
            return 1;
        }
        printf("%u\n", value);
        return 0;
    }
    if (!dbctl_parse_u32(argv[2], &value)) return badNumber(argv[2]);
    const dbRtnCode result = db_set_cursor(&value, index, id);
    if (result != DBRC_OK) {
        fprintf(stderr, "dbctl: cursor %u of song %u: %d\n", index, id, result);
        return 1;
    }
    return 0;
}

int dbctl_loop(int argc, char **argv) {
    u32 id = 0;
    if (argc < 1 || !dbctl_parse_u32(argv[0], &id)) return badNumber(argc < 1 ? "" : argv[0]);
    libraryReady();
    if (argc == 1) {
        // The buffer is zeroed, so any cursor that db_get_user_cursors leaves unset prints as 0.
        u32 cursors[8] = {};
        const dbRtnCode result = db_get_user_cursors(cursors, id);
        if (result != DBRC_OK) {
            fprintf(stderr, "dbctl: the loop of song %u: %d\n", id, result);
            return 1;
        }
        printf("%u %u %u\n", cursors[DB_CURSOR_LOOP_TYPE], cursors[DB_CURSOR_LOOP_START], cursors[DB_CURSOR_LOOP_END]);
        return 0;
    }
    u32 loop[3] = {};
    for (int i = 0; i < 3; ++i)
        if (!dbctl_parse_u32(argv[1 + i], &loop[i])) return badNumber(argv[1 + i]);
    // The three changes go to db_store_deck_cursors in one call, so the loop's type, start and end
    // are stored together.
    const DbCursorChange changes[3] = {
        {DB_CURSOR_LOOP_TYPE, loop[0]}, {DB_CURSOR_LOOP_START, loop[1]}, {DB_CURSOR_LOOP_END, loop[2]}};
    // popups lives until the function returns, across the store call. dbctl_tempo does the same.
    const Popups popups;
    const dbRtnCode result = db_store_deck_cursors(id, changes, 3, nullptr, true);
    if (result != DBRC_OK) {
        fprintf(stderr, "dbctl: the loop of song %u: %d\n", id, result);
        return 1;
    }
    return 0;
}

int dbctl_tempo(const char *id_text, const char *bpm_text, const char *type_text) {
    u32 id = 0, type = 0;
    if (!dbctl_parse_u32(id_text, &id)) return badNumber(id_text);
    if (!dbctl_parse_u32(type_text, &type)) return badNumber(type_text);
    char *end = nullptr;
    // strtof must reach the terminator, so "128.5" is accepted while "128bpm" and "" are refused.
    const float bpm = std::strtof(bpm_text, &end);
    if (end == bpm_text || *end != '\0') return badNumber(bpm_text);
    libraryReady();
    const Popups popups;
    const dbRtnCode result = db_store_deck_tempo(id, bpm, static_cast<bpmType>(type));
    if (result != DBRC_OK) {
        fprintf(stderr, "dbctl: the tempo of song %u: %d\n", id, result);
        return 1;
    }
    return 0;
}

int dbctl_bucket(const char *order_text, const char *limit_text, const char *offset_text) {
    u32 order = 0, limit = 0, offset = 0;
    if (!dbctl_parse_u32(order_text, &order)) return badNumber(order_text);
    if (!dbctl_parse_u32(limit_text, &limit)) return badNumber(limit_text);
    if (!dbctl_parse_u32(offset_text, &offset)) return badNumber(offset_text);
    libraryReady();
    u32 rows = 0;
    // db_get_song_bucket fills db_lcd_browse_page and sets rows to the number of rows it holds.
    if (db_get_song_bucket(order, limit, offset, &rows) != DBRC_OK) {
        fprintf(stderr, "dbctl: no page of order %u\n", order);
        return 1;
    }
    const int cols = pageColumns(order);
    // The page is a run of NUL-terminated cells, row after row. The number of cells per row comes
    // from pageColumns: order 8, for example, prints 4 cells a line.
    const char *at = db_lcd_browse_page;
    for (u32 r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            fputs(at, stdout);
            fputc(c + 1 < cols ? '|' : '\n', stdout);
            // This steps past the cell's NUL to the start of the next cell.
            at += std::strlen(at) + 1;
        }
    }
    return 0;
}

int dbctl_pos(const char *order_text, const char *id_text) {
    u32 order = 0, id = 0, pos = 0;
    if (!dbctl_parse_u32(order_text, &order)) return badNumber(order_text);
    if (!dbctl_parse_u32(id_text, &id)) return badNumber(id_text);
    libraryReady();
    const dbRtnCode result = db_get_songid_pos(order, id, &pos);
    // pos starts at 0 and is printed whatever the lookup returned. The exit status alone tells
    // whether the song was found.
    printf("%u\n", pos);
    return result == DBRC_OK ? 0 : 1;
}

int dbctl_dump_order(const char *order_text) {
    u32 order = 0;
    if (!dbctl_parse_u32(order_text, &order)) return badNumber(order_text);
    const char *query = independentOrder(order);
    if (query == nullptr) {
        fprintf(stderr, "dbctl: orders run 0..13\n");
        return 1;
    }
    // dbctl_sql opens the local database itself, so this query runs through no library code of its
    // own.
    return dbctl_sql(db_get_ldb_path().c_str(), (std::string(query) + ";").c_str());
}

int dbctl_setting(int argc, char **argv) {
    u32 code = 0;
    // "get" accepts extra words and ignores them.
    if (argc >= 2 && std::strcmp(argv[0], "get") == 0 && dbctl_parse_u32(argv[1], &code)) {
        libraryReady();
        printf("%u\n", db_get_setting(code));
        return 0;
    }
    s32 value = 0;
    // The code must fit db_save_setting's 16 bits: 65535 passes and 65536 is refused.
    if (argc == 3 && std::strcmp(argv[0], "set") == 0 && dbctl_parse_u32(argv[1], &code) && code <= 0xFFFF &&
        parseS32(argv[2], &value)) {
        libraryReady();
        const int result = db_save_setting(static_cast<u16>(code), value);
        fflush(stdout);
        // Success needs both the save and a read-back equal to the value's bit pattern. For
        // example, -1 is compared as 4294967295.
        return result == DBRC_OK && db_get_setting(code) == static_cast<u32>(value) ? 0 : 1;
    }
    fprintf(stderr, "usage: dbctl setting get CODE | dbctl setting set CODE VALUE\n");
    return 2;
}

int dbctl_djname(int argc, char **argv) {
    // The registry is set up before the arguments are checked, so a usage error also initializes
    // it.
    libraryReady();
    if (argc == 1 && std::strcmp(argv[0], "get") == 0) {
        char name[DB_DJ_NAME_SIZE];
        db_get_dj_name(name);
        printf("%s\n", name);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[0], "set") == 0) return db_set_dj_name(argv[1]) == DBRC_OK ? 0 : 1;
    fprintf(stderr, "usage: dbctl djname get | dbctl djname set NAME\n");
    return 2;
}
