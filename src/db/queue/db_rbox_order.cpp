// Sorting and shuffling the entries of the play queue that are not playing yet.
#include "db/queue/db_rbox.h"

#include "db/connect/db_handles.h"
#include "db/queue/db_rbox_internal.h"

#include <chrono>
#include <mutex>
#include <numeric>
#include <random>
#include <vector>

using namespace db_rbox_detail;

namespace {

// Seeded once from the clock, so that every boot shuffles differently; tests seed it.
std::mutex shuffle_lock;
std::mt19937 shuffle_gen;
bool shuffle_seeded = false;

// Returns one draw of the shared generator, taken under shuffle_lock so that concurrent callers
// never touch it at the same time. On the first draw it seeds the generator from the system clock,
// unless db_rbox_seed_shuffle has already seeded it.
u32 nextRandom() {
    const std::lock_guard<std::mutex> hold(shuffle_lock);
    if (!shuffle_seeded) {
        shuffle_gen.seed(static_cast<u32>(std::chrono::system_clock::now().time_since_epoch().count()));
        shuffle_seeded = true;
    }
    return static_cast<u32>(shuffle_gen());
}

// Picks the id query for a sort code, and each query breaks ties on a second column. Any code not
// matched below, including an unknown one, sorts by title and then by artist. The %i is filled
// with the highest play state that still gets reordered.
const char *orderQuery(u32 order) {
    switch (order) {
    case DB_RBOX_ARTIST:
        return "SELECT Rbox.id FROM RBox, Songs WHERE RBox.songid=Songs.songid AND RBox.play_state <=%i "
               "ORDER BY "
               "Songs.artist COLLATE EURO ASC, Songs.title COLLATE EURO ASC;";
    case DB_RBOX_BPM:
        return "SELECT Rbox.id FROM RBox, Songs WHERE RBox.songid=Songs.songid AND RBox.play_state <=%i "
               "ORDER BY "
               "Songs.bpm_tapped ASC, Songs.title COLLATE EURO ASC;";
    case DB_RBOX_DURATION:
        return "SELECT Rbox.id FROM RBox, Songs WHERE RBox.songid=Songs.songid AND RBox.play_state <=%i "
               "ORDER BY "
               "Songs.playtime ASC, Songs.title COLLATE EURO ASC;";
    default:
        return "SELECT Rbox.id FROM RBox, Songs WHERE RBox.songid=Songs.songid AND RBox.play_state <=%i "
               "ORDER BY "
               "Songs.title COLLATE EURO ASC, Songs.artist COLLATE EURO ASC;";
    }
}

// Gives the entries not yet playing positions from start on, in order (DbRboxSortByCode), in one
// transaction. Returns: the mapped result.
dbRtnCode reorder(sqlite3 *con, u32 order, u32 start) {
    std::vector<u32> ids;
    std::vector<u32> positions;
    const char *update;
    // The shuffle keeps the ids in their current order and scrambles the positions instead, using
    // a Fisher–Yates pass over 0..n-1 and then adding start. With three entries and start 7, the
    // ids get 7, 8 and 9 in a random pairing.
    if (order == DB_RBOX_SHUFFLED) {
        const DbSqlText sql(sqlite3_mprintf(
            "SELECT id FROM RBox WHERE play_state<=%i ORDER BY sort_order ASC;", DB_PS_LOADED));
        if (!readIds(con, sql.get(), &ids)) return DBRC_DB_ERROR;
        std::vector<u32> perm(ids.size());
        std::iota(perm.begin(), perm.end(), 0u);
        for (std::size_t k = perm.size(); k-- > 1;) std::swap(perm[k], perm[nextRandom() % (k + 1)]);
        for (const u32 p : perm) positions.push_back(start + p);
        update = "UPDATE RBox SET sort_order=?1 WHERE id=?2;";
    } else {
        const DbSqlText sql(sqlite3_mprintf(orderQuery(order), DB_PS_LOADED));
        if (!readIds(con, sql.get(), &ids)) return DBRC_DB_ERROR;
        // Sorted ids take consecutive positions in query order: the first gets start, the next
        // start+1, and so on.
        for (std::size_t i = 0; i < ids.size(); ++i) positions.push_back(start + static_cast<u32>(i));
        update = "UPDATE RBox SET sort_order =?1 WHERE id =?2;";
    }
    return writePositions(con, ids, positions, update);
}

} // namespace

// Fixing the seed makes every later shuffle sequence repeat, because mt19937 output depends only
// on its seed. Setting shuffle_seeded also stops nextRandom from reseeding from the clock.
void db_rbox_seed_shuffle(u32 seed) {
    const std::lock_guard<std::mutex> hold(shuffle_lock);
    shuffle_gen.seed(seed);
    shuffle_seeded = true;
}

// start is read before the queue transaction opens. It is the first position not yet playing, so
// entries already playing keep their places.
dbRtnCode db_rbox_shuffle(u32 order) {
    const u32 start = db_get_next_unplayed_sort();
    bool opened = false;
    const dbRtnCode result = changeQueue(nullptr, [&](sqlite3 *con) {
        opened = con != nullptr;
        return opened ? reorder(con, order, start) : DBRC_DB_NOT_FOUND;
    });
    // With no connection the queue was not touched, so next_sort_id and the screens are left as
    // they were.
    if (!opened) return result;
    u32 entry = 0;
    u32 position = 0;
    // After the reorder, the automatic mix restarts from the first entry that is not yet loaded.
    db_get_first_unloaded_entry(nullptr, &entry, &position);
    next_sort_id.store(position, std::memory_order_relaxed);
    refresh();
    return result;
}
