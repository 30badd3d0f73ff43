// The searches by title, tempo and play time without offsets() and without SQLite's sort.
//
// offsets() tokenises every column of every matched row again to find what the index already
// says (which columns matched), and ORDER BY makes SQLite's sorter call EURO for every
// comparison. Here the index gives each match's docid and matched columns (matchinfo 'b': a bit
// per column and phrase), one join reads the content rows as they lie, and the matches are sorted
// here, each distinct title placed once by its EURO key. The rows are the SQL form's, in its
// order: values compare as SQLite compares them, and equal sort keys keep the index's docid
// order, in which SQLite's sort (stable for rows that compare equal) leaves them.
#include "db/browse/db_search_rows.h"

#include "db/connect/db_connection.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"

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
    "SongSearch_content AS c ON c.docid = s.docid WHERE s.SongSearch MATCH ?1;";
constexpr int kDocid = 0, kMatchinfo = 1;
// SongSearch column of each result column from 2 on.
constexpr int kColumnOf[] = {0, 1, 2, 3, 5, 6, 7, 8, 9};
constexpr int kSongId = 0, kTitle = 1, kBpmTapped = 6, kPlaytime = 7, kBpmType = 9;
// The columns a result row may show: title, artist, album, genre, bpm_tapped, playtime, comments.
constexpr u32 kShown = 0b1'1110'1110;
// Always read: the cells of every row and the sort keys.
constexpr u32 kAlways =
    (1u << kSongId) | (1u << kTitle) | (1u << kBpmTapped) | (1u << kPlaytime) | (1u << kBpmType);

// Where a value's bytes lie in the text store: its text as sqlite3_column_text gives it.
struct Span {
    u32 offset = 0;
    u32 size = 0;
};

// A value as the sort compares it: its type (a blob reads as a text, see ValueReader) and its
// number; a text's bytes are its Span.
struct Sortable {
    int type = SQLITE_NULL;
    union {
        s64 i;
        double r = 0;
    };
};

struct Match {
    s64 docid;
    u32 columns; // matched columns
    u32 nulls;   // columns read as NULL
    std::array<Span, DB_SEARCH_COLUMNS> spans;
    Sortable title, bpm, playtime;
};

// The values' bytes, one after another, at offsets that fit 32 bits: a search whose values
// pass 4 GiB is refused (full) rather than cut.
class TextStore {
  public:
    void clear() {
        bytes_.clear();
        full_ = false;
    }
    Span add(const void *bytes, std::size_t size) {
        if (bytes == nullptr || size > kMax - bytes_.size()) {
            full_ = full_ || size > 0;
            return {};
        }
        const Span s{static_cast<u32>(bytes_.size()), static_cast<u32>(size)};
        bytes_.append(static_cast<const char *>(bytes), size);
        return s;
    }
    bool full() const { return full_; }
    std::string_view view(Span s) const { return {bytes_.data() + s.offset, s.size}; }
    // A value's cell: its text up to its first zero byte.
    DbSearchCell cell(Span s) const {
        const char *text = bytes_.data() + s.offset;
        return {text, strnlen(text, s.size)};
    }
    std::size_t capacity() const { return bytes_.capacity(); }
    void release() { std::string().swap(bytes_); }

  private:
    static constexpr std::size_t kMax = 0xFFFFFFFFu;
    std::string bytes_;
    bool full_ = false;
};

// What a search works in, kept by thread from one search to the next: a search of a large
// library reads megabytes, and memory taken afresh each time is memory the kernel zeroes and
// maps each time. Released when a search needed far more than usual.
struct Scratch {
    std::vector<Match> matches;
    TextStore store;

    static Scratch &ofThread() {
        thread_local Scratch scratch;
        return scratch;
    }
    void clear() {
        matches.clear();
        store.clear();
    }
    void trim() {
        if (matches.capacity() > kKeptMatches) std::vector<Match>().swap(matches);
        if (store.capacity() > kKeptBytes) store.release();
    }
    // A search of a page's worth of songs (DB_SEARCH_MAX_ROWS) stays within these.
    static constexpr std::size_t kKeptMatches = 50'000;
    static constexpr std::size_t kKeptBytes = 8u << 20;
};

// SQLite's texts of the real numbers met lately, by the numbers' bits: SQLite takes a while to
// write one, and a library's tempos repeat, within a search and from one to the next. Kept by
// thread, as the EURO keys are, and dropped all at once when they pass their bound.
class RealTexts {
  public:
    struct Text {
        u8 size;
        std::array<char, 31> bytes; // "%!.15g" writes at most 23
    };

    static RealTexts &ofThread() {
        thread_local RealTexts texts;
        return texts;
    }

    // Returns: the text of value (the real r), SQLite's own.
    const Text &of(sqlite3_value *value, double r) {
        const auto found = texts_.find(std::bit_cast<u64>(r));
        if (found != texts_.end()) return found->second;
        if (texts_.size() >= kMax) texts_.clear();
        Text text{};
        const auto *bytes = sqlite3_value_text(value);
        const int size = sqlite3_value_bytes(value);
        text.size = static_cast<u8>(std::clamp(size, 0, static_cast<int>(text.bytes.size())));
        if (bytes != nullptr) std::memcpy(text.bytes.data(), bytes, text.size);
        return texts_.emplace(std::bit_cast<u64>(r), text).first->second;
    }

  private:
    static constexpr std::size_t kMax = 1u << 14;
    std::unordered_map<u64, Text> texts_;
};

// Reads the statement's values into a store.
class ValueReader {
  public:
    explicit ValueReader(TextStore &store) : store_(store) {}

    // Reads column col into *span and, when sort is given, its sortable form. Returns: false for
    // NULL. Needs: the statement is used by this thread alone (its values are read without its
    // connection's lock, as one sqlite3_column_value each).
    bool read(sqlite3_stmt *stmt, int col, Span *span, Sortable *sort) {
        sqlite3_value *value = sqlite3_column_value(stmt, col);
        const int type = sqlite3_value_type(value);
        Sortable v;
        switch (type) {
        case SQLITE_INTEGER: {
            // SQLite's text of an integer is its plain decimal form.
            v.i = sqlite3_value_int64(value);
            char text[24];
            const auto end = std::to_chars(text, text + sizeof text, v.i).ptr;
            *span = store_.add(text, static_cast<std::size_t>(end - text));
            break;
        }
        case SQLITE_FLOAT: {
            v.r = sqlite3_value_double(value);
            const RealTexts::Text &text = reals_.of(value, v.r);
            *span = store_.add(text.bytes.data(), text.size);
            break;
        }
        case SQLITE_TEXT:
        case SQLITE_BLOB:
            // A blob is a text here: in the SQL form, offsets() reads every column of the row as
            // text first, which leaves SQLite holding a blob as a text of the same bytes, and so
            // the ORDER BY sorts it (by EURO for the title).
            *span =
                store_.add(sqlite3_value_text(value), static_cast<std::size_t>(sqlite3_value_bytes(value)));
            break;
        default:
            return false;
        }
        v.type = type == SQLITE_BLOB ? SQLITE_TEXT : type;
        if (sort != nullptr) *sort = v;
        return true;
    }

  private:
    TextStore &store_;
    RealTexts &reals_ = RealTexts::ofThread();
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

// Reads every match of the statement. Returns: the step's last result, or SQLITE_TOOBIG when the
// values do not fit the store.
int readMatches(sqlite3_stmt *stmt, std::vector<Match> &matches, TextStore &store) {
    ValueReader reader(store);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        Match &m = matches.emplace_back();
        m.docid = sqlite3_column_int64(stmt, kDocid);
        m.columns = matchedColumns(stmt);
        m.nulls = 0;
        const u32 wanted = kAlways | (m.columns & kShown);
        for (int col = 2; col < 2 + static_cast<int>(std::size(kColumnOf)); ++col) {
            const int column = kColumnOf[col - 2];
            if (((wanted >> column) & 1u) == 0) continue;
            Sortable *sort = column == kTitle       ? &m.title
                             : column == kBpmTapped ? &m.bpm
                             : column == kPlaytime  ? &m.playtime
                                                    : nullptr;
            if (!reader.read(stmt, col, &m.spans[column], sort)) m.nulls |= 1u << column;
        }
        if (store.full()) return SQLITE_TOOBIG;
    }
    return rc;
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

// Compares two values as SQLite's sort does: by storage class, numbers by value, texts
// bytewise (BINARY) from their spans, or by the compare given for texts.
template <typename CompareTexts>
int compareSortables(const Sortable &a, const Sortable &b, CompareTexts texts) {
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
        return texts();
    }
}

int compareBytes(std::string_view a, std::string_view b) {
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    return c != 0 ? (c < 0 ? -1 : 1) : sign(a.size(), b.size());
}

// A match's title as the first pass of the title order places it: its class (a value that is
// not a text; a plain text; an invalid or unknown text), its key's head and its key entry.
// Titles of one class whose heads differ are in the order of (class, head) alone.
struct TitlePlace {
    u64 head0;
    u64 head1;
    const DbEuroKeyEntry *entry; // null for a value that is not a text
    u32 match;
    u32 group; // 0: not a text, 1: plain text, 2: invalid or unknown text
};

bool placeBefore(const TitlePlace &a, const TitlePlace &b) {
    if (a.group != b.group) return a.group < b.group;
    if (a.head0 != b.head0) return a.head0 < b.head0;
    if (a.head1 != b.head1) return a.head1 < b.head1;
    return std::less<const DbEuroKeyEntry *>()(a.entry, b.entry);
}

bool samePlace(const TitlePlace &a, const TitlePlace &b) {
    return a.group == b.group && a.head0 == b.head0 && a.head1 == b.head1;
}

// What the ranking works in, kept by thread with the matches (see Scratch).
struct RankScratch {
    std::vector<TitlePlace> places;
    std::vector<DbEuroText> texts;   // by match
    std::vector<std::pair<u32, u32>> groups; // [begin, end) of places holding one text
    std::vector<u32> title;          // the matches of one title
    std::vector<u32> ranks;          // by match

    static RankScratch &ofThread() {
        thread_local RankScratch scratch;
        return scratch;
    }
    void trim() {
        if (places.capacity() > Scratch::kKeptMatches) *this = RankScratch();
    }
};

// Walks the matches' titles in the order: calls each(titleMatches) with the matches of each
// title in turn (equal titles are one), until it returns false. The matches are first sorted
// by integers alone (the class of their title and the first 16 bytes of its EURO key), which
// orders all but the titles whose heads tie; only those are compared in full, each distinct
// text once, and only when the walk reaches them.
template <typename Each>
void walkTitles(const std::vector<Match> &matches, const TextStore &store, RankScratch &rs, Each each) {
    DbEuroSorter euro;
    rs.places.clear();
    rs.texts.assign(matches.size(), DbEuroText{});
    for (u32 i = 0; i < matches.size(); ++i) {
        const Match &m = matches[i];
        if (m.title.type != SQLITE_TEXT) {
            rs.places.push_back({0, 0, nullptr, i, 0});
            continue;
        }
        const DbEuroText text = euro.of(store.view(m.spans[kTitle]));
        rs.texts[i] = text;
        if (text.plain)
            rs.places.push_back({text.head[0], text.head[1], text.entry, i, 1});
        else
            rs.places.push_back({0, 0, text.entry, i, 2});
    }
    std::sort(rs.places.begin(), rs.places.end(), placeBefore);
    const auto compare = [&](const TitlePlace &a, const TitlePlace &b) {
        return compareSortables(matches[a.match].title, matches[b.match].title,
                                [&] { return euro.compare(rs.texts[a.match], rs.texts[b.match]); });
    };
    for (std::size_t begin = 0; begin < rs.places.size();) {
        std::size_t end = begin + 1;
        while (end < rs.places.size() && samePlace(rs.places[begin], rs.places[end])) ++end;
        // The texts of this run: places of one key entry are one text (values that are not
        // texts are each their own).
        rs.groups.clear();
        for (std::size_t k = begin; k < end;) {
            std::size_t next = k + 1;
            if (rs.places[k].entry != nullptr)
                while (next < end && rs.places[next].entry == rs.places[k].entry) ++next;
            rs.groups.emplace_back(static_cast<u32>(k), static_cast<u32>(next));
            k = next;
        }
        if (rs.groups.size() > 1)
            std::sort(rs.groups.begin(), rs.groups.end(), [&](const auto &a, const auto &b) {
                return compare(rs.places[a.first], rs.places[b.first]) < 0;
            });
        // Texts that compare equal are one title.
        for (std::size_t g = 0; g < rs.groups.size();) {
            std::size_t h = g + 1;
            while (h < rs.groups.size() && compare(rs.places[rs.groups[g].first], rs.places[rs.groups[h].first]) == 0)
                ++h;
            rs.title.clear();
            for (std::size_t k = g; k < h; ++k)
                for (u32 p = rs.groups[k].first; p < rs.groups[k].second; ++p) rs.title.push_back(rs.places[p].match);
            if (!each(std::span<u32>(rs.title))) return;
            g = h;
        }
        begin = end;
    }
}

// Adds the rows of one match to sink. Returns: false once the sink takes no more.
bool addRows(const Match &m, const TextStore &store, DbSearchSink &sink) {
    DbSearchSong song;
    std::array<u8, DB_SEARCH_COLUMNS> parsed{};
    std::size_t kept = 0;
    for (u32 bits = m.columns & kShown; bits != 0; bits &= bits - 1)
        parsed[kept++] = static_cast<u8>(std::countr_zero(bits));
    const u32 present = (kAlways | (m.columns & kShown)) & ~m.nulls;
    for (u32 bits = present; bits != 0; bits &= bits - 1) {
        const int column = std::countr_zero(bits);
        song.cells[column] = store.cell(m.spans[column]);
    }
    return db_process_search_results(std::span(parsed.data(), kept), sink, song);
}

// The other column of the order (the tempo or the play time) of two matches, as the ORDER BY
// compares it.
int compareOther(const std::vector<Match> &matches, u32 a, u32 b, bool playtime, const TextStore &store) {
    const int column = playtime ? kPlaytime : kBpmTapped;
    const Match &ma = matches[a], &mb = matches[b];
    return compareSortables(playtime ? ma.playtime : ma.bpm, playtime ? mb.playtime : mb.bpm, [&] {
        return compareBytes(store.view(ma.spans[column]), store.view(mb.spans[column]));
    });
}

// Adds the rows of the matches in the title order to sink: title by title, the matches of a
// title by tempo and docid, until the sink is full, so that a search matching most of the
// library orders no more than the rows it shows.
void addRowsByTitle(const std::vector<Match> &matches, const TextStore &store, RankScratch &rs,
                    DbSearchSink &sink) {
    walkTitles(matches, store, rs, [&](std::span<u32> title) {
        std::sort(title.begin(), title.end(), [&](u32 a, u32 b) {
            const int c = compareOther(matches, a, b, false, store);
            return c != 0 ? c < 0 : matches[a].docid < matches[b].docid;
        });
        for (const u32 index : title)
            if (!addRows(matches[index], store, sink)) return false;
        return true;
    });
}

// Adds the rows of the matches in the order's sequence to sink: by the other column first, the
// title's rank next, ties in docid order.
void addRowsSorted(const std::vector<Match> &matches, DbSearchOrder order, const TextStore &store,
                   RankScratch &rs, DbSearchSink &sink) {
    rs.ranks.assign(matches.size(), 0);
    u32 rank = 0;
    walkTitles(matches, store, rs, [&](std::span<u32> title) {
        for (const u32 index : title) rs.ranks[index] = rank;
        ++rank;
        return true;
    });
    const bool playtime = order == DbSearchOrder::playtime;
    const bool titleFirst = order == DbSearchOrder::title;
    std::vector<u32> sorted(matches.size());
    for (u32 i = 0; i < sorted.size(); ++i) sorted[i] = i;
    std::sort(sorted.begin(), sorted.end(), [&](u32 a, u32 b) {
        const int byTitle = sign(rs.ranks[a], rs.ranks[b]);
        int c = titleFirst ? byTitle : compareOther(matches, a, b, playtime, store);
        if (c == 0) c = titleFirst ? compareOther(matches, a, b, playtime, store) : byTitle;
        return c != 0 ? c < 0 : matches[a].docid < matches[b].docid;
    });
    for (const u32 index : sorted)
        if (!addRows(matches[index], store, sink)) break;
}

} // namespace

bool db_search_rows(const std::string &match, DbSearchOrder order, DbSearchSink &sink) {
    sqlite3 *con = nullptr;
    const std::string ldb = db_get_ldb_path();
    if (db_open_connection(ldb.c_str(), &con) != DBRC_OK) return false;
    Scratch &scratch = Scratch::ofThread();
    scratch.clear();
    sqlite3_stmt *raw = nullptr;
    int rc = db_wrap_sqlite3_prepare_v2(con, kQuery, -1, &raw, nullptr);
    {
        const DbStmt stmt(raw);
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_text(raw, 1, match.data(), static_cast<int>(match.size()), SQLITE_STATIC);
        if (rc == SQLITE_OK) rc = readMatches(raw, scratch.matches, scratch.store);
        if (rc != SQLITE_OK && rc != SQLITE_DONE) db_interpret_sqlite_rc(rc, con, kQuery, nullptr);
    }
    db_close_connection(con);
    if (rc == SQLITE_DONE) {
        RankScratch &rs = RankScratch::ofThread();
        if (order == DbSearchOrder::title)
            addRowsByTitle(scratch.matches, scratch.store, rs, sink);
        else
            addRowsSorted(scratch.matches, order, scratch.store, rs, sink);
        rs.trim();
    }
    scratch.clear();
    scratch.trim();
    return rc == SQLITE_DONE;
}
