// The analysis program's path, beside deckhost in the unit's tree unless DECKHOST_TRACKSCAN
// names another.
#include "bak/bak.h"

#include "platform/platform.h"

#include <pthread.h>
#include <string>

namespace {

pthread_mutex_t path_lock = PTHREAD_MUTEX_INITIALIZER;
// Built once and never changed, so that every caller may keep the pointer.
std::string *trackscan_path = nullptr;

} // namespace

const char *bak_get_trackscan_path() {
    pthread_mutex_lock(&path_lock);
    if (trackscan_path == nullptr)
        trackscan_path = new std::string(platform_tool_path(PLATFORM_TOOL_TRACKSCAN));
    pthread_mutex_unlock(&path_lock);
    return trackscan_path->c_str();
}
