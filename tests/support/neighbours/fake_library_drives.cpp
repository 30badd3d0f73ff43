// The library's drive list, drive records, song records and theme as the interface reads them.
// Records are built the way the library builds them, so the library's own free functions
// release them.
#include "db/drives/db_devices.h"
#include "db/browse/db_list.h"
#include "db/records/db_records.h"
#include "db/records/db_settings.h"
#include "db/records/db_song_read.h"
#include "neighbours/neighbours.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// One lock guards the drive list, the free minutes, the DJ name and the songs, so a test changing
// any of them never interleaves with the interface reading them.
std::mutex lock;
// The order of this vector is the row order of every drive list driveList builds.
std::vector<std::pair<u32, std::string>> drives;
// Reported only by the list with time, for every drive alike.
int minutesFree = 60;
std::map<u32, fake_song> songs;

// Strings go on the heap through strdup, like the calloc'd records and lists, so they can be
// released with free.
char *copy(const std::string &text) {
    return strdup(text.c_str());
}

} // namespace

// Replaces the whole set; an empty vector makes every drive list answer null.
void fake_library_set_drives(std::vector<std::pair<u32, std::string>> attached) {
    std::lock_guard guard(lock);
    drives = std::move(attached);
}

namespace {
std::string djName = "Quilo4";
} // namespace

void fake_library_set_dj_name(std::string name) {
    std::lock_guard guard(lock);
    djName = std::move(name);
}

// The buffer must hold DB_DJ_NAME_SIZE bytes: snprintf cuts a longer name to one byte less and
// always ends it with a terminator. Always answers code 0.
dbRtnCode db_get_dj_name(char *buffer) {
    std::lock_guard guard(lock);
    std::snprintf(buffer, DB_DJ_NAME_SIZE, "%s", djName.c_str());
    return static_cast<dbRtnCode>(0);
}

void fake_library_set_drive_minutes(int minutes) {
    std::lock_guard guard(lock);
    minutesFree = minutes;
}

namespace {

// The drives as the library lists them: id, name and a third column.
DbList *driveList(const char *third_name, const std::string &third) {
    // driveList takes the lock itself, so no caller may hold it when calling in, since the mutex
    // is not recursive.
    std::lock_guard guard(lock);
    // No drives gives null, not a list with only a header row.
    if (drives.empty()) return nullptr;
    auto *list = static_cast<DbList *>(std::calloc(1, sizeof(DbList)));
    list->rows = static_cast<int>(drives.size());
    list->cols = 3;
    // A header row plus one row per drive, three cells each, row by row: two drives give (2 + 1) *
    // 3 = 9 cells.
    list->results = static_cast<char **>(std::calloc((drives.size() + 1) * 3, sizeof(char *)));
    char **cell = list->results;
    // The first two column names are fixed; the third names whatever the caller reports per drive.
    for (const char *name : {"ListID", "ListSort", third_name}) *cell++ = strdup(name);
    for (const auto &[id, name] : drives) {
        *cell++ = copy(std::to_string(id));
        *cell++ = copy(name);
        *cell++ = copy(third);
    }
    return list;
}

} // namespace

// Both arguments are ignored; each drive reports status "1".
DbList *db_get_dev_list(DbList *, const void *) {
    return driveList("status", "1");
}

DbList *db_get_dev_list_with_time() {
    int minutes = 0;
    {
        std::lock_guard guard(lock);
        minutes = minutesFree;
    }
    return driveList("time_free", std::to_string(minutes));
}

char *db_get_theme_path() {
    return nullptr;
}

// Linear search that returns the first drive with this id; an unknown id gives null. Fields other
// than id and name stay zero from calloc.
DbDevRec *db_get_ldb_dev_rec(u32 dev_id) {
    std::lock_guard guard(lock);
    for (const auto &[id, name] : drives) {
        if (id != dev_id) continue;
        auto *rec = static_cast<DbDevRec *>(std::calloc(1, sizeof(DbDevRec)));
        rec->deviceID = id;
        rec->name = copy(name);
        return rec;
    }
    return nullptr;
}

DbSongRec *db_get_ddb_song_rec(u32 song_id) {
    std::lock_guard guard(lock);
    const auto known = songs.find(song_id);
    // A song set missing answers null; an id never set still gets a record, built below.
    if (known != songs.end() && known->second.missing) return nullptr;
    auto *rec = static_cast<DbSongRec *>(std::calloc(1, sizeof(DbSongRec)));
    rec->songID = song_id;
    if (known == songs.end()) {
        // For example, unset song 12 reads as title "Song 12" with every other field zero or null.
        rec->title = copy("Song " + std::to_string(song_id));
        return rec;
    }
    const fake_song &s = known->second;
    rec->title = copy(s.title);
    // Only the artist turns empty into null; the other strings are copied even when empty.
    rec->artist = s.artist.empty() ? nullptr : copy(s.artist);
    rec->album = copy(s.album);
    rec->genre = copy(s.genre);
    rec->format = copy(s.format);
    rec->comments = copy(s.comments);
    rec->bpm = s.bpm;
    rec->tapped_bpm = s.tapped_bpm;
    // The test's plain int is cast straight to bpmType, unchecked.
    rec->bpm_type = static_cast<bpmType>(s.bpm_type);
    rec->playtime = s.playtime;
    rec->trackNum = s.track;
    rec->year = s.year;
    rec->bitrate = s.bitrate;
    rec->deviceID = s.device;
    rec->is_analysed = s.analysed;
    return rec;
}

void fake_library_set_song(const fake_song &song) {
    std::lock_guard guard(lock);
    songs[song.id] = song;
}

void fake_library_forget_songs() {
    std::lock_guard guard(lock);
    songs.clear();
}

// Each drive reports the same space, "50".
DbList *db_get_dev_list_with_space() {
    return driveList("ListSpace", "50");
}

// The argument is ignored; all drives set count as active.
u32 db_get_active_dev_count(u32) {
    std::lock_guard guard(lock);
    return static_cast<u32>(drives.size());
}

bool db_is_scanning_any_device() {
    return false;
}
