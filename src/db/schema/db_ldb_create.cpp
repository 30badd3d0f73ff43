// What a new local database holds besides its schema: its settings and theme.
#include "db/connect/db_connection_internal.h"
#include "db/connect/db_handles.h"
#include "db/connect/db_query.h"
#include "db/schema/db_schema_internal.h"
#include "db/connect/db_transaction.h"
#include "sys/msg/msgvocab.h"
#include "sys/proc/verbose.h"

#include <array>
#include <cstdio>

namespace {

constexpr char kDjName[] = "Quilo4";
constexpr char kTheme[] = "GrayRed480x272";

// One Config row per setting. The insert binds ?2 twice, so value and defaultValue both start as
// this value. minimum and maximum are written as minValue and maxValue.
struct ConfigDefault {
    SettingCode key;
    s32 value;
    s32 minimum;
    s32 maximum;
};

// In the order they are written. The DJ name's value is text and the theme's the id of its
// Themes row; both are filled in when written.
constexpr std::array<ConfigDefault, 35> kConfigDefaults{{
    {SETTING_DJ_NAME, 0, 0, 0},
    {SETTING_FIRMWARE_VERSION, 40, 0, 255},
    {SETTING_DB_VERSION, 40, 0, 255},
    {SETTING_CURRENT_THEME, 0, 1, 255},
    {SETTING_AUTO_CUE, 2, 0, 2},
    {SETTING_AUTOLOOP_LEN, 0, 0, 5},
    {SETTING_HEADPHONE_SPLIT, 1, 0, 1},
    {SETTING_PITCH_SLIDER, 2, 0, 5},
    {SETTING_KEYLOCK_A, 1, 0, 1},
    {SETTING_KEYLOCK_B, 1, 0, 1},
    {SETTING_SYNC_BEHAVIOUR, 0, 0, 2},
    {SETTING_XFADE_CURVE, 2, 0, 4},
    {SETTING_XFADE_TIME, 0, 0, 9},
    {SETTING_HAMSTER_SWITCH, 0, 0, 1},
    {SETTING_PLTTR_STRT_SPD, 3, 0, 3},
    {SETTING_PLTTR_BRK_SPD, 3, 0, 3},
    {SETTING_PLTTR_RLS_SPD, 3, 0, 3},
    {SETTING_LANGUAGE, 0, 0, 3},
    {SETTING_LOAD_WARNING, 0, 0, 1},
    {SETTING_TIME_DESC, 1, 0, 1},
    {SETTING_JUMPTO, 0, 0, 1},
    {SETTING_TRACK_END_WARNING, 3, 0, 3},
    {SETTING_SHUTOFF_TIME, 2, 0, 2},
    {SETTING_HIDE_DEMOS, 0, 0, 1},
    {SETTING_SCREEN_CONTRAST, 130, 0, 255},
    {SETTING_SCREEN_BRIGHTNESS, 200, 0, 255},
    {SETTING_VU, 0, 0, 1},
    {SETTING_SOFT_TAKEOVER, 0, 0, 1},
    {SETTING_MIDI_CHANNEL, 0, 0, 15},
    {SETTING_REC_DEVICE, 0, 0, 15},
    {SETTING_DEMO_LOAD_SCREEN, 1, 0, 1},
    {SETTING_MIC_BOOST, 0, 0, 1},
    {SETTING_HEADPHONE_BOOST, 0, 0, 1},
    {SETTING_ANALYZE, 0, 0, 1},
    {SETTING_FIRST_RUN, 1, 0, 1},
}};

} // namespace

// The theme, the settings and the collation stamp, as one transaction.
dbRtnCode db_detail::writeLdbDefaults(sqlite3 *con) {
    // Every failure below returns before commit() is reached, so this function never commits a
    // partial set of defaults.
    DbTransaction transaction(con);
    if (transaction.began() != DBRC_OK) return transaction.began();
    sqlite3_stmt *raw = nullptr;
    const char *insert = "INSERT INTO Config (id, value, defaultValue, minValue, maxValue) VALUES (?1, ?2, ?2, ?3, ?4);";
    const int prepared = db_wrap_sqlite3_prepare_v2(con, insert, -1, &raw, nullptr);
    const DbStmt stmt(raw);
    if (prepared != SQLITE_OK) return db_interpret_sqlite_rc(prepared, con, insert, nullptr);
    // Rows are inserted in array order, and the first failing row ends the loop with its result.
    // The theme is inserted only when its Config row comes up.
    for (const ConfigDefault &row : kConfigDefaults) {
        dbRtnCode result = DBRC_OK;
        // The DJ name binds text where the other rows bind an integer. SQLITE_STATIC is fine
        // because kDjName has static storage. The reset lets the same statement serve the next
        // row.
        if (row.key == SETTING_DJ_NAME) {
            sqlite3_bind_int(raw, 1, row.key);
            sqlite3_bind_text(raw, 2, kDjName, -1, SQLITE_STATIC);
            sqlite3_bind_int(raw, 3, row.minimum);
            sqlite3_bind_int(raw, 4, row.maximum);
            result = db_interpret_sqlite_rc(sqlite3_step(raw), con, insert, nullptr);
            sqlite3_reset(raw);
        } else if (row.key == SETTING_CURRENT_THEME) {
            // The Themes row is inserted first so that its rowid becomes the setting's value. A
            // returned 0 means that insert failed, and it is reported as DBRC_DB_ERROR.
            const u16 theme = db_add_ldb_theme_rec(con, kTheme, kTheme);
            result = theme == 0 ? DBRC_DB_ERROR : db_add_ldb_conf_rec(raw, row.key, theme, row.minimum, row.maximum);
        } else {
            result = db_add_ldb_conf_rec(raw, row.key, row.value, row.minimum, row.maximum);
        }
        if (result != DBRC_OK) return result;
    }
    // The stamp is written inside the same transaction, so it is committed together with the
    // settings or not at all.
    const dbRtnCode stamped = db_detail::writeCollationStamp(con);
    return stamped != DBRC_OK ? stamped : transaction.commit();
}

// Binds all four parameters as 64-bit integers and resets after the step so the caller can reuse
// the statement for the next row. The step's code is interpreted against the statement's own
// connection and SQL text.
dbRtnCode db_add_ldb_conf_rec(sqlite3_stmt *statement, u32 code, s64 value, s64 minimum, s64 maximum) {
    if (statement == nullptr) return DBRC_DB_ERROR;
    sqlite3_bind_int64(statement, 1, code);
    sqlite3_bind_int64(statement, 2, value);
    sqlite3_bind_int64(statement, 3, minimum);
    sqlite3_bind_int64(statement, 4, maximum);
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    return db_interpret_sqlite_rc(rc, sqlite3_db_handle(statement), sqlite3_sql(statement), nullptr);
}

u16 db_add_ldb_theme_rec(sqlite3 *ldb_con, const char *name, const char *path) {
    // %q doubles any single quote in name or path, so each value stays inside its quoted literal.
    char *sql = sqlite3_mprintf("INSERT INTO Themes (name, path) VALUES ('%q', '%q');", name, path);
    const dbRtnCode result = sql != nullptr ? db_run_query_on_con(ldb_con, sql, nullptr, false) : DBRC_MEM_ERROR;
    sqlite3_free(sql);
    const sqlite3_int64 id = result == DBRC_OK ? sqlite3_last_insert_rowid(ldb_con) : 0;
    // The id must fit a u16, and 0 is kept for failure. For example, rowid 70000 is over 0xFFFF,
    // so it is refused and 0 is returned.
    if (id <= 0 || id > 0xFFFF) {
        printf("DB: Theme Record insertion failed for theme '%s'\n", name != nullptr ? name : "");
        return 0;
    }
    return static_cast<u16>(id);
}

dbRtnCode db_ldb_schema_create(sqlite3 *ldb_con) {
    // Only the script's schema is made here. Settings, theme and stamp come from writeLdbDefaults,
    // which the caller runs afterwards.
    return db_run_script_on_con(ldb_con, "ldb_schema_create.sql", nullptr, false);
}
