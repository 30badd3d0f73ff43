// dbctl's schema commands: the library's own creation and upgrade paths, run from the shell.
#include "dbctl.h"

#include "db/connect/db_connection.h"
#include "db/connect/db_fs.h"
#include "db/drives/db_paths.h"
#include "db/schema/db_schema.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The scripts of the staged tree, unless the caller names other ones.
void useStagedScripts() {
    // Overwrite 0 keeps a resource folder the caller already exported. The connection registry is
    // set up before any library call below.
    setenv("DECKHOST_RESOURCE_DIR", ORV_STAGED_RESOURCE_DIR, 0);
    db_connection_registry_init();
}

// Deleter that releases the path from db_alloc_ddb_path with free.
struct FreeText {
    void operator()(char *text) const { std::free(text); }
};

} // namespace

int dbctl_init(const char *app_dir) {
    useStagedScripts();
    if (!db_make_dir(app_dir)) {
        fprintf(stderr, "dbctl: cannot make the folder %s\n", app_dir);
        return 1;
    }
    // Overwrites any earlier value, after the folder exists and before the version check runs.
    setenv("DECKHOST_APP_DIR", app_dir, 1);
    const dbRtnCode result = db_check_ldb_version();
    // Exit code 0 only when the check answers DBRC_OK; otherwise the path and code go to stderr.
    if (result != DBRC_OK) {
        fprintf(stderr, "dbctl: %s cannot be used (%d)\n", db_get_ldb_path().c_str(), result);
        return 1;
    }
    return 0;
}

int dbctl_drive_init(const char *root) {
    useStagedScripts();
    // Its result is ignored: only a failure to make the database subfolder stops the command.
    db_make_dir(root);
    const std::string folder = std::string(root) + "/" + DB_DDB_FOLDER;
    if (!db_make_dir(folder.c_str())) {
        fprintf(stderr, "dbctl: cannot make the folder %s\n", folder.c_str());
        return 1;
    }
    const std::unique_ptr<char, FreeText> path(db_alloc_ddb_path(root));
    if (!path) return 1;
    // Checked with drive id 0. A ready file prints "ready", a missing one is created with the
    // schema and prints "created".
    switch (db_ddb_check(path.get(), 0)) {
    case DB_DDB_READY:
        printf("ready %s\n", path.get());
        return 0;
    case DB_DDB_CREATE: {
        const dbRtnCode result = db_ddb_schema_create(path.get(), root);
        if (result != DBRC_OK) {
            fprintf(stderr, "dbctl: cannot make %s (%d)\n", path.get(), result);
            return 1;
        }
        printf("created %s\n", path.get());
        return 0;
    }
    // A database the check says to skip is left as it is, and the command exits with 1.
    case DB_DDB_SKIP:
        break;
    }
    printf("left alone %s\n", path.get());
    return 1;
}
