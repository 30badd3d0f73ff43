// What the schema files share: a script run that tells a missing file from a failed one, and
// the step loop that says why it stopped.
#pragma once

#include "db/schema/db_schema.h"

#include <string>

namespace db_detail {

struct ScriptRun {
    dbRtnCode result;
    bool missing; // the file does not exist
};

ScriptRun runScript(sqlite3 *con, const char *script_filename, const char *dev_root, bool fast_write);

enum class UpgradeEnd {
    done,      // at the target
    newer,     // the file is newer than the target
    too_old,   // older than the oldest version upgraded
    missing,   // a step's script is missing (its name in UpgradeOutcome::script)
    broken,    // a step failed for its own sake (bad SQL, damaged file) or did not set its version
    transient  // a step failed for now (busy, full, I/O)
};

struct UpgradeOutcome {
    UpgradeEnd end;
    std::string script;
};

// The step loop of db_schema_update without its SIGABRT.
UpgradeOutcome upgradeSchema(sqlite3 *con, const char *dev_root, const char *prefix, u32 from, u32 target);

// Reads user_version on con. Returns: SQLite's result code (SQLITE_OK with *version set).
int readUserVersion(sqlite3 *con, u32 *version);

// Brings the EURO indexes of the local database in line with the collation in use: when the
// locale of LC_COLLATE or the C library differs from the one recorded, rebuilds them and
// records the new pair. Returns: the mapped result.
dbRtnCode checkCollationStamp(sqlite3 *ldb_con);

// Records the collation in use without rebuilding (a new database). Returns: the mapped result.
dbRtnCode writeCollationStamp(sqlite3 *ldb_con);

} // namespace db_detail
