#!/usr/bin/env bash
# The playlist generator as staged, run as deckhost runs it (the drive's root handed over as an
# open descriptor, the root's name beside it) on a small drive: one playlist per folder of songs,
# in the library's export format, the library's and hidden folders left out, a second run
# replacing the first; a command line without a descriptor is refused.
#
#   playlist_gen_test.sh <staged playlist_gen> <work folder>
set -u
program=$1
work=$2
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
rm -rf "$work"
drive=$work/drive
mkdir -p "$drive/Music/House" "$drive/Music/Empty" "$drive/Quilo4_Database/analysis" "$drive/.Trashes"
touch "$drive/Music/House/b song.MP3" "$drive/Music/House/a.flac" "$drive/Music/House/notes.txt" \
    "$drive/top.wav" "$drive/Quilo4_Database/analysis/x.mp3" "$drive/.Trashes/y.mp3"
[ -x "$program" ] || fail "$program is not executable"
for run in 1 2; do
    "$program" 7 drive 7< "$drive" > "$work/run$run.out" || fail "run $run ended with $?: $(cat "$work/run$run.out")"
done
[ "$(cd "$drive/Quilo4_Playlists" && ls -A | tr '\n' ' ')" = "Music_House.m3u drive.m3u " ] ||
    fail "playlists: $(ls -A "$drive/Quilo4_Playlists")"
[ "$(cat "$drive/Quilo4_Playlists/Music_House.m3u")" = "$(printf '#EXTM3U\r\n#EXTINF:0,a\r\n..\\Music\\House\\a.flac\r\n#EXTINF:0,b song\r\n..\\Music\\House\\b song.MP3\r')" ] ||
    fail "Music_House.m3u: $(od -c "$drive/Quilo4_Playlists/Music_House.m3u")"
[ "$(cat "$drive/Quilo4_Playlists/drive.m3u")" = "$(printf '#EXTM3U\r\n#EXTINF:0,top\r\n..\\top.wav\r')" ] ||
    fail "drive.m3u: $(od -c "$drive/Quilo4_Playlists/drive.m3u")"
"$program" 2> /dev/null && fail "no argument accepted"
"$program" 9 drive 2> /dev/null && fail "a descriptor not open accepted"
"$program" "$drive" drive 2> /dev/null && fail "a path accepted in place of a descriptor"
"$program" 7 drive 7< /dev/null > /dev/null && fail "a descriptor of no folder accepted"
echo PASS
