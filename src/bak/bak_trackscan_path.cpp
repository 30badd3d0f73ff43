// The analysis program's path, beside deckhost in the unit's tree.
#include "bak/bak.h"

#include "sys/globals.h"

#include <climits>
#include <cstdio>
#include <pthread.h>

namespace {

pthread_mutex_t path_lock = PTHREAD_MUTEX_INITIALIZER;
// Room for any path the program's folder can have: a cut path would run another program.
char trackscan_path[PATH_MAX + 64];
bool path_built = false;

} // namespace

const char *bak_get_trackscan_path() {
    pthread_mutex_lock(&path_lock);
    if (!path_built) {
        std::snprintf(trackscan_path, sizeof trackscan_path, "%s/../../trackscan/%s/trackscan",
                      WORKING_PATH != nullptr ? WORKING_PATH : ".", "mx35r");
        path_built = true;
    }
    pthread_mutex_unlock(&path_lock);
    return trackscan_path;
}
