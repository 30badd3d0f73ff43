// A drive database's schema held against the one the unit makes. Its author's schema is code
// the unit's statements run: an index on an expression or with a condition is evaluated on
// every row the scan writes, a trigger or a view runs on every statement that touches it.
#include "db/connect/db_drive_policy.h"

#include "db/schema/db_schema_entries.h"

namespace db_detail {

std::string foreignSchemaObject(sqlite3 *con, bool *readable, SchemaScope scope) {
    if (readable != nullptr) *readable = false;
    std::vector<SchemaEntry> found, own;
    if (readSchemaEntries(con, &found) != SQLITE_OK || !scriptSchemaEntries("ddb_schema_create.sql", ScriptOf::drive, &own))
        return {};
    if (readable != nullptr) *readable = true;
    return schemaDifference(found, own, scope == SchemaScope::whole);
}

} // namespace db_detail
