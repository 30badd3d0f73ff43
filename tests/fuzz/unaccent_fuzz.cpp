// Feeds any bytes to the "unaccent" tokenizer, with its default separators or with separators
// named by an argument taken from the input. Whatever the text, the tokens stay within it, in
// order, hold no separator, come out the same twice, and fold to themselves again.
#include "db/text/db_unaccent.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

struct Token {
    std::string bytes;
    int start, end, position;
    bool operator==(const Token &) const = default;
};

const sqlite3_tokenizer_module *module() {
    const sqlite3_tokenizer_module *m = nullptr;
    sqlite3Fts3UnaccentTokenizerModule(&m);
    return m;
}

// The tokens of exactly n bytes at text, read from an exact-size copy so that the address
// sanitizer sees any read past the end.
std::vector<Token> tokenize(sqlite3_tokenizer *tokenizer, const char *text, std::size_t n) {
    auto copy = std::make_unique<char[]>(n + 1);
    std::copy(text, text + n, copy.get());
    sqlite3_tokenizer_cursor *cursor = nullptr;
    check(module()->xOpen(tokenizer, copy.get(), static_cast<int>(n), &cursor) == SQLITE_OK);
    std::vector<Token> tokens;
    const char *bytes = nullptr;
    int len = 0, start = 0, end = 0, position = 0, rc;
    while ((rc = module()->xNext(cursor, &bytes, &len, &start, &end, &position)) == SQLITE_OK)
        tokens.push_back({std::string(bytes, static_cast<std::size_t>(len)), start, end, position});
    check(rc == SQLITE_DONE);
    module()->xClose(cursor);
    return tokens;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 1 << 16) return 0;
    // The first byte: bit 0 asks for an argument, made of the next (byte >> 1) bytes.
    std::size_t at = 1;
    std::vector<const char *> args;
    std::string argument;
    if (data[0] & 1) {
        const std::size_t n = std::min<std::size_t>(data[0] >> 1, size - 1);
        for (std::size_t i = 0; i < n; ++i)
            if (data[1 + i] != 0) argument += static_cast<char>(data[1 + i]);
        args = {"unaccent", argument.c_str()};
        at += n;
    }
    const auto *text = reinterpret_cast<const char *>(data + at);
    const std::size_t n = size - at;

    sqlite3_tokenizer *tokenizer = nullptr;
    check(module()->xCreate(static_cast<int>(args.size()), args.data(), &tokenizer) == SQLITE_OK);
    tokenizer->pModule = module();
    const auto *delim = reinterpret_cast<const unaccent_tokenizer *>(tokenizer)->delim;

    const std::vector<Token> tokens = tokenize(tokenizer, text, n);
    check(tokenize(tokenizer, text, n) == tokens);
    int previousEnd = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token &t = tokens[i];
        check(t.position == static_cast<int>(i));
        check(t.start >= previousEnd && t.start < t.end && t.end <= static_cast<int>(n));
        check(!t.bytes.empty() && t.bytes.size() <= static_cast<std::size_t>(t.end - t.start));
        bool zeroInRun = false;
        for (int k = t.start; k < t.end; ++k) {
            check(delim[static_cast<uint8_t>(text[k])] == 0);
            zeroInRun |= text[k] == '\0';
        }
        for (char b : t.bytes) {
            check(delim[static_cast<uint8_t>(b)] == 0);
            check(b != '\0' || zeroInRun);
        }
        // Folding a folded token changes nothing.
        const std::vector<Token> again = tokenize(tokenizer, t.bytes.data(), t.bytes.size());
        check(again.size() == 1 && again[0].bytes == t.bytes);
        previousEnd = t.end;
    }
    module()->xDestroy(tokenizer);
    return 0;
}
