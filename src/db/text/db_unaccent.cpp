// The FTS3 tokenizer "unaccent".
#include "db/text/db_unaccent.h"

#include "db/connect/db_query.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

// codePoint means something only when length is non-zero.
struct Utf8Char {
    u32 codePoint;
    std::size_t length; // 0: the bytes start no valid character
};

bool isContinuation(u8 b) {
    return (b & 0xC0) == 0x80;
}

// Decodes the character at the start of s by RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF, and no byte read beyond s.
Utf8Char decodeUtf8(std::span<const u8> s) {
    const u8 lead = s[0];
    std::size_t length = 0;
    u32 cp = 0;
    // An E0 lead needs A0..BF next, which excludes overlong forms. ED needs 80..9F, which excludes
    // surrogates. F0 needs 90 or more, which excludes overlong four-byte forms. F4 needs at most
    // 8F, which keeps code points up to U+10FFFF. C0, C1, F5..FF and lone continuation bytes fall
    // through to the failing branch.
    u8 low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {0, 0};
    }
    // The size check comes before s[1] is read. Callers pass a non-empty span, because s[0] is
    // read unchecked.
    if (s.size() < length || s[1] < low || s[1] > high) return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        if (!isContinuation(s[i])) return {0, 0};
        // For "é" (C3 A9), cp starts at 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (s[i] & 0x3Fu);
    }
    return {cp, length};
}

// Callers pass only code points up to 0xFF. Only the low byte of the mapped value is kept after
// ASCII capitals are lowered.
char foldedByte(u32 codePoint) {
    u32 c = gunicharUnaccent[codePoint];
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    return static_cast<char>(c);
}

// Needs: out has room for in.size() bytes (folding never lengthens a token).
// Returns: the folded token's length.
// A character the table leaves at 0 keeps its own bytes: FTS3 compares the terms it gathers
// before a flush only up to a zero byte, so tokens holding one would merge in its index.
std::size_t foldToken(std::span<const u8> in, char *out) {
    std::size_t o = 0;
    for (std::size_t i = 0; i < in.size();) {
        const u8 b = in[i];
        if (b < 0x80) {
            out[o++] = gunicharUnaccent[b] != 0 ? foldedByte(b) : static_cast<char>(b);
            ++i;
            continue;
        }
        const Utf8Char ch = decodeUtf8(in.subspan(i));
        // An undecodable byte is copied alone and decoding resumes at the next byte. Each step
        // therefore writes no more bytes than it consumes.
        if (ch.length == 0) {
            out[o++] = static_cast<char>(b);
            ++i;
        } else if (ch.codePoint <= 0xFF && gunicharUnaccent[ch.codePoint] != 0) {
            out[o++] = foldedByte(ch.codePoint);
            i += ch.length;
        } else {
            std::memcpy(out + o, in.data() + i, ch.length);
            o += ch.length;
            i += ch.length;
        }
    }
    return o;
}

// iVersion is 0, so FTS3 never reads the null xLanguageid.
constexpr sqlite3_tokenizer_module kModule = {
    0, unaccentCreate, unaccentDestroy, unaccentOpen, unaccentClose, unaccentNext, nullptr,
};

} // namespace

void sqlite3Fts3UnaccentTokenizerModule(const sqlite3_tokenizer_module **ppModule) {
    *ppModule = &kModule;
}

// The blob bound here holds the bytes of the module pointer, and fts3_tokenizer registers that
// address under the name "unaccent". kModule is static, so the address stays valid. The step's
// result is not checked here, but finalize returns any error the step raised.
int db_register_tokenizer(sqlite3 *con) {
    if (con == nullptr) return SQLITE_MISUSE;
    const sqlite3_tokenizer_module *module = nullptr;
    sqlite3Fts3UnaccentTokenizerModule(&module);
    // SQLite builds without SQLITE_ENABLE_FTS3_TOKENIZER refuse the two-argument form unless
    // the connection allows it.
    sqlite3_db_config(con, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 1, nullptr);
    sqlite3_stmt *stmt = nullptr;
    const int rc = db_wrap_sqlite3_prepare_v2(con, "SELECT fts3_tokenizer(?, ?)", -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    sqlite3_bind_text(stmt, 1, "unaccent", -1, SQLITE_STATIC);
    sqlite3_bind_blob(stmt, 2, &module, sizeof module, SQLITE_STATIC);
    sqlite3_step(stmt);
    return sqlite3_finalize(stmt);
}

int unaccentCreate(int argc, const char *const *argv, sqlite3_tokenizer **ppTokenizer) {
    auto *t = static_cast<unaccent_tokenizer *>(std::calloc(1, sizeof(unaccent_tokenizer)));
    if (t == nullptr) return SQLITE_NOMEM;
    // Bytes of argv[1] below 0x40 become delimiters, and higher bytes are ignored. By default the
    // delimiters are bytes 1..32, '*' and 127. Because of calloc, byte 0 is never a delimiter.
    if (argc > 1 && argv != nullptr && argv[1] != nullptr) {
        for (const char *p = argv[1]; *p != '\0'; ++p) {
            const auto b = static_cast<u8>(*p);
            if (b < 0x40) t->delim[b] = 1;
        }
    } else {
        for (int b = 1; b <= 32; ++b) t->delim[b] = 1;
        t->delim[static_cast<u8>('*')] = 1;
        t->delim[127] = 1;
    }
    *ppTokenizer = &t->base;
    return SQLITE_OK;
}

int unaccentDestroy(sqlite3_tokenizer *pTokenizer) {
    std::free(reinterpret_cast<unaccent_tokenizer *>(pTokenizer));
    return SQLITE_OK;
}

int unaccentOpen(sqlite3_tokenizer *pTokenizer, const char *zInput, int nInput,
                 sqlite3_tokenizer_cursor **ppCursor) {
    auto *c = static_cast<unaccent_tokenizer_cursor *>(std::calloc(1, sizeof(unaccent_tokenizer_cursor)));
    if (c == nullptr) return SQLITE_NOMEM;
    c->base.pTokenizer = pTokenizer;
    // Null input reads as empty. A negative nInput means the input is zero-terminated, and its
    // length is capped at INT_MAX to fit an int.
    c->zInput = zInput != nullptr ? zInput : "";
    if (zInput == nullptr)
        c->nInput = 0;
    else if (nInput < 0)
        c->nInput = static_cast<int>(std::min<std::size_t>(std::strlen(zInput), INT_MAX));
    else
        c->nInput = nInput;
    *ppCursor = &c->base;
    return SQLITE_OK;
}

// free does nothing on a null zToken, so a cursor that never produced a token closes the same way.
int unaccentClose(sqlite3_tokenizer_cursor *pCursor) {
    auto *c = reinterpret_cast<unaccent_tokenizer_cursor *>(pCursor);
    if (c == nullptr) return SQLITE_OK;
    std::free(c->zToken);
    std::free(c);
    return SQLITE_OK;
}

int unaccentNext(sqlite3_tokenizer_cursor *pCursor, const char **ppToken, int *pnBytes, int *piStartOffset,
                 int *piEndOffset, int *piPosition) {
    auto *c = reinterpret_cast<unaccent_tokenizer_cursor *>(pCursor);
    const auto *t = reinterpret_cast<const unaccent_tokenizer *>(c->base.pTokenizer);
    const auto *in = reinterpret_cast<const u8 *>(c->zInput);
    const auto isDelim = [t](u8 b) { return t->delim[b] != 0; };

    while (c->iOffset < c->nInput && isDelim(in[c->iOffset])) ++c->iOffset;
    if (c->iOffset >= c->nInput) return SQLITE_DONE;
    const int start = c->iOffset;
    while (c->iOffset < c->nInput && !isDelim(in[c->iOffset])) ++c->iOffset;
    const int n = c->iOffset - start;

    // One buffer serves every call and grows only for a token longer than any before it, with 20
    // bytes to spare. Because folding never lengthens a token, n bytes are enough. The token is
    // not zero-terminated, and it stays valid until the next call or close.
    if (n > c->nAllocated) {
        const std::size_t size = static_cast<std::size_t>(n) + 20;
        char *grown = static_cast<char *>(std::realloc(c->zToken, size));
        if (grown == nullptr) return SQLITE_NOMEM;
        c->zToken = grown;
        c->nAllocated = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    }
    const std::size_t length =
        foldToken(std::span<const u8>(in + start, static_cast<std::size_t>(n)), c->zToken);
    *ppToken = c->zToken;
    *pnBytes = static_cast<int>(length);
    *piStartOffset = start;
    *piEndOffset = c->iOffset;
    *piPosition = c->iToken++;
    return SQLITE_OK;
}
