// The collation "EURO".
#include "db/text/db_collation.h"

#include <glib.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// The ranks of the order, lowest first.
enum class Rank { text, invalid, unknown };

struct GFree {
    void operator()(gchar *p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

Rank rankOf(std::string_view s) {
    constexpr std::string_view marker(DB_UNKNOWN_MARKER);
    // One byte is too little to tell a stray "~" from a cut marker.
    if (s.size() >= 2 && marker.starts_with(s)) return Rank::unknown;
    if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return Rank::invalid;
    return Rank::text;
}

int compareBytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Needs: valid UTF-8 without zero bytes (what g_utf8_validate accepts with a length).
GText foldedText(std::string_view s) {
    GText normal(g_utf8_normalize(s.data(), static_cast<gssize>(s.size()), G_NORMALIZE_DEFAULT));
    if (!normal) return nullptr;
    return GText(g_utf8_casefold(normal.get(), -1));
}

std::string_view viewOf(int len, const void *s) {
    // Never a null pointer: the complaint prints it.
    if (s == nullptr || len <= 0) return std::string_view("", 0);
    return {static_cast<const char *>(s), static_cast<std::size_t>(len)};
}

// The order of two texts whose ranks are known and not both text.
int compareRanked(std::string_view a, Rank ra, std::string_view b, Rank rb) {
    if (ra == Rank::unknown || rb == Rank::unknown) return int{ra == Rank::unknown} - int{rb == Rank::unknown};
    fprintf(stderr, "%s: asked to compare non-UTF8 strings '%.*s', '%.*s'\n", "db_euro_sort",
            static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()), b.data());
    if (ra != rb) return ra == Rank::invalid ? 1 : -1;
    return compareBytes(a, b);
}

int compareDirect(std::string_view a, std::string_view b) {
    const Rank ra = rankOf(a);
    const Rank rb = rankOf(b);
    if (ra != Rank::text || rb != Rank::text) return compareRanked(a, ra, b, rb);
    const GText fa = foldedText(a);
    const GText fb = foldedText(b);
    if (!fa || !fb) return compareBytes(a, b);
    return g_utf8_collate(fa.get(), fb.get());
}

// The part of a collation key up to and including the end of its third level.
std::string firstLevels(std::string_view key) {
    std::size_t end = 0;
    for (int level = 0; level < 3 && end < key.size(); ++level) {
        const std::size_t mark = key.find('\x01', end);
        end = mark == std::string_view::npos ? key.size() : mark + 1;
    }
    return std::string(key.substr(0, end));
}

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

} // namespace

// Each text's rank and, for valid text, the first three levels of its folded form's collation
// key (base letters, accents, case; glibc ends each level with the byte 1, which no weight
// holds). Two keys that differ there order the texts as g_utf8_collate does. The fourth level
// (where ignorable characters such as blanks and punctuation stand) is left out: there glibc's
// keys and its comparison disagree on some texts, so texts equal on the first three levels are
// compared directly, as without keys.
struct DbEuroKeyEntry {
    Rank rank = Rank::text;
    std::string key;
    // The key's first 16 bytes as two big-endian numbers (zeros past its end; no weight is 0), so
    // that most comparisons end in integer comparisons: glibc's weights take one or two bytes a
    // letter, and many titles share their first word.
    std::array<u64, 2> head{};
    // What g_utf8_collate hands wcscoll for the folded text (its NFKC form in UCS-4), made the
    // first time the text's key ties with another's: a sort compares such texts again and again,
    // and a library has many (words in scripts the locale ignores, such as Hangul, and
    // punctuation tie with the texts without them).
    mutable std::wstring form;
    mutable bool formMade = false;
};

struct DbEuroKeys {
    using Entry = DbEuroKeyEntry;
    using Map = std::unordered_map<std::string, Entry, TextHash, std::equal_to<>>;

    // Texts and keys beyond this are dropped all at once; the entries a sort or an index walk
    // needs come back at their next use. A library's titles fit.
    static constexpr std::size_t kMaxBytes = 16u << 20;
    static constexpr std::size_t kEntryOverhead = 64;

    // Needs: trim() called before the look-ups of one comparison, not between them.
    const Entry &of(std::string_view text) {
        // An index search compares its one new value with cell after cell, and a sort one
        // value with many: the last texts looked up come again before anything else.
        for (const Map::value_type *r : recent)
            if (r != nullptr && std::string_view(r->first) == text) return r->second;
        auto found = entries.find(text);
        if (found == entries.end()) found = add(text);
        recent[next] = &*found;
        next = (next + 1) % recent.size();
        return found->second;
    }

    // Drops every entry when the keys take too much room, or when LC_COLLATE changed since they
    // were made (keys of another locale order texts otherwise).
    void trim() {
        const char *collate = setlocale(LC_COLLATE, nullptr);
        if (bytes <= kMaxBytes && collate == locale) return;
        entries.clear();
        recent.fill(nullptr);
        bytes = 0;
        locale = collate;
    }

    // Returns: the collation form of entry (text's), null when it cannot be made.
    const std::wstring *formOf(const Entry &e, std::string_view text) {
        if (!e.formMade) {
            e.formMade = true;
            const GText folded = foldedText(text);
            const GText composed(folded ? g_utf8_normalize(folded.get(), -1, G_NORMALIZE_ALL_COMPOSE) : nullptr);
            glong count = 0;
            gunichar *wide = composed ? g_utf8_to_ucs4_fast(composed.get(), -1, &count) : nullptr;
            if (wide != nullptr) e.form.assign(wide, wide + count);
            g_free(wide);
            bytes += e.form.size() * sizeof(wchar_t);
        }
        return e.form.empty() && !text.empty() ? nullptr : &e.form;
    }

    Map entries;
    std::array<const Map::value_type *, 2> recent{};
    std::size_t next = 0;
    std::size_t bytes = 0;
    const char *locale = nullptr; // the C library's name of LC_COLLATE the keys were made in

  private:
    Map::iterator add(std::string_view text) {
        Entry entry;
        entry.rank = rankOf(text);
        if (entry.rank == Rank::text) {
            // Valid UTF-8 always folds, and glib's allocations do not fail.
            const GText folded = foldedText(text);
            const GText key(g_utf8_collate_key(folded.get(), -1));
            entry.key = firstLevels(key.get());
            for (std::size_t i = 0; i < 2 * sizeof(u64); ++i) {
                u64 &half = entry.head[i / sizeof(u64)];
                half = half << 8 | (i < entry.key.size() ? static_cast<u8>(entry.key[i]) : 0u);
            }
        }
        bytes += text.size() + entry.key.size() + kEntryOverhead;
        return entries.emplace(std::string(text), std::move(entry)).first;
    }
};

namespace {

// What db_collation_reg registers as the collation's data: "the calling thread's cache". A
// connection lives for one operation, a thread for many (the interface's searches, a drive's
// set-up), so the keys are kept by thread: a search finds the keys of the one before, and no
// lock is taken.
char threadKeysTag;

DbEuroKeys &threadKeys() {
    thread_local DbEuroKeys keys;
    return keys;
}

} // namespace

DbEuroKeys *db_euro_keys_new() {
    return new (std::nothrow) DbEuroKeys();
}

void db_euro_keys_destroy(void *keys) {
    delete static_cast<DbEuroKeys *>(keys);
}

void db_collation_reg(void *data, sqlite3 *db, int eTextRep, const char *cname) {
    if (cname != nullptr && std::strcmp(cname, "EURO") == 0 && eTextRep == SQLITE_UTF8)
        sqlite3_create_collation(db, "EURO", SQLITE_UTF8, &threadKeysTag, db_euro_sort);
}

namespace {

static_assert(sizeof(wchar_t) == sizeof(gunichar), "g_utf8_collate hands wcscoll UCS-4 as wchar_t");

int compareKeyed(DbEuroKeys &keys, std::string_view a, const DbEuroKeyEntry &ka, std::string_view b,
                 const DbEuroKeyEntry &kb) {
    if (ka.rank == Rank::text && kb.rank == Rank::text) {
        if (ka.head != kb.head) return ka.head < kb.head ? -1 : 1;
        if (const int c = ka.key.compare(kb.key); c != 0) return c < 0 ? -1 : 1;
        // Equal on the first three levels: the same text, or texts that differ in case or in
        // their ignorable characters only, compared as g_utf8_collate compares their folded
        // forms (compareDirect).
        if (&ka == &kb) return 0;
        const std::wstring *fa = keys.formOf(ka, a);
        const std::wstring *fb = keys.formOf(kb, b);
        if (fa == nullptr || fb == nullptr) return compareDirect(a, b);
        return wcscoll(fa->c_str(), fb->c_str());
    }
    // Invalid text is rare, and its complaint is printed at every comparison, as without keys.
    return compareRanked(a, ka.rank, b, kb.rank);
}

} // namespace

int db_euro_sort(void *data, int len1, const void *s1, int len2, const void *s2) {
    const std::string_view a = viewOf(len1, s1);
    const std::string_view b = viewOf(len2, s2);
    if (data == nullptr) return compareDirect(a, b);
    DbEuroKeys *keys = data == &threadKeysTag ? &threadKeys() : static_cast<DbEuroKeys *>(data);
    keys->trim();
    const DbEuroKeys::Entry &ka = keys->of(a);
    const DbEuroKeys::Entry &kb = keys->of(b);
    return compareKeyed(*keys, a, ka, b, kb);
}

DbEuroSorter::DbEuroSorter() : keys_(threadKeys()) {
    keys_.trim();
}

DbEuroText DbEuroSorter::of(std::string_view text) {
    const DbEuroKeyEntry &entry = keys_.of(text);
    return {&entry, text, entry.head, entry.rank == Rank::text};
}

int DbEuroSorter::compare(const DbEuroText &a, const DbEuroText &b) {
    return compareKeyed(keys_, a.text, *a.entry, b.text, *b.entry);
}

bool db_collation_locale_set(const char *who) {
    std::setlocale(LC_ALL, "");
    if (std::setlocale(LC_COLLATE, DB_COLLATION_LOCALE) != nullptr) return true;
    std::fprintf(stderr, "%s: the unit's locale %s is not installed; texts collate as in %s\n", who,
                 DB_COLLATION_LOCALE, std::setlocale(LC_COLLATE, nullptr));
    return false;
}
