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

// Writes the theme "GrayRed480x272", the 35 Config rows and the collation stamp of a new local
// database, as one transaction. Returns: the first failure, or 0.
dbRtnCode writeLdbDefaults(sqlite3 *ldb_con);

struct QuickCheck {
    enum Verdict {
        ok,       // "ok"
        damaged,  // faults found; the first is in first
        unchecked // the check could not run or finish (rc says why: busy, interrupted, not a database)
    } verdict;
    int rc;            // SQLite's code (damageCode) of an unchecked run
    std::string first; // the first fault named
    // Every fault named is a page that no tree and no free list holds: nothing read is damaged.
    bool strayPagesOnly = false;
};

// Runs the quick check (at most 100 faults listed) on con's databases.
QuickCheck quickCheck(sqlite3 *con);

// Rebuilds every index of con's database in place, in one transaction that is kept only when a
// quick check of its result inside it is clean: damage that lies in indexes alone is mended, and
// a rebuild that meets damage anywhere else leaves the file as it was.
// Needs: con not in a transaction. Returns: true when the rebuild was kept.
bool rebuildIndexesInPlace(sqlite3 *con);

// The same for damage the rebuild cannot walk past (an index page that no longer reads as one):
// in one transaction the indexes' entries leave the schema with their old pages unread, and each
// is made again from its own SQL; the transaction is kept only when a quick check inside it finds
// no fault but those pages, which no tree holds any more. A VACUUM then gives them back (one that
// fails leaves them unused, and the next start's check finds them again). The schema is written
// as data, which only the unit's own databases allow (never a drive's).
// Needs: con not in a transaction, on the unit's own database. Returns: true when it was kept.
bool rebuildIndexesOverDamage(sqlite3 *con);

} // namespace db_detail
