#include "db/cnt/cnt_song_check.h"
#include "db/cnt/cnt_names.h"
#include "db/cnt/cnt_song_length.h"

#include <glib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct FormatOf {
    const char *extension;
    const char *format;
};

constexpr FormatOf kFormats[] = {
    {".m4a", "MP4"}, {".mp4", "MP4"},   {".aac", "MP4"}, {".wav", "WAV"},
    {".aif", "AIFF"}, {".aiff", "AIFF"}, {".mp3", "MP3"}, {".flac", "FLAC"},
};

bool empty(const char *text) {
    return text == nullptr || text[0] == '\0';
}

// Replaces *field with text. Returns: true when it changed.
bool replace(char **field, const std::string &text) {
    char *copy = db_alloc_rec_string(text.c_str());
    if (copy == nullptr) return false;
    std::free(*field);
    *field = copy;
    return true;
}

// The extension of the file name itself: a "." in a folder's name is no extension.
std::string upperExtension(const char *path) {
    const char *slash = std::strrchr(path, '/');
    const char *name = slash != nullptr ? slash + 1 : path;
    const char *dot = std::strrchr(name, '.');
    if (dot == nullptr) return {};
    std::string extension(dot + 1);
    for (char &c : extension) c = g_ascii_toupper(c);
    return extension;
}

} // namespace

void cnt_read_decoder_times(DbSongRec *song) {
    CntDeckLength deck;
    cnt_read_deck_length(song->filepath, nullptr, &deck);
    song->playtime = deck.ms;
    song->bitrate = deck.bitrate;
}

namespace {

u32 estimatedPlaytime(u32 bitrate, u64 file_size) {
    double bytesPerMs = 24.0;
    if (bitrate != 0) bytesPerMs = std::fmax(bitrate / 1000.0 * 0.125, 1.0);
    const double ms = static_cast<double>(file_size) / bytesPerMs;
    return ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<u32>(ms);
}

} // namespace

const char *cnt_format_of(const char *path) {
    if (path == nullptr) return nullptr;
    const std::size_t length = std::strlen(path);
    for (const FormatOf &entry : kFormats) {
        const std::size_t n = std::strlen(entry.extension);
        if (length >= n && g_ascii_strcasecmp(path + length - n, entry.extension) == 0) return entry.format;
    }
    return nullptr;
}

bool cnt_check_song_rec(DbSongRec *song, u64 file_size) {
    if (song == nullptr || song->filepath == nullptr) return false;
    bool changed = false;
    if (empty(song->format)) changed |= replace(&song->format, upperExtension(song->filepath));
    if (empty(song->title)) {
        if (!empty(song->artist)) {
            changed |= replace(&song->title, std::string(CNT_UNKNOWN) + " by " + song->artist);
        } else if (char *name = cnt_alloc_file_name(song->filepath); name != nullptr) {
            changed |= replace(&song->title, name);
            std::free(name);
        }
    }
    for (char **field : {&song->artist, &song->album, &song->genre}) {
        if (empty(*field)) changed |= replace(field, CNT_UNKNOWN);
    }
    if (song->artpath == nullptr) changed |= replace(&song->artpath, "");
    if (empty(song->comments)) changed |= replace(&song->comments, " ");
    // The play time is the deck's length of the song. A tag's length disagrees with it: TLEN is
    // what a tagger wrote (or nothing), TagLib rounds to the millisecond where the deck cuts,
    // an MP4's track duration leaves out the encoder's priming frames that the deck plays. The
    // tag's length (or an estimate from the file size) stays only for a file the decoder
    // cannot open.
    CntDeckLength deck;
    const bool decoded = cnt_read_deck_length(song->filepath, nullptr, &deck);
    if (g_ascii_strcasecmp(song->format, "WAV") == 0) {
        changed |= song->bitrate != deck.bitrate;
        song->playtime = deck.ms;
        song->bitrate = deck.bitrate;
    } else if (decoded) {
        song->playtime = deck.ms;
    } else if (song->playtime == 0) {
        song->playtime = estimatedPlaytime(song->bitrate, file_size);
    }
    if (song->tapped_bpm != song->bpm) {
        song->tapped_bpm = song->bpm;
        changed = true;
    }
    return changed;
}
