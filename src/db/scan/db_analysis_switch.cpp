// The drive's analysis switch by free space: analysis files must not fill the drive.
#include "db/scan/db_scan.h"

#include "db/drives/db_devices.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "lcd/lcd.h"
#include "sys/msg/popupids.h"
#include "sys/proc/verbose.h"

#include <cstdio>
#include <cstring>
#include <sys/statvfs.h>

// Analysis is switched on when the drive has no unanalysed song that is not flagged bad. Otherwise
// it is on only when db_analysis_fits accepts that playtime against the free space. The choice is
// written both to dr->do_analysis and through db_set_analysis_state.
void db_enable_analysis_if_disk_not_full(DbDevRec *dr) {
    if (dr == nullptr || dr->root_folder == nullptr) return;
    const DbText ddb(db_alloc_ddb_path(dr->root_folder));
    u64 unanalysed = 0;
    db_read_u64(ddb.get(),
                "SELECT SUM(playtime) FROM Songs WHERE (analysis_hash ISNULL OR analysis_hash == '') AND is_bad= 0;",
                &unanalysed);
    bool on = unanalysed == 0;
    if (on) {
        if (verbose) printf("DB: Analysis enabled on device %u.\n", dr->deviceID);
    } else {
        // Free space is measured where the drive is mounted when that is known, otherwise under
        // its root folder.
        const char *root = dr->device_root != nullptr ? dr->device_root : dr->root_folder;
        if (verbose) printf("DB: checking free space on %s\n", root);
        struct statvfs fs {};
        // When statvfs fails, on stays false, so analysis is switched off and the drive-full popup
        // is shown.
        if (statvfs(root, &fs) != 0) {
            perror("statvfs");
        } else {
            // Free bytes are the blocks available to unprivileged users times the fragment size,
            // for example 1000 blocks of 4096 bytes give 4,096,000 bytes.
            on = db_analysis_fits(unanalysed, static_cast<u64>(fs.f_bavail) * fs.f_frsize);
        }
        if (!on) {
            if (verbose) printf("DB: Analysis disabled on device %u.\n", dr->deviceID);
            lcd_send_popup_request(POPUP_ID_DEVICE_FULL_NOANALYSIS, 0,
                                   dr->name != nullptr ? strdup(dr->name) : nullptr);
        }
    }
    dr->do_analysis = on ? 1 : 0;
    db_set_analysis_state(dr, on ? 1 : 0);
}
