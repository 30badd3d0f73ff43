// The one-time notice of the library's start: kept until the interface can show it.
#include "db/thread/db_thread_internal.h"
#include "sys/msg/popupids.h"

namespace {

std::string g_notice;

} // namespace

void dbAddStartNotice(const std::string &text) {
    // Composed notices follow one another as they are: the interface joins their sentences.
    g_notice += text;
}

void dbShowStartNotice() {
    if (g_notice.empty()) return;
    dbPopup(POPUP_ID_LOAD_ERROR, g_notice.c_str());
    g_notice.clear();
}
