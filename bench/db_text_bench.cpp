// The library's text extensions: EURO comparisons per second on ASCII, accented and CJK titles,
// and "unaccent" tokens per second next to SQLite's own unicode61 tokenizer on the same titles.
// bench/dbtext_vs_peers.py sets dbctl's sort and an FTS3 build beside their peers.
#include "db/text/db_collation.h"
#include "db/text/db_unaccent.h"

#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Titles built from words of one script, so that each benchmark measures one kind of text.
std::vector<std::string> titles(const std::vector<std::string> &words, std::size_t n) {
    // Seed 1 gives the same titles in every run, so the comparison counts stay comparable.
    std::mt19937 rng(1);
    std::vector<std::string> out(n);
    for (std::string &t : out) {
        // One to four words per title, joined by single spaces; words repeat freely.
        for (unsigned w = 1 + rng() % 4; w > 0; --w) t += (t.empty() ? "" : " ") + words[rng() % words.size()];
    }
    return out;
}

const std::vector<std::string> &ascii() {
    // 4,096 titles per script, built on first use and kept for the rest of the process.
    static const auto t = titles({"Love", "night", "Dance", "the", "of", "Rock", "SUN", "blue", "Remix", "radio"}, 4096);
    return t;
}
const std::vector<std::string> &accented() {
    static const auto t = titles({"Café", "über", "Mötley", "Crüe", "señor", "Ärger", "été", "Noël", "ÉCLAIR", "à"}, 4096);
    return t;
}
const std::vector<std::string> &cjk() {
    static const auto t = titles({"東京", "夜", "愛の歌", "ラジオ", "사랑", "北京", "音楽", "青い", "花火", "雨"}, 4096);
    return t;
}

void useUnitLocale(benchmark::State &state) {
    // setlocale returns null when the locale is not installed; the benchmark is then skipped
    // rather than measured under another collation.
    if (setlocale(LC_COLLATE, "en_US.UTF-8") == nullptr) state.SkipWithError("the en_US.UTF-8 locale is missing");
}

void compares(benchmark::State &state, const std::vector<std::string> &texts) {
    useUnitLocale(state);
    std::size_t i = 0;
    for (auto _ : state) {
        // Each title is compared with the next one, wrapping round: at i = 4,095 the second text
        // is texts[0].
        const std::string &a = texts[i % texts.size()], &b = texts[(i + 1) % texts.size()];
        // Called the way SQLite calls a collation: first a user-data pointer, here null, then byte
        // lengths and data, so the strings need no terminator.
        benchmark::DoNotOptimize(db_euro_sort(nullptr, static_cast<int>(a.size()), a.data(),
                                              static_cast<int>(b.size()), b.data()));
        ++i;
    }
    // One comparison per iteration, so items per second are comparisons per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_EuroCompareAscii(benchmark::State &state) {
    compares(state, ascii());
}
void BM_EuroCompareAccented(benchmark::State &state) {
    compares(state, accented());
}
void BM_EuroCompareCjk(benchmark::State &state) {
    compares(state, cjk());
}

// SQLite hands out its built-in tokenizers' modules through the same function that takes ours.
const sqlite3_tokenizer_module *sqliteTokenizer(const char *name) {
    sqlite3 *db = nullptr;
    const sqlite3_tokenizer_module *module = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 1, nullptr);
    sqlite3_stmt *stmt = nullptr;
    // fts3_tokenizer(name) returns the module pointer as a blob; it is copied only when the blob
    // is exactly pointer-sized, else nullptr is returned and tokens() skips.
    if (sqlite3_prepare_v2(db, "SELECT fts3_tokenizer(?1);", -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, name, -1, SQLITE_STATIC);
        if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_bytes(stmt, 0) == sizeof module)
            std::memcpy(&module, sqlite3_column_blob(stmt, 0), sizeof module);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return module;
}

void tokens(benchmark::State &state, const sqlite3_tokenizer_module *module) {
    if (module == nullptr) {
        state.SkipWithError("no such tokenizer");
        return;
    }
    // A copy of all three sets, 12,288 titles, so both tokenizers get the same mixed text.
    std::vector<std::string> texts = ascii();
    texts.insert(texts.end(), accented().begin(), accented().end());
    texts.insert(texts.end(), cjk().begin(), cjk().end());
    sqlite3_tokenizer *tokenizer = nullptr;
    module->xCreate(0, nullptr, &tokenizer);
    // The caller fills the base fields, pModule here and pTokenizer on each cursor, as FTS3 itself
    // does after xCreate and xOpen.
    tokenizer->pModule = module;
    int64_t count = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string &text = texts[i++ % texts.size()];
        sqlite3_tokenizer_cursor *cursor = nullptr;
        module->xOpen(tokenizer, text.data(), static_cast<int>(text.size()), &cursor);
        cursor->pTokenizer = tokenizer;
        const char *token = nullptr;
        int n = 0, start = 0, end = 0, position = 0;
        while (module->xNext(cursor, &token, &n, &start, &end, &position) == SQLITE_OK) ++count;
        module->xClose(cursor);
    }
    module->xDestroy(tokenizer);
    // Items are tokens, not titles, so the rate is tokens per second.
    state.SetItemsProcessed(count);
}

void BM_UnaccentTokens(benchmark::State &state) {
    const sqlite3_tokenizer_module *module = nullptr;
    // The unaccent module comes from the library's accessor through an out parameter; if it stays
    // null, tokens() skips.
    sqlite3Fts3UnaccentTokenizerModule(&module);
    tokens(state, module);
}

void BM_Unicode61Tokens(benchmark::State &state) {
    tokens(state, sqliteTokenizer("unicode61"));
}

} // namespace

BENCHMARK(BM_EuroCompareAscii);
BENCHMARK(BM_EuroCompareAccented);
BENCHMARK(BM_EuroCompareCjk);
BENCHMARK(BM_UnaccentTokens);
BENCHMARK(BM_Unicode61Tokens);
