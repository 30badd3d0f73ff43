// The drive genlib --files writes. Per song index i (from 0):
//   folder  Music/<artist folder of i % 37>/Album <i / 10>/ ("Café Artist" for i % 37 == 5)
//   format  i % 20: 0..13 MP3, 14..15 M4A, 16..17 FLAC, 18 WAV, 19 AIFF
//   empty   i % 100 == 99: an MP3 of 0 bytes (a bad song)
//   "._"    every tenth song has an AppleDouble twin beside it
// Each album folder has "cover.jpg" and ".DS_Store". Skipped by a scan: "RECYCLER/",
// "$RECYCLE.BIN/", the root "Quilo4_Database/", hidden and "$" names, a linked file and a
// linked folder. Scanned apart: two songs in "Music/Quilo4_Database/". Videos: n / 200 + 1.
// Playlists: n / 100 + 1 of ten songs each, lines absolute, relative and with backslashes,
// every tenth playlist in CP1252 (its first song lies in the "Café" folder).
#include "genlib_files.h"

#include "genlib_tags.h"

#include <taglib/tag_c.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr u64 kSeed = 20261211;
constexpr const char *kFormats[] = {"mp3", "m4a", "flac", "wav", "aiff"};

const char *formatOf(u32 i) {
    const u32 r = i % 20;
    return r < 14 ? "mp3" : r < 16 ? "m4a" : r < 18 ? "flac" : r < 19 ? "wav" : "aiff";
}

bool isEmpty(u32 i) {
    return i % 100 == 99;
}

std::string artistFolder(u32 i) {
    const u32 a = i % 37;
    return a == 5 ? "Caf\xC3\xA9 Artist" : "Artist " + std::to_string(a);
}

// The song's path below the drive root, beginning with "/".
std::string songPath(u32 i) {
    return "/Music/" + artistFolder(i) + "/Album " + std::to_string(i / 10) + "/Song " + std::to_string(i) + "." +
           formatOf(i);
}

bool writeBytes(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

bool tagFile(const fs::path &path, const GenTags &tags) {
    TagLib_File *file = taglib_file_new(path.c_str());
    if (file == nullptr) return false;
    TagLib_Tag *tag = taglib_file_tag(file);
    const bool ok = tag != nullptr;
    if (ok) {
        taglib_tag_set_title(tag, tags.title.c_str());
        taglib_tag_set_artist(tag, tags.artist.c_str());
        taglib_tag_set_album(tag, tags.album.c_str());
        taglib_tag_set_genre(tag, tags.genre.c_str());
        taglib_tag_set_comment(tag, tags.comments.c_str());
        taglib_tag_set_year(tag, tags.year);
        taglib_tag_set_track(tag, tags.track);
    }
    const bool saved = ok && taglib_file_save(file);
    taglib_file_free(file);
    return saved;
}

// Returns: a song index for playlist p's entry j that is neither empty nor out of range.
u32 playlistSong(u32 p, u32 j, u32 n) {
    u32 i = (p * 7919u + j * 104729u) % n;
    if (j == 0) {
        // The first song of each playlist lies in the "Café" folder, so that CP1252 matters.
        i = 5 + 37 * ((p * 3) % (n / 37 > 0 ? n / 37 : 1));
        if (i >= n) i = 5 % n;
    }
    while (isEmpty(i) || (j == 0 && i % 37 != 5 && n > 5)) i = (i + 37) % n;
    return i;
}

std::string toCp1252(const std::string &utf8) {
    std::string out;
    for (std::size_t k = 0; k < utf8.size(); ++k) {
        const unsigned char c = static_cast<unsigned char>(utf8[k]);
        if (c == 0xC3 && k + 1 < utf8.size()) {
            out += static_cast<char>(0x40 + static_cast<unsigned char>(utf8[++k]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string playlistLine(const std::string &path, u32 j) {
    switch (j % 3) {
    case 0:
        return path; // absolute from the drive root
    case 1:
        return ".." + path; // relative to "Playlists/"
    default: {
        std::string back = ".." + path;
        for (char &c : back)
            if (c == '/') c = '\\';
        return back;
    }
    }
}

} // namespace

int gen_files(u32 n, const std::string &dir, const std::string &template_dir) {
    const fs::path root(dir);
    std::error_code error;
    fs::create_directories(root, error);
    std::vector<std::string> templates;
    for (const char *format : kFormats) {
        std::ifstream in(fs::path(template_dir) / (std::string("template.") + format), std::ios::binary);
        if (!in) {
            fprintf(stderr, "genlib: no template.%s in %s\n", format, template_dir.c_str());
            return 1;
        }
        templates.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto templateOf = [&](const char *format) -> const std::string & {
        for (std::size_t k = 0; k < 5; ++k)
            if (std::string(kFormats[k]) == format) return templates[k];
        return templates[0];
    };
    GenRandom random(kSeed);
    u32 bad = 0;
    for (u32 i = 0; i < n; ++i) {
        const fs::path path = root / songPath(i).substr(1);
        GenTags tags = gen_song_tags(random, i, n);
        if (isEmpty(i)) {
            ++bad;
            if (!writeBytes(path, "")) return fprintf(stderr, "genlib: cannot write %s\n", path.c_str()), 1;
            continue;
        }
        if (!writeBytes(path, templateOf(formatOf(i))) || !tagFile(path, tags))
            return fprintf(stderr, "genlib: cannot write %s\n", path.c_str()), 1;
        if (i % 10 == 0) writeBytes(path.parent_path() / ("._" + path.filename().string()), std::string(82, 'x'));
        if (i % 10 == 0 || i == 0) {
            writeBytes(path.parent_path() / "cover.jpg", "\xFF\xD8\xFF\xD9");
            writeBytes(path.parent_path() / ".DS_Store", std::string(16, '\0'));
        }
    }
    // What a scan skips, and the one database folder it does scan.
    const std::string &mp3 = templates[0];
    for (const char *skipped : {"RECYCLER/old.mp3", "$RECYCLE.BIN/S-1-5/old.mp3", "Quilo4_Database/stray.mp3",
                                ".hidden/song.mp3", "$song.mp3", ".song.mp3", "Recycled/old.mp3", "__MACOSX/old.mp3"})
        writeBytes(root / skipped, mp3);
    for (const char *nested : {"Music/Quilo4_Database/nested 1.mp3", "Music/Quilo4_Database/nested 2.mp3"})
        writeBytes(root / nested, mp3);
    fs::create_symlink(root / songPath(0).substr(1), root / "Music" / "linked song.mp3", error);
    fs::create_directory_symlink(root / "Music", root / "linked folder", error);
    const u32 videos = n / 200 + 1;
    for (u32 v = 0; v < videos; ++v) writeBytes(root / "Videos" / ("clip " + std::to_string(v) + ".avi"), "RIFF");
    const u32 playlists = n / 100 + 1;
    for (u32 p = 0; p < playlists; ++p) {
        std::string text = "#EXTM3U\r\n";
        for (u32 j = 0; j < 10; ++j) text += playlistLine(songPath(playlistSong(p, j, n)), j) + "\r\n";
        if (p % 10 == 0) text = toCp1252(text);
        writeBytes(root / "Playlists" / ("list " + std::to_string(p) + ".m3u"), text);
    }
    std::ofstream manifest(root / "genlib-manifest.txt");
    manifest << "songs=" << n + 2 << "\nbad=" << bad << "\nplaylists=" << playlists << "\nvideos=" << videos
             << "\nplaylist_entries=" << playlists * 10 << "\n";
    printf("%s: %u songs (%u empty), %u playlists, %u videos\n", dir.c_str(), n + 2, bad, playlists, videos);
    return manifest ? 0 : 1;
}
