// The interface's pop-up call-in: posts what the interface's does (its text is not translated
// here). A library of its own, so that tools and tests that link the real library get it
// without the library's fakes.
#include "lcd/lcd.h"
#include "sys/dispatch/dispatch.h"

void lcd_send_popup_request(unsigned id, unsigned data_id, char *param_str) {
    msg m{};
    msg_stuff_popup(&m, mDisplayPopupCmd, static_cast<u16>(id), 0, data_id, param_str, 0, 0);
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
}
