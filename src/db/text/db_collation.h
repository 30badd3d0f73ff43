// The collation "EURO": song lists sorted by title, artist, album, genre and comments ignore
// case and Unicode normalisation differences and put unknown values last.
#pragma once

#include "orvsys/orvint.h"

#include <sqlite3.h>

#include <array>
#include <string_view>

// The text stored for a missing tag value.
inline constexpr char DB_UNKNOWN_MARKER[] = "~~Unknown~~";

// The locale whose collation orders the library: the unit's. The EURO indexes hold texts in its
// order, so every program that opens a library database collates in it, whatever its user's
// locale; in another they read as out of order.
inline constexpr char DB_COLLATION_LOCALE[] = "en_US.utf8";

// Takes the user's locale for everything but collation, which is the unit's. Returns: false (after
// a line naming who) when the unit's locale is not installed, texts then collating as the user's.
bool db_collation_locale_set(const char *who);

// Collation keys of the texts compared: each text is normalised, folded and given its locale
// collation key once, so that a sort or an index walk compares keys.
struct DbEuroKeys;

// Returns: a new, empty cache; null when memory is out.
DbEuroKeys *db_euro_keys_new();

// Frees a cache made by db_euro_keys_new (SQLite's destructor form); null does nothing.
void db_euro_keys_destroy(void *keys);

// SQLite's collation-needed callback, installed on every connection.
// Registers db_euro_sort on db when cname is "EURO" and eTextRep is SQLITE_UTF8, with the keys
// kept by the calling thread (bounded in size, freed when the thread ends); nothing else.
void db_collation_reg(void *data, sqlite3 *db, int eTextRep, const char *cname);

// The collation function: negative, 0 or positive as s1 (len1 bytes) sorts before, with or
// after s2 (len2 bytes). data is null (each comparison folds and collates both texts), a
// DbEuroKeys cache, or what db_collation_reg passes (the calling thread's cache); with keys each
// text's key is computed once and the order is the same, comparison for comparison. Neither text needs a terminating zero; only the given bytes are read.
// The order is total, in three ranks:
//   1. valid UTF-8 text: normalised, case-folded and compared by the locale's collation
//      (LC_COLLATE; the unit runs in en_US.UTF-8), so "A" and "a" compare equal;
//   2. invalid UTF-8 (a zero byte included): after all valid text, bytewise among itself; a
//      comparison that meets it prints "db_euro_sort: asked to compare non-UTF8 strings ..."
//      on standard error;
//   3. unknown values, the marker or a prefix of it of at least 2 bytes: equal among
//      themselves and after everything else.
int db_euro_sort(void *data, int len1, const void *s1, int len2, const void *s2);

// One text's entry in a DbEuroKeys cache.
struct DbEuroKeyEntry;

// A text with its place in the EURO order, for a sort made outside SQLite. Two plain texts
// (valid UTF-8, not unknown) whose heads differ are in the order of their heads.
struct DbEuroText {
    const DbEuroKeyEntry *entry = nullptr;
    std::string_view text;
    std::array<u64, 2> head{};
    bool plain = false;
};

// The calling thread's EURO keys (those db_collation_reg registers) for one sort made outside
// SQLite: each text is looked up once, then compared as often as the sort needs, with the
// result db_euro_sort gives for the two texts. The texts looked up stay valid while the sorter
// lives; meanwhile nothing else on the thread may compare with EURO (SQLite's comparisons drop
// the keys when they take too much room) and the texts' bytes must stay where they are.
class DbEuroSorter {
  public:
    DbEuroSorter();
    DbEuroSorter(const DbEuroSorter &) = delete;
    DbEuroSorter &operator=(const DbEuroSorter &) = delete;

    DbEuroText of(std::string_view text);

    // Returns: negative, 0 or positive, as db_euro_sort(a.text, b.text).
    int compare(const DbEuroText &a, const DbEuroText &b);

  private:
    DbEuroKeys &keys_;
};
