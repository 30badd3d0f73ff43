// dbctl's text commands: the tokenizer's tokens and the EURO order.
#include "dbctl.h"

#include "db/text/db_collation.h"
#include "db/text/db_unaccent.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

void printEscaped(const char *token, int n) {
    for (int i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(token[i]);
        // Control bytes, DEL and the backslash itself print as \xHH, so a tab inside a token
        // (\x09) cannot be mistaken for the column separator. Bytes from 0x80 up pass through raw.
        if (b < 0x20 || b == 0x7F || b == '\\')
            printf("\\x%02X", b);
        else
            fputc(b, stdout);
    }
}

} // namespace

// Prints each token of the unaccent tokenizer with its start and end offsets, separated by tabs.
// Exit code 0 only when the cursor ends with SQLITE_DONE.
int dbctl_tokens(const char *text) {
    const sqlite3_tokenizer_module *module = nullptr;
    sqlite3Fts3UnaccentTokenizerModule(&module);
    sqlite3_tokenizer *tokenizer = nullptr;
    if (module->xCreate(0, nullptr, &tokenizer) != SQLITE_OK) return 1;
    sqlite3_tokenizer_cursor *cursor = nullptr;
    if (module->xOpen(tokenizer, text, -1, &cursor) != SQLITE_OK) {
        // If the cursor cannot be opened, the tokenizer made above is still destroyed.
        module->xDestroy(tokenizer);
        return 1;
    }
    const char *token = nullptr;
    int n = 0, start = 0, end = 0, position = 0;
    int rc;
    while ((rc = module->xNext(cursor, &token, &n, &start, &end, &position)) == SQLITE_OK) {
        printEscaped(token, n);
        printf("\t%d\t%d\n", start, end);
    }
    module->xClose(cursor);
    module->xDestroy(tokenizer);
    return rc == SQLITE_DONE ? 0 : 1;
}

int dbctl_sort() {
    // Only iostreams are used here, so unsynced streams are enough and faster.
    std::ios::sync_with_stdio(false);
    std::vector<std::string> lines;
    for (std::string line; std::getline(std::cin, line);) lines.push_back(std::move(line));
    // The sort is stable, so lines that the EURO order ranks equal keep their input order.
    std::stable_sort(lines.begin(), lines.end(), [](const std::string &a, const std::string &b) {
        return db_euro_sort(nullptr, static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()), b.data()) < 0;
    });
    for (const std::string &line : lines) std::cout << line << '\n';
    // Exit code 1 when writing the sorted lines fails.
    return std::cout.flush() ? 0 : 1;
}
