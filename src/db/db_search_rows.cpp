// The searches by title, tempo and play time without offsets() and without SQLite's sort.
//
// offsets() tokenises every column of every matched row again to find what the index already
// says (which columns matched), and ORDER BY makes SQLite's sorter call EURO for every
// comparison. Here the index gives each match's docid and matched columns (matchinfo 'b': a bit
// per column and phrase), one join reads the content rows as they lie, and the matches are sorted
// here with each title's EURO key looked up once. The rows are the SQL form's, in its order:
// values compare as SQLite compares them, and equal sort keys keep the index's docid order, in
// which SQLite's sort (stable for rows that compare equal) leaves them.
#include "db/db_search_rows.h"

#include "db/db_connection.h"
#include "db/db_handles.h"
#include "db/db_paths.h"
#include "db/db_query.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <unordered_map>

namespace {

// The columns read, by result column: SongSearch's content rows (FTS3 names them "c<index><name>").
constexpr const char kQuery[] =
    "SELECT s.docid, matchinfo(s.SongSearch, 'b'), c.c0songid, c.c1title, c.c2artist, c.c3album, c.c5genre, "
    "c.c6bpm_tapped, c.c7playtime, c.c8comments, c.c9bpm_type FROM SongSearch AS s CROSS JOIN "
    "SongSearch_content "
    "AS c ON c.docid = s.docid WHERE s.SongSearch MATCH ?1;";
constexpr int kDocid = 0, kMatchinfo = 1;
// SongSearch column of each result column from 2 on.
constexpr int kColumnOf[] = {0, 1, 2, 3, 5, 6, 7, 8, 9};
constexpr int kSongId = 0, kTitle = 1, kBpmTapped = 6, kPlaytime = 7, kBpmType = 9;
// The columns a result row may show: title, artist, album, genre, bpm_tapped, playtime, comments.
constexpr u32 kShown = 0b1'1110'1110;
// Always read: the cells of every row and the sort keys.
constexpr u32 kAlways =
    (1u << kSongId) | (1u << kTitle) | (1u << kBpmTapped) | (1u << kPlaytime) | (1u << kBpmType);

// A value as a result cell and a sort key: where its bytes lie in the text store (its text as
// sqlite3_column_text gives it), its type and its number.
struct Value {
    u32 offset = 0;
    u32 size = 0;
    int type = SQLITE_NULL;
    s64 i = 0;
    double r = 0;
};

struct Match {
    s64 docid;
    u32 columns; // matched columns
    std::array<Value, DB_SEARCH_COLUMNS> values;
    DbEuroText title; // for a text title
};

// The values' bytes, one after another.
class TextStore {
  public:
    Value add(int type, const void *bytes, std::size_t size) {
        Value v;
        v.type = type;
        v.offset = static_cast<u32>(bytes_.size());
        v.size = static_cast<u32>(size);
        bytes_.append(static_cast<const char *>(bytes), size);
        return v;
    }
    std::string_view view(const Value &v) const { return {bytes_.data() + v.offset, v.size}; }
    // The cell of v: its text up to its first zero byte, null for NULL.
    DbSearchCell cell(const Value &v) const {
        if (v.type == SQLITE_NULL) return {};
        const char *text = bytes_.data() + v.offset;
        return {text, strnlen(text, v.size)};
    }

  private:
    std::string bytes_;
};

// Reads the statement's values into a store. A library's tempos repeat, and SQLite's text of a
// real number takes it a while, so each number's text is made once.
class ValueReader {
  public:
    explicit ValueReader(TextStore &store) : store_(store) {}

    // Needs: the statement is used by this thread alone (its values are read without its
    // connection's lock, as one sqlite3_column_value each).
    Value read(sqlite3_stmt *stmt, int col) {
        sqlite3_value *value = sqlite3_column_value(stmt, col);
        const int type = sqlite3_value_type(value);
        switch (type) {
        case SQLITE_INTEGER: {
            // SQLite's text of an integer is its plain decimal form.
            const s64 i = sqlite3_value_int64(value);
            char text[24];
            const auto end = std::to_chars(text, text + sizeof text, i).ptr;
            Value v = store_.add(type, text, static_cast<std::size_t>(end - text));
            v.i = i;
            return v;
        }
        case SQLITE_FLOAT: {
            const double r = sqlite3_value_double(value);
            const auto [at, added] = reals_.try_emplace(std::bit_cast<u64>(r));
            if (added) {
                const unsigned char *text = sqlite3_value_text(value);
                at->second = store_.add(type, text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
                at->second.r = r;
            }
            return at->second;
        }
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            // A blob is a text here: in the SQL form, offsets() reads every column of the row as
            // text first, which leaves SQLite holding a blob as a text of the same bytes, and so
            // the ORDER BY sorts it (by EURO for the title).
            const unsigned char *text = sqlite3_value_text(value);
            return store_.add(SQLITE_TEXT, text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
        }
        default:
            return {};
        }
    }

  private:
    TextStore &store_;
    std::unordered_map<u64, Value> reals_;
};

// The matched columns of a row: matchinfo 'b' holds, per phrase, one 32-bit word of column bits.
u32 matchedColumns(sqlite3_stmt *stmt) {
    sqlite3_value *value = sqlite3_column_value(stmt, kMatchinfo);
    const auto *words = static_cast<const unsigned char *>(sqlite3_value_blob(value));
    const int size = sqlite3_value_bytes(value);
    u32 columns = 0;
    for (int at = 0; words != nullptr && at + 4 <= size; at += 4) {
        u32 word;
        std::memcpy(&word, words + at, sizeof word);
        columns |= word;
    }
    return columns & ((1u << DB_SEARCH_COLUMNS) - 1);
}

// The storage class order of SQLite's comparison: NULL, numbers, texts (blobs, which come after
// texts, are read as texts).
int classOf(int type) {
    switch (type) {
    case SQLITE_NULL:
        return 0;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        return 1;
    default:
        return 2;
    }
}

int sign(auto a, auto b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// An integer against a real as SQLite compares them on this platform (through long double).
int compareIntReal(s64 i, double r) {
    return sign(static_cast<long double>(i), static_cast<long double>(r));
}

int compareBytes(std::string_view a, std::string_view b) {
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    return c != 0 ? c : sign(a.size(), b.size());
}

// Compares two values as SQLite's sort does: by storage class, numbers by value, texts by EURO
// when ta and tb hold their keys or else bytewise (BINARY).
int compareValues(const Value &a, const Value &b, const TextStore &store, DbEuroSorter &euro,
                  const DbEuroText *ta, const DbEuroText *tb) {
    const int ca = classOf(a.type), cb = classOf(b.type);
    if (ca != cb) return ca < cb ? -1 : 1;
    switch (ca) {
    case 0:
        return 0;
    case 1:
        if (a.type == SQLITE_INTEGER && b.type == SQLITE_INTEGER) return sign(a.i, b.i);
        if (a.type == SQLITE_FLOAT && b.type == SQLITE_FLOAT) return sign(a.r, b.r);
        return a.type == SQLITE_INTEGER ? compareIntReal(a.i, b.r) : -compareIntReal(b.i, a.r);
    default:
        if (ta != nullptr) return euro.compare(*ta, *tb);
        return compareBytes(store.view(a), store.view(b));
    }
}

// Each match's title as a rank: equal titles share one, and the ranks follow the titles' order.
// Each distinct text is placed once, among the distinct texts, rather than each match among the
// matches: a library repeats titles.
std::vector<u32> titleRanks(const std::vector<Match> &matches, const TextStore &store, DbEuroSorter &euro) {
    std::vector<u32> distinctOf(matches.size());
    std::vector<u32> distinct; // a match holding each distinct title
    std::unordered_map<const DbEuroKeyEntry *, u32> textIndex;
    textIndex.reserve(matches.size());
    for (u32 i = 0; i < matches.size(); ++i) {
        const Match &m = matches[i];
        // Titles that are not texts are rare enough to be placed one by one.
        if (m.title.entry != nullptr) {
            const auto [at, added] = textIndex.try_emplace(m.title.entry, static_cast<u32>(distinct.size()));
            if (added) distinct.push_back(i);
            distinctOf[i] = at->second;
        } else {
            distinctOf[i] = static_cast<u32>(distinct.size());
            distinct.push_back(i);
        }
    }
    const auto compare = [&](u32 a, u32 b) {
        const Match &ma = matches[a], &mb = matches[b];
        if (ma.title.plain && mb.title.plain && ma.title.head != mb.title.head)
            return ma.title.head < mb.title.head ? -1 : 1;
        return compareValues(ma.values[kTitle], mb.values[kTitle], store, euro, &ma.title, &mb.title);
    };
    std::vector<u32> order = distinct;
    std::sort(order.begin(), order.end(), [&](u32 a, u32 b) { return compare(a, b) < 0; });
    std::vector<u32> rankOfMatch(matches.size());
    u32 rank = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k > 0 && compare(order[k - 1], order[k]) != 0) ++rank;
        rankOfMatch[order[k]] = rank;
    }
    std::vector<u32> ranks(matches.size());
    for (u32 i = 0; i < matches.size(); ++i) ranks[i] = rankOfMatch[distinct[distinctOf[i]]];
    return ranks;
}

// What a match is sorted by: its title's rank, the other column of the order (the tempo or the
// play time) and its docid.
struct SortKey {
    u32 title;
    u32 match;
    Value other;
    s64 docid;
};

// The matches in the order's sequence, as indexes.
std::vector<u32> sortMatches(const std::vector<Match> &matches, DbSearchOrder order, const TextStore &store,
                             DbEuroSorter &euro) {
    const std::vector<u32> ranks = titleRanks(matches, store, euro);
    const int otherColumn = order == DbSearchOrder::playtime ? kPlaytime : kBpmTapped;
    std::vector<SortKey> keys(matches.size());
    for (u32 i = 0; i < matches.size(); ++i)
        keys[i] = {ranks[i], i, matches[i].values[otherColumn], matches[i].docid};
    const bool titleFirst = order == DbSearchOrder::title;
    std::sort(keys.begin(), keys.end(), [&](const SortKey &a, const SortKey &b) {
        int c = titleFirst ? sign(a.title, b.title)
                           : compareValues(a.other, b.other, store, euro, nullptr, nullptr);
        if (c == 0)
            c = titleFirst ? compareValues(a.other, b.other, store, euro, nullptr, nullptr)
                           : sign(a.title, b.title);
        return c != 0 ? c < 0 : a.docid < b.docid;
    });
    std::vector<u32> sorted(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) sorted[k] = keys[k].match;
    return sorted;
}

// Reads every match of the statement. Returns: the step's last result.
int readMatches(sqlite3_stmt *stmt, std::vector<Match> &matches, TextStore &store) {
    ValueReader reader(store);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        Match m{};
        m.docid = sqlite3_column_int64(stmt, kDocid);
        m.columns = matchedColumns(stmt);
        const u32 wanted = kAlways | (m.columns & kShown);
        for (int col = 2; col < 2 + static_cast<int>(std::size(kColumnOf)); ++col) {
            const int column = kColumnOf[col - 2];
            if ((wanted >> column) & 1u) m.values[column] = reader.read(stmt, col);
        }
        matches.push_back(m);
    }
    return rc;
}

} // namespace

bool db_search_rows(const std::string &match, DbSearchOrder order, DbSearchSink &sink) {
    sqlite3 *con = nullptr;
    const std::string ldb = db_get_ldb_path();
    if (db_open_connection(ldb.c_str(), &con) != DBRC_OK) return false;
    std::vector<Match> matches;
    TextStore store;
    sqlite3_stmt *raw = nullptr;
    int rc = db_wrap_sqlite3_prepare_v2(con, kQuery, -1, &raw, nullptr);
    {
        const DbStmt stmt(raw);
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_text(raw, 1, match.data(), static_cast<int>(match.size()), SQLITE_STATIC);
        if (rc == SQLITE_OK) rc = readMatches(raw, matches, store);
        if (rc != SQLITE_OK && rc != SQLITE_DONE) db_interpret_sqlite_rc(rc, con, kQuery, nullptr);
    }
    db_close_connection(con);
    if (rc != SQLITE_DONE) return false;

    // The title keys, once the store holds every text where it stays.
    DbEuroSorter euro;
    for (Match &m : matches)
        if (m.values[kTitle].type == SQLITE_TEXT) m.title = euro.of(store.view(m.values[kTitle]));
    for (const u32 index : sortMatches(matches, order, store, euro)) {
        const Match &m = matches[index];
        DbSearchSong song;
        std::array<u8, DB_SEARCH_COLUMNS> parsed{};
        std::size_t kept = 0;
        for (u32 bits = m.columns & kShown; bits != 0; bits &= bits - 1)
            parsed[kept++] = static_cast<u8>(std::countr_zero(bits));
        const u32 wanted = kAlways | (m.columns & kShown);
        for (int column = 0; column < DB_SEARCH_COLUMNS; ++column)
            if ((wanted >> column) & 1u) song.cells[column] = store.cell(m.values[column]);
        if (!db_process_search_results(std::span(parsed.data(), kept), sink, song)) break;
    }
    return true;
}
