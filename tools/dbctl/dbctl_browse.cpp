// dbctl's searches and jumps, run through the library on DECKHOST_APP_DIR/local.db.
#include "dbctl.h"

#include "db/connect/db_connection.h"
#include "db/browse/db_jump.h"
#include "db/browse/db_list.h"
#include "db/browse/db_search.h"
#include "sys/msg/msgvocab.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The song orders by name, ascending then descending.
constexpr const char *kOrders[] = {"TITLE",    "TITLE_DESC", "ARTIST",        "ARTIST_DESC",  "BPM",
                                   "BPM_DESC", "DURATION",   "DURATION_DESC", "ALBUM",        "ALBUM_DESC",
                                   "GENRE",    "GENRE_DESC", "COMMENTS",      "COMMENTS_DESC"};

// Names are tried before numbers, and a name's index in kOrders is its order number: "TITLE" gives
// 0 and "BPM_DESC" gives 5. Any other text must be a whole decimal number; the caller checks the
// range.
bool parseOrder(const char *text, u32 *order) {
    for (u32 i = 0; i < sizeof kOrders / sizeof kOrders[0]; ++i) {
        if (std::strcmp(text, kOrders[i]) == 0) {
            *order = i;
            return true;
        }
    }
    return dbctl_parse_u32(text, order);
}

// The first code point of UTF-8 text (0 for an empty text; a byte that starts no character is
// taken as itself).
u32 firstCodePoint(const char *text) {
    // Bytes are read as unsigned so that the comparisons with 0x80 and above hold whatever the
    // signedness of char.
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    if (p[0] < 0x80) return p[0];
    // The lead byte sets how many continuation bytes follow. For "é" (C3 A9): extra is 1, cp
    // starts as 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    int extra = p[0] >= 0xF0 ? 3 : p[0] >= 0xE0 ? 2 : p[0] >= 0xC0 ? 1 : 0;
    u32 cp = p[0] & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        // A byte that is not a continuation ends the decoding early, and the lead byte itself is
        // returned. This includes the terminating NUL of a cut-off sequence, so nothing past the
        // string is read.
        if ((p[i] & 0xC0) != 0x80) return p[0];
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // A stray continuation byte (0x80..0xBF) gets extra 0. It is returned whole rather than as its
    // masked low bits.
    return extra == 0 ? p[0] : cp;
}

} // namespace

// An unknown kind returns 2, the same status the usage errors of the other commands use.
int dbctl_search(const char *kind, const char *text) {
    db_connection_registry_init();
    DbList *list;
    if (std::strcmp(kind, "title") == 0) {
        list = db_get_search_title_sort(text);
    } else if (std::strcmp(kind, "bpm") == 0) {
        list = db_get_search_bpm_sort(text);
    } else if (std::strcmp(kind, "length") == 0) {
        list = db_get_search_duration_sort(text);
    } else if (std::strcmp(kind, "tag") == 0) {
        list = db_get_search_tag_sort(text);
    } else {
        std::fprintf(stderr, "dbctl: unknown search %s\n", kind);
        return 2;
    }
    // Rows and cells are counted from 1, as db_list_result takes them. A null list prints no rows
    // and the command still returns 0. A null cell prints as nothing.
    for (int r = 1; list != nullptr && r <= list->rows; ++r) {
        for (int c = 1; c <= list->cols; ++c) {
            const char *cell = db_list_result(list, r, c);
            std::printf("%s%s", c > 1 ? "|" : "", cell != nullptr ? cell : "");
        }
        std::printf("\n");
    }
    db_free_list(list);
    return 0;
}

// An empty CHAR gives code point 0. The result is printed as a signed number.
int dbctl_az(const char *character, const char *tempo_text, const char *order_text, const char *direction) {
    db_connection_registry_init();
    u32 tempo = 0;
    u32 order = 0;
    if (!dbctl_parse_u32(tempo_text, &tempo) || !parseOrder(order_text, &order) ||
        order > DB_SORT_COMMENTS_DESC) {
        std::fprintf(stderr, "dbctl: bad tempo or order\n");
        return 1;
    }
    const bool fwd = std::strcmp(direction, "fwd") == 0;
    if (!fwd && std::strcmp(direction, "back") != 0) {
        std::fprintf(stderr, "dbctl: direction is fwd or back\n");
        return 1;
    }
    // The last argument is true for the even orders, which are the ascending ones in kOrders.
    // TITLE (0) passes true and BPM_DESC (5) passes false.
    std::printf("%d\n", db_get_a_z_offset(firstCodePoint(character), static_cast<int>(tempo), order, fwd,
                                          order % 2 == 0));
    return 0;
}
