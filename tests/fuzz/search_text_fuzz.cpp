// Feeds any text to the search-text splitter and the offsets parser: the MATCH expressions hold
// no bare quote or star inside a token, and the parser keeps only shown columns, never two equal
// ones in a row.
#include "db/browse/db_search.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size); // stops at an inner zero
    const std::vector<std::string> tokens = db_search_tokens(text.c_str());
    for (const std::string &t : tokens) {
        check(!t.empty());
        check(t.find_first_of("\"* \t\n") == std::string::npos);
    }
    const std::string any = db_search_match_any(tokens);
    check(tokens.empty() == any.empty());
    const std::string scoped = db_search_match_column("title", tokens);
    check(scoped.find('"') == std::string::npos);

    std::vector<u8> kept;
    const u32 added = db_offset_parser(text.c_str(), &kept);
    check(added == kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        check(kept[i] >= 1 && kept[i] <= 8 && kept[i] != 4);
        if (i > 0) check(kept[i] != kept[i - 1]);
    }
    return 0;
}
