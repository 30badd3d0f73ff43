// A card that refuses local.db's writes: the library goes on with local.db in memory, a drive
// whose set-up failed for it is not at fault and is merged into the copy again, and the user is
// told once, as soon as it happens.
#include "db/connect/db_ldb_memory.h"
#include "db/drives/db_load.h"
#include "db/thread/db_thread_internal.h"
#include "sys/msg/msg.h"
#include "sys/msg/msgnames.h"
#include "sys/msg/msgvocab.h"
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

void dbTellCardFailureNow() {
    if (dbOnLibraryThread()) {
        dbTellCardFailureOnce(false);
        return;
    }
    // Any thread may meet the card's failure, the interface's among them: the library's own
    // thread shows the notice, so that no other waits on a queue. A full queue wakes it anyway.
    msgq *library = dbInQueue();
    if (library == nullptr) return;
    msg wake{};
    msg_stuff_sysex(&wake, mModuleWake, MODULE_DB);
    q_put(library, &wake, Q_PRIORITY, 0);
}

void dbTellCardFailureOnce(bool at_start) {
    if (!db_ldb_take_memory_notice()) return;
    const std::string text = sys_notice(sys_notice_id::cannot_save);
    if (at_start)
        dbAddStartNotice(text);
    else
        dbPopup(POPUP_ID_LOAD_ERROR, text.c_str());
}
