// A drive's root folder moved: its database is kept elsewhere than on the drive.
#include "db/drives/db_devices.h"
#include "db/connect/db_fs.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"

#include "platform/appdirs.h"

#include <cstdlib>
#include <string>

dbRtnCode db_update_ldb_root_folder(DbDevRec *dr, const char *new_root) {
    if (dr == nullptr || new_root == nullptr || new_root[0] == '\0') return DBRC_DB_ERROR;
    std::string root = new_root;
    // The application's folder for the databases of read-only drives holds one folder a drive.
    if (root == platform_app_dir() + "/read-only-ddbs") root += "/" + std::to_string(dr->deviceID);
    if (!db_make_dir(root.c_str())) return DBRC_FILE_IO_ERROR;
    char *copy = db_alloc_rec_string(root.c_str());
    if (copy == nullptr) return DBRC_MEM_ERROR;
    std::free(dr->root_folder);
    dr->root_folder = copy;
    const DbSqlText sql(
        sqlite3_mprintf("UPDATE Devices SET root_folder='%q'  WHERE id=%i;", root.c_str(), static_cast<int>(dr->deviceID)));
    if (!sql) return DBRC_MEM_ERROR;
    return db_run_query(db_get_ldb_path().c_str(), sql.get(), nullptr, false);
}
