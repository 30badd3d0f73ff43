// make-player-db DIR [--touch N] [--invalid]: writes a player's database into DIR: three tracks
// ("Song One" at 128 BPM, "Song Two" at 0 BPM, one without a title), their files, a playlist
// "Set" of the first and third, and the master and podcast playlists libgpod keeps. --touch N
// marks track N (1..3) of an existing database as modified now; --invalid writes a database
// whose device information names no model.
#include <gpod/itdb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr time_t kAdded = 1600000000;

struct TrackInfo {
    const char *title;
    const char *artist;
    guint16 bpm;
    const char *ipod_path;
};

constexpr TrackInfo kTracks[] = {
    {"Song One", "Artist One", 128, ":iPod_Control:Music:F00:AAAA.mp3"},
    {"Song Two", "Artist Two", 0, ":iPod_Control:Music:F01:BBBB.m4a"},
    {nullptr, nullptr, 120, ":iPod_Control:Music:F02:CCCC.mp3"},
};

int fail(const char *what, GError *error) {
    fprintf(stderr, "make-player-db: %s: %s\n", what, error != nullptr ? error->message : "failed");
    g_clear_error(&error);
    return 1;
}

void touchFile(const std::string &dir, const char *ipod_path) {
    std::string path = ipod_path;
    itdb_filename_ipod2fs(path.data());
    const std::string full = dir + path;
    const std::string folder = full.substr(0, full.rfind('/'));
    g_mkdir_with_parents(folder.c_str(), 0755);
    if (FILE *f = std::fopen(full.c_str(), "wb")) {
        std::fputs("audio", f);
        std::fclose(f);
    }
}

int create(const std::string &dir, bool invalid) {
    GError *error = nullptr;
    g_mkdir_with_parents(dir.c_str(), 0755);
    if (!itdb_init_ipod(dir.c_str(), invalid ? nullptr : "MA147", "Player", &error))
        return fail("init", error);
    Itdb_iTunesDB *itdb = itdb_parse(dir.c_str(), &error);
    if (itdb == nullptr) return fail("parse", error);
    Itdb_Playlist *set = itdb_playlist_new("Set", FALSE);
    itdb_playlist_add(itdb, set, -1);
    set->timestamp = kAdded;
    Itdb_Playlist *master = itdb_playlist_mpl(itdb);
    int index = 0;
    for (const TrackInfo &info : kTracks) {
        Itdb_Track *track = itdb_track_new();
        track->title = info.title != nullptr ? g_strdup(info.title) : nullptr;
        track->artist = info.artist != nullptr ? g_strdup(info.artist) : nullptr;
        track->album = g_strdup("Album");
        track->BPM = info.bpm;
        track->ipod_path = g_strdup(info.ipod_path);
        track->tracklen = 215000;
        track->track_nr = index + 1;
        track->bitrate = 128;
        track->year = 2010;
        track->time_added = kAdded;
        track->time_modified = kAdded;
        itdb_track_add(itdb, track, -1);
        if (master != nullptr) itdb_playlist_add_track(master, track, -1);
        if (index != 1) itdb_playlist_add_track(set, track, -1);
        touchFile(dir, info.ipod_path);
        ++index;
    }
    const bool written = itdb_write(itdb, &error);
    itdb_free(itdb);
    return written ? 0 : fail("write", error);
}

int touch(const std::string &dir, int n) {
    GError *error = nullptr;
    Itdb_iTunesDB *itdb = itdb_parse(dir.c_str(), &error);
    if (itdb == nullptr) return fail("parse", error);
    GList *node = g_list_nth(itdb->tracks, static_cast<guint>(n - 1));
    if (node == nullptr) {
        itdb_free(itdb);
        fprintf(stderr, "make-player-db: no track %d\n", n);
        return 1;
    }
    static_cast<Itdb_Track *>(node->data)->time_modified = time(nullptr);
    const bool written = itdb_write(itdb, &error);
    itdb_free(itdb);
    return written ? 0 : fail("write", error);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: make-player-db DIR [--touch N] [--invalid]\n");
        return 2;
    }
    const std::string dir = argv[1];
    if (argc == 4 && std::strcmp(argv[2], "--touch") == 0) return touch(dir, std::atoi(argv[3]));
    if (argc == 3 && std::strcmp(argv[2], "--invalid") == 0) return create(dir, true);
    if (argc == 2) return create(dir, false);
    fprintf(stderr, "usage: make-player-db DIR [--touch N] [--invalid]\n");
    return 2;
}
