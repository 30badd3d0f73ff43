/*
 * Holds the process-wide song source in an atomic pointer, which starts at the library's reads;
 * setting null restores them, so get never returns null.
 */
#include "snd_song_source.h"

#include "db/records/db_song_read.h"

#include <atomic>

namespace {

constexpr snd_song_source kLibrary{db_get_ddb_song_rec, db_get_analysis_rec};
std::atomic<const snd_song_source *> g_source{&kLibrary};

} // namespace

void snd_song_source_set(const snd_song_source *source) {
    g_source.store(source != nullptr ? source : &kLibrary, std::memory_order_release);
}

const snd_song_source *snd_song_source_get() {
    return g_source.load(std::memory_order_acquire);
}
