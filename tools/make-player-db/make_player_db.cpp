// make-player-db DIR [--touch N | --invalid | --large TRACKS MEMBERS | --compress | --bomb MIB]:
// writes a player's database into DIR: three tracks ("Song One" at 128 BPM, "Song Two" at 0 BPM,
// one without a title), their files, a playlist "Set" of the first and third, and the master and
// podcast playlists libgpod keeps. --touch N marks track N (1..3) of an existing database as
// modified now; --invalid writes a database whose device information names no model; --large
// writes TRACKS tracks (without files) and a playlist "Long" of MEMBERS members, the tracks
// over and over. --compress turns the database in DIR into the compressed form newer players
// keep ("iTunesCDB" in place of "iTunesDB"); --bomb replaces it with a compressed one whose
// body inflates to MIB MiB of zeros.
#include <gpod/itdb.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// Returns: a new track at ipod_path, added to itdb.
Itdb_Track *addTrack(Itdb_iTunesDB *itdb, const char *title, const char *artist, guint16 bpm, const char *ipod_path,
                     int number) {
    Itdb_Track *track = itdb_track_new();
    track->title = title != nullptr ? g_strdup(title) : nullptr;
    track->artist = artist != nullptr ? g_strdup(artist) : nullptr;
    track->album = g_strdup("Album");
    track->BPM = bpm;
    track->ipod_path = g_strdup(ipod_path);
    track->tracklen = 215000;
    track->track_nr = number;
    track->bitrate = 128;
    track->year = 2010;
    track->time_added = kAdded;
    track->time_modified = kAdded;
    itdb_track_add(itdb, track, -1);
    return track;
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
        Itdb_Track *track = addTrack(itdb, info.title, info.artist, info.bpm, info.ipod_path, index + 1);
        if (master != nullptr) itdb_playlist_add_track(master, track, -1);
        if (index != 1) itdb_playlist_add_track(set, track, -1);
        touchFile(dir, info.ipod_path);
        ++index;
    }
    const bool written = itdb_write(itdb, &error);
    itdb_free(itdb);
    return written ? 0 : fail("write", error);
}

int large(const std::string &dir, long tracks, long members) {
    GError *error = nullptr;
    g_mkdir_with_parents(dir.c_str(), 0755);
    if (!itdb_init_ipod(dir.c_str(), "MA147", "Player", &error)) return fail("init", error);
    Itdb_iTunesDB *itdb = itdb_parse(dir.c_str(), &error);
    if (itdb == nullptr) return fail("parse", error);
    Itdb_Playlist *longList = itdb_playlist_new("Long", FALSE);
    itdb_playlist_add(itdb, longList, -1);
    longList->timestamp = kAdded;
    Itdb_Playlist *master = itdb_playlist_mpl(itdb);
    std::vector<Itdb_Track *> added;
    GList *all = nullptr;
    for (long i = 0; i < tracks; ++i) {
        const std::string title = "Track " + std::to_string(i);
        const std::string path = ":iPod_Control:Music:F" + std::to_string(i % 50) + ":T" + std::to_string(i) + ".mp3";
        added.push_back(addTrack(itdb, title.c_str(), "Artist", 120, path.c_str(), static_cast<int>(i % 100)));
        all = g_list_prepend(all, added.back());
    }
    // Appended one by one, a long list would take the square of its length.
    if (master != nullptr) master->members = g_list_reverse(all);
    else g_list_free(all);
    GList *list = nullptr;
    for (long i = 0; i < members && !added.empty(); ++i)
        list = g_list_prepend(list, added[static_cast<std::size_t>(i) % added.size()]);
    longList->members = g_list_reverse(list);
    const bool written = itdb_write(itdb, &error);
    itdb_free(itdb);
    return written ? 0 : fail("write", error);
}

// The compressed database's layout: the uncompressed one's header (its length at offset 4, the
// file's at 8, the compression flag at 0xA8), then the zlib stream of the rest.
constexpr std::size_t kHeaderLengthAt = 4;
constexpr std::size_t kFileLengthAt = 8;
constexpr std::size_t kCompressedFlagAt = 0xA8;

void putLE32(std::vector<unsigned char> &bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

// Replaces the database in DIR by a compressed one: its header, then its body compressed, or with
// zeros_mib not below 0, that many MiB of zeros compressed in the body's place.
int compress(const std::string &dir, long zeros_mib) {
    const std::string itunes = dir + "/iPod_Control/iTunes";
    std::ifstream in(itunes + "/iTunesDB", std::ios::binary);
    std::vector<unsigned char> db((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (db.size() < kCompressedFlagAt + 1) {
        fprintf(stderr, "make-player-db: no database in %s\n", itunes.c_str());
        return 1;
    }
    const std::size_t header = db[kHeaderLengthAt] | db[kHeaderLengthAt + 1] << 8 | db[kHeaderLengthAt + 2] << 16 |
                               static_cast<std::size_t>(db[kHeaderLengthAt + 3]) << 24;
    if (header <= kCompressedFlagAt || header > db.size()) {
        fprintf(stderr, "make-player-db: the database's header is %zu bytes\n", header);
        return 1;
    }
    std::vector<unsigned char> out(db.begin(), db.begin() + static_cast<long>(header));
    out[kCompressedFlagAt] = 1;
    z_stream z{};
    if (deflateInit(&z, zeros_mib < 0 ? 1 : 9) != Z_OK) return 1;
    const std::vector<unsigned char> zeroChunk(1 << 20);
    std::vector<unsigned char> chunk(1 << 16);
    const auto pump = [&](const unsigned char *data, std::size_t size, int flush) {
        z.next_in = const_cast<Bytef *>(data);
        z.avail_in = static_cast<uInt>(size);
        do {
            z.next_out = chunk.data();
            z.avail_out = static_cast<uInt>(chunk.size());
            deflate(&z, flush);
            out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
        } while (z.avail_out == 0);
    };
    if (zeros_mib < 0) {
        pump(db.data() + header, db.size() - header, Z_FINISH);
    } else {
        for (long i = 0; i < zeros_mib; ++i) pump(zeroChunk.data(), zeroChunk.size(), Z_NO_FLUSH);
        pump(nullptr, 0, Z_FINISH);
    }
    deflateEnd(&z);
    putLE32(out, kFileLengthAt, static_cast<std::uint32_t>(out.size()));
    std::ofstream(itunes + "/iTunesCDB", std::ios::binary).write(reinterpret_cast<const char *>(out.data()),
                                                                 static_cast<std::streamsize>(out.size()));
    std::remove((itunes + "/iTunesDB").c_str());
    return 0;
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
    const char *usage =
        "usage: make-player-db DIR [--touch N | --invalid | --large TRACKS MEMBERS | --compress | --bomb MIB]\n";
    if (argc < 2) {
        fputs(usage, stderr);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string option = argc > 2 ? argv[2] : "";
    if (argc == 2) return create(dir, false);
    if (argc == 3 && option == "--invalid") return create(dir, true);
    if (argc == 3 && option == "--compress") return compress(dir, -1);
    if (argc == 4 && option == "--bomb") return compress(dir, std::atol(argv[3]));
    if (argc == 4 && option == "--touch") return touch(dir, std::atoi(argv[3]));
    if (argc == 5 && option == "--large") return large(dir, std::atol(argv[3]), std::atol(argv[4]));
    fputs(usage, stderr);
    return 2;
}
