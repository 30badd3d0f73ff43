// The pop-up call-in of other modules, alone in its file: programs without the interface link
// a stand-in of the same name instead.
#include "lcd/lcd.h"
#include "sys/dispatch/dispatch.h"

#include <cstdlib>

void lcd_send_popup_request(unsigned id, unsigned data_id, char *param_str) {
    // The text is translated by the interface thread when it shows: gettext stays on that thread.
    msg m{};
    msg_stuff_popup(&m, mDisplayPopupCmd, static_cast<u16>(id), 0, data_id, param_str, 0, 0);
    // The interface frees the text once it has taken the request; when it has gone (the end has
    // begun), nobody will.
    if (q_broadcast_taken(&m, Q_PRIORITY, Q_WAIT_FOREVER) == 0) std::free(param_str);
}
