// Drive rows: the drive database's Device row and the local Devices rows.
#include "db/records/db_writers.h"

#include "db/connect/db_handles.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"

#include <string>

namespace {

// Gives "" for null text, so %q never receives a null pointer.
const char *orEmpty(const char *text) {
    return text != nullptr ? text : "";
}

// sqlite3_mprintf returns null when it runs out of memory; such a batch is reported as
// DBRC_MEM_ERROR and not run.
dbRtnCode runBatch(const char *db_path, const char *batch, const char *dev_root) {
    return batch != nullptr ? db_run_query(db_path, batch, dev_root, false) : DBRC_MEM_ERROR;
}

} // namespace

// In one transaction, sets root_folder to '' on Device rows holding the record's root_folder, then
// writes root_folder and name to every Device row, since the second UPDATE has no WHERE. %q
// doubles single quotes, so text cannot break out of the literals.
dbRtnCode db_update_ddb_dev_rec(const char *ddb_path, const DbDevRec *dr) {
    if (ddb_path == nullptr || dr == nullptr) return DBRC_DB_ERROR;
    const DbSqlText batch(sqlite3_mprintf(
        "BEGIN IMMEDIATE; UPDATE Device SET root_folder ='%q' WHERE root_folder='%q'; UPDATE Device SET root_folder "
        "='%q', name='%q'; COMMIT;",
        "", orEmpty(dr->root_folder), orEmpty(dr->root_folder), orEmpty(dr->name)));
    return runBatch(ddb_path, batch.get(), dr->device_root);
}

// A nonzero dev_id is written as the row's id; with 0 the id column is left out and the database
// assigns it. The free-space columns start at 0.
dbRtnCode db_add_ldb_dev_rec(const DbDevRec *dr, u32 dev_id) {
    if (dr == nullptr) return DBRC_DB_ERROR;
    const DbSqlText query(
        dev_id != 0
            ? sqlite3_mprintf("INSERT INTO Devices (dev_root, root_folder, name, format, status, dev_id_str, id, "
                              "do_analysis, percent_free, time_free, space_free, is_demo_device) VALUES ('%q', '%q', "
                              "'%q',  %u, %d, '%q',  %u,  %u, 0, 0, 0,  %d);",
                              orEmpty(dr->device_root), orEmpty(dr->root_folder), orEmpty(dr->name),
                              static_cast<unsigned>(dr->fileFormat), static_cast<int>(static_cast<s8>(dr->status)),
                              orEmpty(dr->dev_id_str), dev_id, static_cast<unsigned>(dr->do_analysis),
                              dr->is_demo_device ? 1 : 0)
            : sqlite3_mprintf("INSERT INTO Devices (dev_root, root_folder, name, format, status, dev_id_str, "
                              "do_analysis, percent_free, time_free, space_free, is_demo_device) VALUES ('%q', '%q', "
                              "'%q', %u, %d, '%q',  %u, 0, 0, 0,  %d);",
                              orEmpty(dr->device_root), orEmpty(dr->root_folder), orEmpty(dr->name),
                              static_cast<unsigned>(dr->fileFormat), static_cast<int>(static_cast<s8>(dr->status)),
                              orEmpty(dr->dev_id_str), static_cast<unsigned>(dr->do_analysis),
                              dr->is_demo_device ? 1 : 0));
    const std::string ldb = db_get_ldb_path();
    return runBatch(ldb.c_str(), query.get(), nullptr);
}

// Clears root_folder and dev_root on any Devices row holding this root_folder, then writes them to
// row deviceID. Afterwards no other row holds that root_folder. orEmpty keeps %Q from producing
// NULL, so it always yields a quoted string.
dbRtnCode db_update_ldb_dev_rec(const DbDevRec *dr) {
    if (dr == nullptr) return DBRC_DB_ERROR;
    const DbSqlText batch(sqlite3_mprintf(
        "BEGIN IMMEDIATE; UPDATE Devices SET root_folder ='', dev_root='' WHERE root_folder=%Q; UPDATE Devices SET "
        "root_folder='%q', dev_root='%q', is_demo_device=%d WHERE id=%u; COMMIT;",
        orEmpty(dr->root_folder), orEmpty(dr->root_folder), orEmpty(dr->device_root), dr->is_demo_device ? 1 : 0,
        dr->deviceID));
    const std::string ldb = db_get_ldb_path();
    return runBatch(ldb.c_str(), batch.get(), nullptr);
}
