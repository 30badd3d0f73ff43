// Making and freeing the library's records.
#include "db/records/db_records.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// calloc zero-fills the single record, so every string and list pointer starts null and every
// number 0. The free functions can therefore free each string field of a fresh, unfilled record
// without checks.
template <typename Rec> Rec *allocZeroed() {
    return static_cast<Rec *>(std::calloc(1, sizeof(Rec)));
}

// Setting the caller's pointer to null after the free means a record cleared once can be cleared
// or freed again without freeing the same block twice.
template <typename T> void freeAndClear(T **p) {
    std::free(*p);
    *p = nullptr;
}

} // namespace

DbSongRec *db_alloc_song_rec() {
    return allocZeroed<DbSongRec>();
}

DbPlaylistRec *db_alloc_playlist_rec() {
    return allocZeroed<DbPlaylistRec>();
}

DbDevRec *db_alloc_dev_rec() {
    return allocZeroed<DbDevRec>();
}

DbAnalysisRec *db_alloc_analysis_rec() {
    return allocZeroed<DbAnalysisRec>();
}

char *db_alloc_rec_string(const char *text) {
    if (text == nullptr) text = "";
    // The size counts the terminating zero, so memcpy copies it as well: "abc" gives a 4-byte
    // block.
    const std::size_t size = std::strlen(text) + 1;
    char *copy = static_cast<char *>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

void db_free_song_rec(DbSongRec *rec) {
    if (rec == nullptr) return;
    // std::free does nothing for null, so fields that were never filled need no check.
    for (char *text : {rec->filepath, rec->title, rec->artist, rec->album, rec->genre, rec->format,
                       rec->comments, rec->key, rec->artpath})
        std::free(text);
    std::free(rec);
}

void db_clear_plist_rec(DbPlaylistRec *rec) {
    if (rec == nullptr) return;
    freeAndClear(&rec->name);
    freeAndClear(&rec->filepath);
    // The modification text goes too: a record refilled in a loop would otherwise lose one
    // string per playlist.
    freeAndClear(&rec->modified);
    freeAndClear(&rec->songlist);
    freeAndClear(&rec->devicelist);
    // The length is zeroed together with the now-null arrays, which keeps the rule
    // db_append_to_songlist needs (null arrays only with length 0) when the record is refilled.
    rec->list_length = 0;
    rec->deviceID = 0;
    rec->plID = 0;
    rec->modified_u32 = 0;
}

void db_free_plist_rec(DbPlaylistRec *rec) {
    // Clearing first frees every owned string and both lists; only then does the record itself go.
    db_clear_plist_rec(rec);
    std::free(rec);
}

DbDevRec *db_free_dev_rec(DbDevRec *rec) {
    if (rec == nullptr) return nullptr;
    for (char *text : {rec->name, rec->device_root, rec->root_folder, rec->dev_id_str}) std::free(text);
    std::free(rec);
    return nullptr;
}

void db_free_analysis_rec(DbAnalysisRec *rec) {
    if (rec == nullptr) return;
    for (char *text : {rec->hash, rec->jt_path, rec->preview_path, rec->beatgrid_path, rec->wave_file_path})
        std::free(text);
    std::memset(static_cast<void *>(rec), 0, sizeof *rec);
    std::free(rec);
}

void db_free_rbox_rec(DbRBoxRec *rec) {
    std::free(rec);
}

void db_free_songlist(u32 **songlist) {
    // freeAndClear dereferences its argument, so a null outer pointer must be stopped here.
    if (songlist != nullptr) freeAndClear(songlist);
}

void db_free_rec_data(char **text) {
    if (text != nullptr) freeAndClear(text);
}
