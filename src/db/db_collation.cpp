// The collation "EURO".
#include "db/db_collation.h"

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// The ranks of the order, lowest first.
enum class Rank { text, invalid, unknown };

// glib strings must be freed with g_free.
struct GFree {
    void operator()(gchar *p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

// A string of 2 or more bytes that is a prefix of the marker, or the whole marker, ranks as
// unknown. Ranks sort text, then invalid, then unknown.
Rank rankOf(std::string_view s) {
    constexpr std::string_view marker(DB_UNKNOWN_MARKER);
    // One byte is too little to tell a stray "~" from a cut marker.
    if (s.size() >= 2 && marker.starts_with(s)) return Rank::unknown;
    if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return Rank::invalid;
    return Rank::text;
}

int compareBytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    // Clamped to -1, 0 and 1 for SQLite.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Needs: valid UTF-8 without zero bytes (what g_utf8_validate accepts with a length).
GText foldedText(std::string_view s) {
    // Normalising before case folding makes composed and decomposed forms, and upper and lower
    // case, compare alike. A failure gives null, and the caller then falls back to bytes.
    GText normal(g_utf8_normalize(s.data(), static_cast<gssize>(s.size()), G_NORMALIZE_DEFAULT));
    if (!normal) return nullptr;
    return GText(g_utf8_casefold(normal.get(), -1));
}

std::string_view viewOf(int len, const void *s) {
    // Never a null pointer: the complaint prints it.
    if (s == nullptr || len <= 0) return std::string_view("", 0);
    return {static_cast<const char *>(s), static_cast<std::size_t>(len)};
}

} // namespace

void db_collation_reg(void *data, sqlite3 *db, int eTextRep, const char *cname) {
    // Any other name or encoding is not registered here.
    if (cname != nullptr && std::strcmp(cname, "EURO") == 0 && eTextRep == SQLITE_UTF8)
        sqlite3_create_collation(db, "EURO", SQLITE_UTF8, nullptr, db_euro_sort);
}

int db_euro_sort(void *data, int len1, const void *s1, int len2, const void *s2) {
    const std::string_view a = viewOf(len1, s1);
    const std::string_view b = viewOf(len2, s2);
    const Rank ra = rankOf(a);
    const Rank rb = rankOf(b);
    // Unknown values sort after all others. Example: unknown against text gives 1 - 0 = 1, and two
    // unknowns give 0.
    if (ra == Rank::unknown || rb == Rank::unknown) return int{ra == Rank::unknown} - int{rb == Rank::unknown};
    if (ra == Rank::invalid || rb == Rank::invalid) {
        fprintf(stderr, "%s: asked to compare non-UTF8 strings '%.*s', '%.*s'\n", "db_euro_sort",
                static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()), b.data());
        // Invalid UTF-8 sorts after valid text. Two invalid strings compare by their bytes.
        if (ra != rb) return ra == Rank::invalid ? 1 : -1;
        return compareBytes(a, b);
    }
    const GText fa = foldedText(a);
    const GText fb = foldedText(b);
    // When either side cannot be folded, the byte order decides.
    if (!fa || !fb) return compareBytes(a, b);
    // Folded text is compared with the current locale's collation.
    return g_utf8_collate(fa.get(), fb.get());
}
