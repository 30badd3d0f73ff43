// The library's direct calls as the player and the controls use them, held in memory.
#include "db/drives/db_cursors.h"
#include "db/queue/db_rbox.h"
#include "db/records/db_records.h"
#include "db/records/db_settings.h"
#include "db/records/db_tempo.h"
#include "db/thread/db_deck_store.h"
#include "neighbours/neighbours.h"
#include "sys/dispatch/dispatch.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

namespace {

// The rows a new local database is created with; a code without a row reads as 0xFFFF.
constexpr std::pair<u32, u32> kCreatedSettings[] = {
    {SETTING_AUTO_CUE, 2},         {SETTING_AUTOLOOP_LEN, 0},      {SETTING_HEADPHONE_SPLIT, 1},
    {SETTING_PITCH_SLIDER, 2},     {SETTING_SYNC_BEHAVIOUR, 0},    {SETTING_XFADE_CURVE, 2},
    {SETTING_XFADE_TIME, 0},       {SETTING_HAMSTER_SWITCH, 0},    {SETTING_PLTTR_STRT_SPD, 3},
    {SETTING_PLTTR_BRK_SPD, 3},    {SETTING_PLTTR_RLS_SPD, 3},     {SETTING_LANGUAGE, 0},
    {SETTING_LOAD_WARNING, 0},     {SETTING_TIME_DESC, 1},         {SETTING_JUMPTO, 0},
    {SETTING_TRACK_END_WARNING, 3}, {SETTING_SHUTOFF_TIME, 2},     {SETTING_HIDE_DEMOS, 0},
    {SETTING_SCREEN_BRIGHTNESS, 200}, {SETTING_VU, 0},             {SETTING_SOFT_TAKEOVER, 0},
    {SETTING_MIDI_CHANNEL, 0},     {SETTING_MIC_BOOST, 0},         {SETTING_HEADPHONE_BOOST, 0},
    {SETTING_ANALYZE, 0},
};

// Each cursor of a song holds this until something stores it, so a song never stored reads back
// 0xFFFFFFFF in all ten places.
constexpr u32 kUnset = 0xFFFFFFFFu;
constexpr int kCursorCount = 10; // 0..7 stored with the song, 8 and 9 from its analysis

// One song's cursors and gain. writes counts the calls of db_set_user_cursors, db_set_cursor and
// db_store_deck_cursors; untold counts only the db_store_deck_cursors calls made with tell false.
// The fake_library_store_ seeds count neither.
struct SongCursors {
    std::array<u32, kCursorCount> cursors;
    u32 gain = 200;
    u32 writes = 0;
    u32 untold = 0;
    SongCursors() { cursors.fill(kUnset); }
};

// The whole fake library, read and changed only under lock. rbox keeps queue order. deckEntry
// holds the entry loaded on deck A and deck B, 0 for an empty deck. cursors gains a default
// SongCursors the first time any call indexes a song, reads included.
struct Library {
    std::map<u32, u32> settings;
    std::vector<fake_rbox_entry> rbox;
    u32 nextEntryId = 1;
    std::array<u32, 2> deckEntry{};
    std::map<u32, SongCursors> cursors;
    std::map<u32, float> tapped;
    std::map<u32, int> tappedType;
};

// std::mutex is not recursive, so no function here may call another that takes it.
std::mutex lock;
Library library;

// The caller holds lock. The whole state is replaced first, so ids start again at 1 and every
// stored cursor, tap and queue entry is gone before the created settings rows are written.
void resetLocked() {
    library = Library{};
    for (const auto &[code, value] : kCreatedSettings) library.settings[code] = value;
}

// A static object fills the created settings before any test runs, without taking the lock.
struct Init {
    Init() { resetLocked(); }
} init;

// Linear search by entry id. The pointer stays good only until rbox is next inserted into or
// erased from.
fake_rbox_entry *findEntry(u32 entry_id) {
    for (auto &e : library.rbox)
        if (e.entry_id == entry_id) return &e;
    return nullptr;
}

// Index right after the last playing or played entry.
std::size_t afterLastPlayed() {
    // Ends one past the last entry at DB_PS_PLAYING or above, whatever lies before it. States
    // [PLAYED, NOT_LOADED, PLAYING, NOT_LOADED] give 3. An empty queue, or one with nothing
    // played, gives 0.
    std::size_t at = 0;
    for (std::size_t i = 0; i < library.rbox.size(); ++i)
        if (library.rbox[i].play_state >= DB_PS_PLAYING) at = i + 1;
    return at;
}

bool onMainDeck(u32 entry_id) {
    // Entry id 0 never counts, since 0 is how deckEntry marks an empty deck.
    return entry_id != 0 && (library.deckEntry[0] == entry_id || library.deckEntry[1] == entry_id);
}

} // namespace

void fake_library_reset() {
    std::lock_guard guard(lock);
    resetLocked();
}

// Returns lock already held: every other function here blocks until the caller drops it, and
// calling one from the same thread would lock the mutex twice.
std::unique_lock<std::mutex> fake_library_hold() {
    return std::unique_lock<std::mutex>(lock);
}

void fake_library_set_setting(u32 code, u32 value) {
    std::lock_guard guard(lock);
    library.settings[code] = value;
}

std::vector<fake_rbox_entry> fake_rbox_entries() {
    std::lock_guard guard(lock);
    return library.rbox;
}

void fake_rbox_set_playstate(u32 entry_id, u8 state) {
    std::lock_guard guard(lock);
    if (fake_rbox_entry *e = findEntry(entry_id)) e->play_state = state;
}

void fake_library_observe(const msg &m) {
    // Only sysex messages for deck ids up to DECK_B are followed. The message's id indexes
    // deckEntry directly.
    if (!msg_is_sysex(&m) || m.sysex.id > DECK_B) return;
    const u16 deck = m.sysex.id;
    std::lock_guard guard(lock);
    switch (msg_get_name(&m)) {
    case mLoadConfirm:
        // The entry comes from the message, so a load confirm also records an entry the queue
        // lacks. In that case no play state changes, and onMainDeck still treats that entry as
        // loaded.
        library.deckEntry[deck] = m.sysex.body.track.rbox_id;
        if (fake_rbox_entry *e = findEntry(library.deckEntry[deck])) e->play_state = DB_PS_LOADED;
        break;
    case mPlayConfirm:
        if (fake_rbox_entry *e = findEntry(library.deckEntry[deck])) e->play_state = DB_PS_PLAYING;
        break;
    case mUnloadConfirm:
        if (fake_rbox_entry *e = findEntry(library.deckEntry[deck])) {
            // Unloading sends a loaded entry back to not loaded and a playing one to played; any
            // other state stays.
            if (e->play_state == DB_PS_LOADED) e->play_state = DB_PS_NOT_LOADED;
            else if (e->play_state == DB_PS_PLAYING) e->play_state = DB_PS_PLAYED;
        }
        library.deckEntry[deck] = 0;
        break;
    default:
        break;
    }
}

void fake_library_store_cursors(u32 song_id, u32 cue, u32 t1, u32 t2, u32 t3, u32 gain, u32 start) {
    std::lock_guard guard(lock);
    SongCursors &c = library.cursors[song_id];
    c.cursors[DB_CURSOR_CUE] = cue;
    c.cursors[DB_CURSOR_T1] = t1;
    c.cursors[DB_CURSOR_T2] = t2;
    c.cursors[DB_CURSOR_T3] = t3;
    c.cursors[DB_CURSOR_SONG_START] = start;
    c.gain = gain;
}

void fake_library_store_loop(u32 song_id, u32 type, u32 start, u32 end) {
    std::lock_guard guard(lock);
    SongCursors &c = library.cursors[song_id];
    c.cursors[DB_CURSOR_LOOP_TYPE] = type;
    c.cursors[DB_CURSOR_LOOP_START] = start;
    c.cursors[DB_CURSOR_LOOP_END] = end;
}

fake_song_cursors fake_library_cursors(u32 song_id) {
    std::lock_guard guard(lock);
    fake_song_cursors out{};
    // operator[] adds an unknown song, so the answer is all kUnset with gain 200 and zero counts.
    const SongCursors &c = library.cursors[song_id];
    std::copy(c.cursors.begin(), c.cursors.end(), out.cursors);
    out.gain = c.gain;
    out.writes = c.writes;
    out.untold = c.untold;
    return out;
}

int fake_library_tapped_type(u32 song_id) {
    std::lock_guard guard(lock);
    auto it = library.tappedType.find(song_id);
    // -1 means no tap was stored for the song.
    return it == library.tappedType.end() ? -1 : it->second;
}

float fake_library_tapped_bpm(u32 song_id) {
    std::lock_guard guard(lock);
    auto it = library.tapped.find(song_id);
    // 9999.0f means no tap was stored for the song.
    return it == library.tapped.end() ? 9999.0f : it->second;
}

// ---- Settings ----

u32 db_get_setting(u32 code) {
    std::lock_guard guard(lock);
    auto it = library.settings.find(code);
    return it == library.settings.end() ? 0xFFFFu : it->second;
}

int db_save_setting(u16 code, s32 value) {
    std::lock_guard guard(lock);
    // A negative value is kept as its bit pattern, so -1 reads back as 0xFFFFFFFF.
    library.settings[code] = static_cast<u32>(value);
    return 0;
}

// ---- Play queue ----

u32 db_append_rbox_entry(u32 song_id) {
    std::lock_guard guard(lock);
    // Ids start at 1 and only grow, so 0 never names an entry.
    const u32 id = library.nextEntryId++;
    library.rbox.push_back({id, song_id, DB_PS_NOT_LOADED});
    return id;
}

u32 db_prepend_rbox_entry(u32 song_id) {
    std::lock_guard guard(lock);
    const u32 id = library.nextEntryId++;
    // Goes right after the last playing or played entry, not at the front. [PLAYED, NOT_LOADED]
    // puts the new entry at index 1.
    library.rbox.insert(library.rbox.begin() + static_cast<long>(afterLastPlayed()),
                        {id, song_id, DB_PS_NOT_LOADED});
    return id;
}

int db_delete_track_from_rbox(u32 song_id) {
    {
        std::lock_guard guard(lock);
        std::erase_if(library.rbox, [&](const fake_rbox_entry &e) { return e.song_id == song_id; });
    }
    msg m{};
    msg_stuff_sysex(&m, mRefreshScreenData, REFRESH_RBOX);
    // Posted after the lock is released, so a wait for room in the queue never holds the library
    // up.
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
    return 0;
}

u32 db_get_entry_song_id(u32 entry_id) {
    std::lock_guard guard(lock);
    const fake_rbox_entry *e = findEntry(entry_id);
    return e ? e->song_id : 0;
}

u32 db_get_entry_playstate(u32 entry_id) {
    std::lock_guard guard(lock);
    const fake_rbox_entry *e = findEntry(entry_id);
    // 255 answers for an entry id the queue does not hold.
    return e ? e->play_state : 255;
}

u32 db_get_next_two_unloaded_entries(u32 entry_ids[2], u32 song_ids[2]) {
    std::lock_guard guard(lock);
    entry_ids[0] = entry_ids[1] = 0;
    song_ids[0] = song_ids[1] = 0;
    const std::size_t n = library.rbox.size();
    const std::size_t start = afterLastPlayed();
    int found = 0;
    // From the library's position to the end, then round to the first unloaded entry.
    for (std::size_t k = 0; k < n && found < 2; ++k) {
        const fake_rbox_entry &e = library.rbox[(start + k) % n];
        if (e.play_state != DB_PS_NOT_LOADED || onMainDeck(e.entry_id)) continue;
        entry_ids[found] = e.entry_id;
        song_ids[found] = e.song_id;
        ++found;
    }
    // 0 when no entry qualifies; the second slot stays 0 when only one does.
    return entry_ids[0];
}

u32 db_is_rbox_id_in_deck(u32 entry_id) {
    std::lock_guard guard(lock);
    if (entry_id != 0 && library.deckEntry[0] == entry_id) return 0;
    if (entry_id != 0 && library.deckEntry[1] == entry_id) return 1;
    // 0 for deck A, 1 for deck B, 2 when the entry is on neither deck or is 0.
    return 2;
}

// ---- Cursors and tempo ----

dbRtnCode db_get_all_cursors(u32 return_triggers[8], u32 *gain, u32 song_id) {
    // Song 0 is refused before anything is read. Only cursors 0 to 7 are copied, so 8 and 9 come
    // back only through db_get_cursor.
    if (song_id == 0) return DBRC_DB_NOT_FOUND;
    std::lock_guard guard(lock);
    const SongCursors &c = library.cursors[song_id];
    std::copy_n(c.cursors.begin(), 8, return_triggers);
    if (gain) *gain = c.gain;
    return DBRC_OK;
}

dbRtnCode db_get_user_cursors(u32 return_triggers[8], u32 song_id) {
    return db_get_all_cursors(return_triggers, nullptr, song_id);
}

dbRtnCode db_get_cursor(u32 *trigger_value, u32 trigger_index, u32 song_id) {
    // Accepts indexes 0 to 9, unlike db_store_deck_cursors, which takes 0 to 7.
    if (trigger_index >= kCursorCount) return DBRC_NOT_ENOUGH_DATA;
    if (song_id == 0) return DBRC_DB_NOT_FOUND;
    std::lock_guard guard(lock);
    *trigger_value = library.cursors[song_id].cursors[trigger_index];
    return DBRC_OK;
}

dbRtnCode db_set_user_cursors(u32 trigger_value[4], u32 gain, u32 song_id) {
    if (song_id == 0) return DBRC_DB_NOT_FOUND;
    std::lock_guard guard(lock);
    SongCursors &c = library.cursors[song_id];
    // The four values land in cursors 0 to 3.
    std::copy_n(trigger_value, 4, c.cursors.begin());
    c.gain = gain;
    ++c.writes;
    return DBRC_OK;
}

dbRtnCode db_set_cursor(u32 *trigger_value, u32 trigger_index, u32 song_id) {
    if (trigger_index >= kCursorCount) return DBRC_NOT_ENOUGH_DATA;
    if (song_id == 0) return DBRC_DB_NOT_FOUND;
    std::lock_guard guard(lock);
    SongCursors &c = library.cursors[song_id];
    c.cursors[trigger_index] = *trigger_value;
    ++c.writes;
    return DBRC_OK;
}

dbRtnCode db_store_deck_cursors(u32 song_id, const DbCursorChange *changes, int count, const u32 *gain, bool tell) {
    if (song_id == 0) return DBRC_DB_NOT_FOUND;
    // Every index is checked before any is stored, so one bad change leaves the song untouched.
    for (int i = 0; i < count; ++i)
        if (changes[i].index >= 8) return DBRC_DB_ERROR;
    std::lock_guard guard(lock);
    SongCursors &c = library.cursors[song_id];
    for (int i = 0; i < count; ++i) c.cursors[changes[i].index] = changes[i].value;
    if (gain != nullptr) c.gain = *gain;
    // One write per call, however many changes it carries.
    ++c.writes;
    if (!tell) ++c.untold;
    return DBRC_OK;
}

dbRtnCode db_set_tapped_bpm(u32 song_id, float bpm, bpmType type, bool *drive_refused) {
    // The fake never reports a refusal by the drive.
    if (drive_refused != nullptr) *drive_refused = false;
    {
        std::lock_guard guard(lock);
        library.tapped[song_id] = bpm;
        library.tappedType[song_id] = type;
    }
    msg m{};
    msg_stuff_db(&m, mRefreshData, 0, song_id, nullptr);
    // The refresh is posted outside the lock, as in db_delete_track_from_rbox.
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
    return DBRC_OK;
}

dbRtnCode db_store_deck_tempo(u32 song_id, float bpm, bpmType type) {
    // Lands in the same tap store, so fake_library_tapped_bpm reads deck tempos too.
    return db_set_tapped_bpm(song_id, bpm, type);
}

u32 db_get_last_played_sort() {
    std::lock_guard guard(lock);
    return static_cast<u32>(afterLastPlayed());
}
