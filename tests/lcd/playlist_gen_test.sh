#!/usr/bin/env bash
# The playlist generator on a small drive: one playlist per folder of songs, in the library's
# export format, the library's and hidden folders left out, a second run replacing the first.
#
#   playlist_gen_test.sh <staged playlist_gen_wrapper.sh> <work folder>
set -u
script=$1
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
[ -x "$script" ] || fail "$script is not executable"
for run in 1 2; do
    "$script" "$drive/" || fail "run $run ended with $?"
done
[ "$(cd "$drive/Quilo4_Playlists" && ls -A | tr '\n' ' ')" = "Music_House.m3u drive.m3u " ] ||
    fail "playlists: $(ls -A "$drive/Quilo4_Playlists")"
[ "$(cat "$drive/Quilo4_Playlists/Music_House.m3u")" = "$(printf '#EXTM3U\r\n#EXTINF:0,a\r\n..\\Music\\House\\a.flac\r\n#EXTINF:0,b song\r\n..\\Music\\House\\b song.MP3\r')" ] ||
    fail "Music_House.m3u: $(od -c "$drive/Quilo4_Playlists/Music_House.m3u")"
[ "$(cat "$drive/Quilo4_Playlists/drive.m3u")" = "$(printf '#EXTM3U\r\n#EXTINF:0,top\r\n..\\top.wav\r')" ] ||
    fail "drive.m3u: $(od -c "$drive/Quilo4_Playlists/drive.m3u")"
"$script" 2> /dev/null && fail "no argument accepted"
"$script" "$work/none" 2> /dev/null && fail "a missing root accepted"
echo PASS
