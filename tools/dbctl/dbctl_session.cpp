// dbctl's session command: a recording in a drive's session folder stored as the recorder
// stores it when it stops.
#include "dbctl.h"
#include "dbctl_parse.h"

#include "db/cnt/cnt_session.h"
#include "db/connect/db_connection.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_drive_paths.h"

#include <cstdio>

int dbctl_session_add(const char *drive_text, const char *name) {
    u32 drive = 0;
    // Drives must parse as 1..1023, so "0" and "1024" both exit with 2.
    if (!dbctl_parse_u32(drive_text, &drive) || drive == 0 || drive > 0x3FF) {
        fprintf(stderr, "dbctl: drives run 1..1023\n");
        return 2;
    }
    db_connection_registry_init();
    const DbText mount(db_alloc_dev_root(drive));
    // The mount root is registered only when one was allocated; the session record is still
    // attempted without it.
    if (mount) dbctl_use_drive(mount.get());
    const u32 id = db_add_ddb_session_rec(name, drive);
    if (id == 0) {
        fprintf(stderr, "dbctl: %s is no recording of drive %u\n", name, drive);
        return 1;
    }
    // The local record takes the song id the drive database returned, so the drive record must
    // come first.
    const int result = db_add_ldb_session_rec(id, drive);
    if (result != 0) {
        fprintf(stderr, "dbctl: the local database refused song %u: %d\n", id, result);
        return 1;
    }
    printf("%u\n", id);
    return 0;
}
