// A song's stored tempo and its analysed flag, read from the local database.
#include "db/analysis/db_analysis.h"

#include "db/connect/db_handles.h"
#include "db/connect/db_open_con.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"

#include <string>

float db_get_bpm(u32 song_id, float *bpm, int *type) {
    float tempo = 0.0f;
    int kind = 0;
    if (song_id != 0) {
        const std::string ldb = db_get_ldb_path();
        DbOpenCon con(ldb.c_str());
        // raw is handed to DbStmt only after a successful prepare. On failure it is finalized
        // directly, which does nothing while raw is still null.
        sqlite3_stmt *raw = nullptr;
        if (con.result() == DBRC_OK &&
            db_wrap_sqlite3_prepare_v2(con.get(), "SELECT bpm_tapped, bpm_type FROM Songs WHERE songid=?1;",
                                       -1, &raw, nullptr) == SQLITE_OK) {
            const DbStmt stmt(raw);
            sqlite3_bind_int64(raw, 1, song_id);
            // No matching row keeps the zeros, so an unknown song reads as tempo 0, type 0.
            if (sqlite3_step(raw) == SQLITE_ROW) {
                tempo = static_cast<float>(sqlite3_column_double(raw, 0));
                kind = sqlite3_column_int(raw, 1);
            }
        } else {
            sqlite3_finalize(raw);
        }
    }
    // Either out-pointer may be null; the tempo is also returned.
    if (bpm != nullptr) *bpm = tempo;
    if (type != nullptr) *type = kind;
    return tempo;
}

int db_song_is_analysed(u32 song_id) {
    const DbSqlText sql(sqlite3_mprintf("SELECT Songs.is_analysed FROM Songs WHERE songid=%u ", song_id));
    u32 value = 0;
    const std::string ldb = db_get_ldb_path();
    // A failed query allocation or read gives -1, set apart from a stored 0. Any other stored
    // value is passed on as read.
    if (!sql || db_read_u32(ldb.c_str(), sql.get(), &value) != DBRC_OK) return -1;
    return static_cast<int>(value);
}
