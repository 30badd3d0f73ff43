// The recorder's default table: the library's reads and the interface's pop-up call-in. The
// session count and the call-in live in parts of deckhost that the engine's tools and tests do
// not link; there the count reads as 0 (exclusive creation still finds a free name) and the
// pop-up request is broadcast as the call-in would.
#include "snd_rec.h"

#include "db/drives/db_devices.h"
#include "db/drives/db_free_space.h"
#include "db/records/db_records.h"
#include "db/records/db_settings.h"
#include "db/thread/db_thread.h"
#include "lcd/lcd.h"
#include "sys/dispatch/dispatch.h"
#include "sys/msg/msgnames.h"

#pragma weak db_get_num_sessions_with_prefix
#pragma weak lcd_send_popup_request

namespace {

u32 sessionsWithPrefix(const char *prefix) {
    return &db_get_num_sessions_with_prefix != nullptr ? db_get_num_sessions_with_prefix(prefix) : 0;
}

void popup(unsigned id, unsigned data_id, char *text) {
    if (&lcd_send_popup_request != nullptr) {
        lcd_send_popup_request(id, data_id, text);
        return;
    }
    msg m{};
    msg_stuff_popup(&m, mDisplayPopupCmd, static_cast<u16>(id), 0, data_id, text, 0, 0);
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
}

time_t now() {
    return time(nullptr);
}

} // namespace

extern const rec_library rec_library_default;
const rec_library rec_library_default = {
    db_get_ldb_dev_rec, db_free_dev_rec, sessionsWithPrefix, db_get_free_time, db_get_dj_name, popup, now, nullptr,
};
