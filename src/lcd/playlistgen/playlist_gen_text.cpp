// What a playlist holds and what it is named: pure text.
#include "lcd/playlistgen/playlist_gen.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

// Kept in lowercase, because endsWithInAnyCase lowers only the name's side; an uppercase ending
// here would never match anything.
constexpr std::array<std::string_view, 8> kSongEndings{".mp3", ".wav", ".aif", ".aiff", ".m4a", ".mp4", ".aac", ".flac"};

bool endsWithInAnyCase(std::string_view name, std::string_view ending) {
    // A name shorter than the ending cannot end with it, and this check also keeps the substr
    // below in range.
    if (name.size() < ending.size()) return false;
    const std::string_view tail = name.substr(name.size() - ending.size());
    return std::equal(tail.begin(), tail.end(), ending.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
    });
}

} // namespace

// True at the first ending that matches, so SONG.MP3 and a.Flac are songs and a.mp3.txt is not.
bool playlist_gen_is_song(std::string_view name) {
    return std::any_of(kSongEndings.begin(), kSongEndings.end(),
                       [name](std::string_view ending) { return endsWithInAnyCase(name, ending); });
}

bool playlist_gen_skips_folder(std::string_view name) {
    // Skips hidden names, the database folder and the generator's own output folder.
    return name.starts_with(".") || name == "Quilo4_Database" || name == PLAYLIST_GEN_FOLDER;
}

bool playlist_gen_plain(std::string_view name) {
    // Rejects control bytes below 0x20 and DEL; bytes from 0x80 up, as in UTF-8 names, pass.
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string playlist_gen_name(std::string_view below, std::string_view root_name) {
    // With below "a/b" the name is a_b; with below empty the root's name is used, and with both
    // empty it is root.
    std::string name(below.empty() ? root_name : below);
    std::replace(name.begin(), name.end(), '/', '_');
    return name.empty() ? "root" : name;
}

std::string playlist_gen_lines(std::string_view below, std::string_view song) {
    std::string folder(below);
    std::replace(folder.begin(), folder.end(), '/', '\\');
    if (!folder.empty()) folder += '\\';
    // The title is the song without its last extension: a name with no dot is its own title, and
    // ".mp3" alone gives an empty one.
    const std::size_t dot = song.rfind('.');
    std::string lines = "#EXTINF:0,";
    lines.append(song.substr(0, dot == std::string_view::npos ? song.size() : dot));
    // For below "a/b" and song "x.mp3" the lines are #EXTINF:0,x then ..\a\b\x.mp3, each ended by
    // CRLF.
    lines += "\r\n..\\";
    lines += folder;
    lines.append(song);
    lines += "\r\n";
    return lines;
}

std::string playlist_gen_text(std::string_view below, const std::vector<std::string> &songs) {
    std::string text = PLAYLIST_GEN_HEAD;
    // Entries keep the order of songs; an empty list gives PLAYLIST_GEN_HEAD alone.
    for (const std::string &song : songs) text += playlist_gen_lines(below, song);
    return text;
}
