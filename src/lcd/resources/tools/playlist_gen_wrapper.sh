#!/bin/sh
# The settings screen's playlist generator: one extended M3U playlist per folder of songs below
# a drive's root, written into the drive's "Quilo4_Playlists" folder the way the library exports
# a playlist, so that the drive scan reads them back: "#EXTM3U", then for each song
# "#EXTINF:<seconds>,<title>" and the song's path from the playlist folder ("..\folder\song"),
# every line ending in CR LF. A shell cannot read a song's length, so the seconds are 0; the
# title is the file name without its extension. A folder's playlist is named after its path
# below the root with "_" between the folders ("Music_House.m3u"); songs directly in the root
# go into "<root's name>.m3u". The library's own folders and hidden folders are left out, and a
# playlist that exists already is replaced.
#
#   playlist_gen_wrapper.sh <drive root>
set -u
[ $# -eq 1 ] || { echo "usage: playlist_gen_wrapper.sh <drive root>" >&2; exit 2; }
root=${1%/}
[ -d "$root" ] || { echo "playlist_gen_wrapper.sh: no folder $1" >&2; exit 1; }
out="$root/Quilo4_Playlists"
mkdir -p "$out" || exit 1
cr=$(printf '\r')

find "$root" -mindepth 1 -type d \( -name Quilo4_Database -o -name Quilo4_Playlists -o -name '.*' \) -prune \
    -o -type d -print | { echo "$root"; cat; } | while IFS= read -r dir; do
    songs=$(find "$dir" -maxdepth 1 -type f \( -iname '*.mp3' -o -iname '*.wav' -o -iname '*.aif' \
        -o -iname '*.aiff' -o -iname '*.m4a' -o -iname '*.mp4' -o -iname '*.aac' -o -iname '*.flac' \) | LC_ALL=C sort)
    [ -n "$songs" ] || continue
    below=${dir#"$root"}
    below=${below#/}
    if [ -z "$below" ]; then name=${root##*/}; else name=$(printf '%s' "$below" | tr '/' '_'); fi
    [ -n "$name" ] || name=root
    tmp="$out/.$name.m3u.tmp"
    {
        printf '#EXTM3U%s\n' "$cr"
        printf '%s\n' "$songs" | while IFS= read -r song; do
            file=${song##*/}
            path=$(printf '%s' "${song#"$root"}" | tr '/' '\\')
            printf '#EXTINF:0,%s%s\n..%s%s\n' "${file%.*}" "$cr" "$path" "$cr"
        done
    } > "$tmp" && mv -f "$tmp" "$out/$name.m3u"
done
