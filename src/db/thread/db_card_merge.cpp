// A drive whose set-up failed because the card refused local.db's writes is not at fault: the
// library goes on with local.db in memory and merges the drive into it again.
#include "db/connect/db_ldb_memory.h"
#include "db/drives/db_load.h"
#include "db/thread/db_thread_internal.h"
#include "sys/msg/notice.h"
#include "sys/msg/popupids.h"

#include <cstdio>

dbRtnCode dbMergeAfterCardFailure(u16 dev_id, dbRtnCode result, const std::atomic<bool> &global_stop,
                                  const std::atomic<bool> &own_stop) {
    if (result == DBRC_OK || result == DBRC_INTERRUPTED || global_stop || own_stop) return result;
    if (!db_ldb_card_failed()) return result;
    std::printf("DB: Merging device %u again into local.db in memory\n", static_cast<unsigned>(dev_id));
    // All of the drive's entries, not only its new ones: a commit the card refused may have
    // cleared the drive's marks of entries it never took.
    return db_load_device(dev_id, false, &global_stop, &own_stop);
}

void dbTellCardFailureOnce(bool at_start) {
    if (!db_ldb_take_memory_notice()) return;
    const std::string text = sys_notice(sys_notice_id::cannot_save);
    if (at_start)
        dbAddStartNotice(text);
    else
        dbPopup(POPUP_ID_LOAD_ERROR, text.c_str());
}
