// The settings screen's playlist generator, a program of the unit's own (playlist_gen) that
// deckhost starts for a drive: one extended M3U playlist per folder of songs below the drive's
// root, written into the drive's "Quilo4_Playlists" folder the way the library exports a
// playlist, so that the drive's scan reads them back. "#EXTM3U", then per song
// "#EXTINF:0,<title>" and the song's path from the playlist folder ("..\folder\song"), every line
// ending in CR LF; the title is the file name without its extension (the length is not read: 0).
// A folder's playlist is named after its path below the root with "_" between the folders
// ("Music_House.m3u"); songs directly in the root go into "<root's name>.m3u". The library's own
// folders and hidden folders are left out, and a playlist that exists already is replaced; where
// a second folder of this run maps to a name already written ("Music/House" and "Music_House"),
// it is left out with a line.
//
// The drive is a stranger's and the program runs as root: it is handed the drive's root as an
// open descriptor and reaches everything below from folder descriptor to folder descriptor
// (orvsys/drivewalk.h), following no link, listing no folder off the drive, writing through no
// link, pipe or device. A name with a control character (a line break would split a playlist's
// line in two) is skipped. Depth, entries, songs a folder and the run's time are bounded; what
// it holds is one folder's song names and one listing per level, never a listing's folder names.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The bounds of one run.
struct playlist_gen_limits {
    std::size_t max_depth = 32;        // folders below the root
    std::size_t max_entries = 1000000; // entries read in all (each folder is listed twice)
    std::size_t max_songs = 20000;     // songs in one playlist
    std::chrono::seconds max_time{600};
    const std::atomic<bool> *stop = nullptr; // set: the run ends at the next entry
};

// The playlists' folder below the drive's root.
inline constexpr char PLAYLIST_GEN_FOLDER[] = "Quilo4_Playlists";

// Returns: true when name ends in ".mp3", ".wav", ".aif", ".aiff", ".m4a", ".mp4", ".aac" or
// ".flac", in any case.
bool playlist_gen_is_song(std::string_view name);

// Returns: true when the walk leaves out a folder so named: the library's "Quilo4_Database",
// the playlists' own folder, and hidden folders (a leading ".").
bool playlist_gen_skips_folder(std::string_view name);

// Returns: true when name holds no byte below 0x20 and no DEL.
bool playlist_gen_plain(std::string_view name);

// Returns: the playlist's name (without ".m3u") for the folder `below` the root, a path of
// names joined by "/" ("" for the root itself): below with "_" for "/", or for the root
// root_name, or "root" when that is empty.
std::string playlist_gen_name(std::string_view below, std::string_view root_name);

// The first line of every playlist.
inline constexpr char PLAYLIST_GEN_HEAD[] = "#EXTM3U\r\n";

// Returns: the two lines of one song (a file name) of the folder `below` the root.
std::string playlist_gen_lines(std::string_view below, std::string_view song);

// Returns: the playlist's text for the songs (file names, in the order given) of the folder
// `below` the root: the head, then each song's lines.
std::string playlist_gen_text(std::string_view below, const std::vector<std::string> &songs);

// Writes the playlist of the songs of the folder `below` as "<name>.m3u" into the folder open as
// `folder` (on the file system dev), its text made a song at a time as it is written: through a
// temporary ".<name>.m3u.tmp" made exclusively (whatever stood at that name, a leftover, a link,
// a pipe or a device node, is deleted as a name first), written, synced and renamed over the
// playlist's name (a link there is replaced, never written through).
// Returns: 0, or -errno (-ENAMETOOLONG for a name too long for the temporary's).
int playlist_gen_store(int folder, dev_t dev, const std::string &name, std::string_view below,
                       const std::vector<std::string> &songs);

// The whole run on the drive whose root is open as root_fd, named root_name: makes the
// playlists' folder when it is missing and writes a playlist for each folder of songs, a line
// on standard output for each one written and for each thing left out. The run ends early, with
// a line, when its entries are spent, its time is up or limits.stop is set.
// Returns: 0 when every playlist was written, 1 when one was not (its time up or stopped
// included), 2 when the playlists' folder could not be had (a link, no folder, another file
// system).
int playlist_gen_run(int root_fd, std::string_view root_name, const playlist_gen_limits &limits);
