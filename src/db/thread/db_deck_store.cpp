// The decks' stores of a song's positions, gain and tempo, and the one notice of a drive that
// refuses them: a DJ who goes on setting cue points on such a drive would otherwise lose them
// unseen.
#include "db/thread/db_deck_store.h"

#include "db/drives/db_devices.h"
#include "db/drives/db_ids.h"
#include "db/records/db_tempo.h"
#include "db/thread/db_thread_internal.h"
#include "sys/msg/notice.h"
#include "sys/msg/popupids.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <string>

namespace {

// Per drive id: its refusal was told since its last set-up. The player, the controls and the
// library thread store; whichever fails first tells.
std::array<std::atomic<bool>, DB_MAX_DEVICE_ID + 1> told{};

void tellOnce(u32 dev_id) {
    if (told[dev_id & DB_MAX_DEVICE_ID].exchange(true)) return;
    DbDevRec *drive = db_get_ldb_dev_rec(dev_id);
    const std::string name = drive != nullptr && drive->name != nullptr ? drive->name : "";
    db_free_dev_rec(drive);
    const std::string text = sys_notice(sys_notice_id::cursors_not_saved, {name});
    dbPopup(POPUP_ID_LOAD_ERROR, text.c_str());
}

} // namespace

dbRtnCode db_store_deck_cursors(u32 song_id, const DbCursorChange *changes, int count, const u32 *gain, bool tell) {
    const dbRtnCode result = db_store_cursors(song_id, changes, count, gain);
    if (result == DBRC_OK || song_id == 0) return result;
    std::printf("DB: Error - the cue points, loop or gain of song %u were not saved (%i)\n", song_id,
                static_cast<int>(result));
    if (tell) tellOnce(db_get_device_id(song_id));
    return result;
}

dbRtnCode db_store_deck_tempo(u32 song_id, float bpm, bpmType type) {
    bool refused = false;
    const dbRtnCode result = db_set_tapped_bpm(song_id, bpm, type, &refused);
    if (result == DBRC_OK || song_id == 0 || !refused) return result;
    std::printf("DB: Error - the tempo of song %u was not saved (%i)\n", song_id, static_cast<int>(result));
    tellOnce(db_get_device_id(song_id));
    return result;
}

void db_deck_store_rearm(u32 dev_id) {
    told[dev_id & DB_MAX_DEVICE_ID].store(false);
}
