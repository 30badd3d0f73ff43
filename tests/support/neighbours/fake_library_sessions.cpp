// The library's deletion of a recorded session as the interface calls it: the ids asked for are
// written down (in a file of their own, so that programs with the real library thread never
// pull this in).
#include "db/thread/db_thread.h"
#include "neighbours/neighbours.h"

#include <mutex>
#include <utility>

namespace {

std::mutex lock;
std::vector<u32> deleted;

} // namespace

dbRtnCode db_delete_session_rec(u32 ldb_song_id) {
    std::lock_guard guard(lock);
    deleted.push_back(ldb_song_id);
    return DBRC_OK;
}

std::vector<u32> fake_library_take_deleted_sessions() {
    std::lock_guard guard(lock);
    return std::exchange(deleted, {});
}
