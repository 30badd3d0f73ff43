// dbctl's play-queue commands, run through the library on DECKHOST_APP_DIR/local.db.
#include "dbctl.h"

#include "db/connect/db_connection.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_paths.h"
#include "db/queue/db_rbox.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Parses argv[0..count) as numbers. Returns: false after naming the first bad one.
bool numbers(int count, char **argv, u32 *out) {
    // Stops at the first word that fails to parse; numbers parsed before it stay in out, which
    // must have room for count values.
    for (int i = 0; i < count; ++i) {
        if (!dbctl_parse_u32(argv[i], &out[i])) {
            std::fprintf(stderr, "dbctl: not a number: %s\n", argv[i]);
            return false;
        }
    }
    return true;
}

// Prints every RBox row as "id|sort_order|songid|play_state", ordered by sort_order and then id.
// If prepare fails, rc is not SQLITE_OK, so the loop never runs and the result is 1.
int list() {
    sqlite3 *con = nullptr;
    const std::string ldb = db_get_ldb_path();
    if (db_open_connection(ldb.c_str(), &con) != DBRC_OK) return 1;
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(
        con, "SELECT id, sort_order, songid, play_state FROM RBox ORDER BY sort_order, id;", -1, &raw,
        nullptr);
    {
        // The inner block ends the statement wrapper's life before the connection is closed below.
        const DbStmt stmt(raw);
        while (rc == SQLITE_OK && (rc = sqlite3_step(raw)) == SQLITE_ROW) {
            std::printf("%lld|%lld|%lld|%lld\n", sqlite3_column_int64(raw, 0), sqlite3_column_int64(raw, 1),
                        sqlite3_column_int64(raw, 2), sqlite3_column_int64(raw, 3));
            // rc is reset so the loop keeps stepping. When the rows run out, rc keeps SQLITE_DONE,
            // the only value that yields exit code 0.
            rc = SQLITE_OK;
        }
    }
    db_close_connection(con);
    return rc == SQLITE_DONE ? 0 : 1;
}

// Prints an entry id; 0 means the change failed.
int entryResult(u32 entry) {
    std::printf("%u\n", entry);
    // Exit code 0 only for a nonzero entry id.
    return entry != 0 ? 0 : 1;
}

int codeResult(int result) {
    // Any code other than DBRC_OK is reported on stderr and gives exit code 1.
    if (result != DBRC_OK) std::fprintf(stderr, "dbctl: the library answered %d\n", result);
    return result == DBRC_OK ? 0 : 1;
}

} // namespace

int dbctl_rbox(int argc, char **argv) {
    // The registry is set up before the arguments are checked, so every verb below finds it ready.
    db_connection_registry_init();
    if (argc < 1) return 2;
    const std::string verb = argv[0];
    const int rest = argc - 1;
    // Holds up to two parsed arguments. The numbers() calls below fill two slots at most.
    u32 n[4] = {};
    if (verb == "add" && rest == 1)
        return numbers(1, argv + 1, n) ? entryResult(db_append_rbox_entry(n[0])) : 1;
    if (verb == "prepend" && rest == 1)
        return numbers(1, argv + 1, n) ? entryResult(db_prepend_rbox_entry(n[0])) : 1;
    if (verb == "insert" && rest == 2)
        return numbers(2, argv + 1, n) ? entryResult(db_insert_rbox_entry(nullptr, n[0], n[1])) : 1;
    // A third word is accepted only when it is "loaded": argv[3] is that word, since argv[0] is
    // the verb. Its presence becomes the true flag of the move.
    if (verb == "move" && (rest == 2 || (rest == 3 && std::strcmp(argv[3], "loaded") == 0)))
        return numbers(2, argv + 1, n) ? codeResult(db_move_rbox_entry(n[0], n[1], rest == 3)) : 1;
    if (verb == "delete" && rest == 1)
        return numbers(1, argv + 1, n) ? codeResult(db_delete_from_rbox(nullptr, n[0])) : 1;
    if (verb == "clear" && rest == 0) return codeResult(db_clear_rbox(nullptr));
    if (verb == "idle" && rest == 0) return codeResult(db_clear_rbox_idle_entries(nullptr));
    if (verb == "shuffle" && (rest == 1 || rest == 2)) {
        if (!numbers(rest, argv + 1, n)) return 1;
        // With a second number the generator is seeded first. For example, "shuffle 5 42" seeds
        // with 42 and then shuffles with 5.
        if (rest == 2) db_rbox_seed_shuffle(n[1]);
        return codeResult(db_rbox_shuffle(n[0]));
    }
    // The first two numbers name the pair. Every later word (argv[3] onward) is a state, applied
    // in turn to that pair, and the first failing call ends the run with its code.
    if (verb == "play" && rest >= 3) {
        if (!numbers(2, argv + 1, n)) return 1;
        for (int i = 3; i < argc; ++i) {
            u32 state = 0;
            if (!numbers(1, argv + i, &state)) return 1;
            const int result = db_set_entry_play_state(0, n[0], n[1], state);
            if (result != DBRC_OK) return codeResult(result);
        }
        return 0;
    }
    if (verb == "next" && rest <= 1) {
        // With no count, the next two unloaded entries are fetched once. Each pass prints "entry
        // song entry song".
        u32 times = 1;
        if (rest == 1 && !numbers(1, argv + 1, &times)) return 1;
        for (u32 i = 0; i < times; ++i) {
            u32 entries[2];
            u32 songs[2];
            db_get_next_two_unloaded_entries(entries, songs);
            std::printf("%u %u %u %u\n", entries[0], songs[0], entries[1], songs[1]);
        }
        return 0;
    }
    if (verb == "save" && rest == 0) return codeResult(db_save_rbox_as_playlist(nullptr));
    if (verb == "list" && rest == 0) return list();
    // An unknown verb, or a known one with the wrong word count, exits with 2, the same code as a
    // missing verb.
    std::fprintf(stderr, "dbctl: unknown rbox command\n");
    return 2;
}
