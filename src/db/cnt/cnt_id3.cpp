// MP3 tags through libid3tag. A tag from a drive may lack any frame or field, so every frame,
// field and string is checked before use.
#include "db/cnt/cnt_id3.h"
#include "db/cnt/cnt_id3_bounded.h"
#include "db/cnt/cnt_song_check.h"
#include "db/cnt/cnt_song_new.h"
#include "db/cnt/cnt_tag_text.h"

#include "db/text/db_text_bound.h"
#include "db/records/db_writers.h"
#include "orvsys/ufopen.h"
#include "sys/proc/verbose.h"

#include <glib.h>
#include <id3tag.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string utf8Of(const id3_ucs4_t *text) {
    if (text == nullptr) return {};
    id3_utf8_t *utf8 = id3_ucs4_utf8duplicate(text);
    if (utf8 == nullptr) return {};
    std::string out = cnt_trimmed(reinterpret_cast<const char *>(utf8));
    std::free(utf8);
    return out;
}

// Returns: the last non-empty string of the frame's text list, trimmed; present false when the
// frame is missing or has no string list.
std::string frameText(const id3_tag *tag, const char *id, bool *present = nullptr) {
    if (present != nullptr) *present = false;
    const id3_frame *frame = id3_tag_findframe(tag, id, 0);
    if (frame == nullptr) return {};
    const id3_field *field = id3_frame_field(frame, 1);
    if (field == nullptr || id3_field_type(field) != ID3_FIELD_TYPE_STRINGLIST) return {};
    if (present != nullptr) *present = true;
    for (unsigned i = id3_field_getnstrings(field); i-- > 0;) {
        const id3_ucs4_t *text = id3_field_getstrings(field, i);
        if (text == nullptr || text[0] == 0) continue;
        std::string out = utf8Of(text);
        if (!out.empty()) return out;
    }
    return {};
}

// Returns: every non-empty string of the frame's text list, joined (cnt_joined_values): an
// ID3v2.4 frame holds several artists or genres as several strings.
std::string frameValues(const id3_tag *tag, const char *id, bool genre = false) {
    const id3_frame *frame = id3_tag_findframe(tag, id, 0);
    if (frame == nullptr) return {};
    const id3_field *field = id3_frame_field(frame, 1);
    if (field == nullptr || id3_field_type(field) != ID3_FIELD_TYPE_STRINGLIST) return {};
    std::vector<std::string> values;
    for (unsigned i = 0; i < id3_field_getnstrings(field); ++i) {
        const id3_ucs4_t *text = id3_field_getstrings(field, i);
        if (text != nullptr && text[0] != 0) values.push_back(utf8Of(genre ? id3_genre_name(text) : text));
    }
    return cnt_joined_values(values);
}

std::string firstComment(const id3_tag *tag) {
    for (unsigned index = 0;; ++index) {
        const id3_frame *frame = id3_tag_findframe(tag, "COMM", index);
        if (frame == nullptr) return {};
        const id3_field *field = id3_frame_field(frame, 3);
        if (field == nullptr || id3_field_type(field) != ID3_FIELD_TYPE_STRINGFULL) continue;
        const id3_ucs4_t *text = id3_field_getfullstring(field);
        if (text != nullptr) return utf8Of(text);
    }
}

// Replaces *field with text, cut to the bound of every text the library keeps, when text is not
// empty.
void store(char **field, const std::string &text) {
    if (text.empty()) return;
    char *copy = db_alloc_rec_string(db_cut_text(text).c_str());
    if (copy == nullptr) return;
    std::free(*field);
    *field = copy;
}

void readTempo(const id3_tag *tag, DbSongRec *song) {
    bool present = false;
    const std::string text = frameText(tag, "TBPM", &present);
    if (!present) return;
    // g_ascii_strtod reads "128.5" the same under every locale.
    const double value = text.empty() ? 0.0 : g_ascii_strtod(text.c_str(), nullptr);
    song->bpm = std::isfinite(value) && std::fabs(value) < 1e6 ? static_cast<float>(value) : 0.0f;
    if (song->bpm > 0.1f) song->bpm_type = BPM_NotAn_Tag;
}

// libid3tag passes over a damaged ID3v2 header as if the file had no tag; such a file is
// refused rather than imported with its tags lost. Returns: false for a file that begins with
// "ID3" but whose header is not valid or claims more bytes than the file holds.
bool headerUsable(const char *path) {
    // On a drive, confined to it like every read of the song (ufopen).
    FILE *in = ufopen(path, "rb");
    if (in == nullptr) return false;
    id3_byte_t header[10];
    const std::size_t got = std::fread(header, 1, sizeof header, in);
    long fileSize = -1;
    if (std::fseek(in, 0, SEEK_END) == 0) fileSize = std::ftell(in);
    std::fclose(in);
    if (got < 3 || header[0] != 'I' || header[1] != 'D' || header[2] != '3') return true;
    if (got < sizeof header) return false;
    const long size = id3_tag_query(header, sizeof header);
    return size > 0 && fileSize >= 0 && size <= fileSize;
}

} // namespace

int cnt_read_id3_tags(const char *path, DbSongRec *song) {
    if (path == nullptr || song == nullptr || !headerUsable(path)) return -1;
    const CntId3Tag opened = cnt_id3_open_tag(path, false);
    const id3_tag *tag = opened.get();
    if (tag == nullptr) return -1;
    store(&song->title, frameValues(tag, "TIT2"));
    store(&song->artist, frameValues(tag, "TPE1"));
    store(&song->album, frameValues(tag, "TALB"));
    store(&song->genre, frameValues(tag, "TCON", true));
    store(&song->comments, firstComment(tag));
    if (const std::string year = frameText(tag, "TDRC"); !year.empty())
        song->year = static_cast<u16>(cnt_leading_number(year.c_str(), 0xFFFF));
    if (const std::string length = frameText(tag, "TLEN"); !length.empty())
        song->playtime = static_cast<u32>(cnt_leading_number(length.c_str(), 0xFFFFFFFF));
    if (const std::string track = frameText(tag, "TRCK"); !track.empty())
        song->trackNum = static_cast<u16>(cnt_leading_number(track.c_str(), 0xFFFF));
    readTempo(tag, song);
    store(&song->key, frameText(tag, "TKEY"));
    return 0;
}

int cnt_add_id3_song_rec(sqlite3 *ddb_con, sqlite3_stmt *insert_stmt, sqlite3_stmt *update_stmt,
                         const DbDevRec *drive, const char *file_path, u64 file_size, u32 m_time, u32 song_id,
                         bool modified) {
    if (drive == nullptr) return -1;
    DbSongRec *song = cnt_new_song_rec(song_id, drive->deviceID, file_path, m_time);
    if (song == nullptr) return -1;
    if (cnt_read_id3_tags(file_path, song) != 0) {
        if (verbose) printf("Invalid ID3 Tag. Skipping song: %s\n", file_path);
        db_free_song_rec(song);
        return -1;
    }
    cnt_check_song_rec(song, file_size);
    const int result = db_run_add_ddb_song_stmt(ddb_con, insert_stmt, update_stmt, drive->device_root,
                                                drive->root_folder, song, modified, 1);
    db_free_song_rec(song);
    return result;
}
