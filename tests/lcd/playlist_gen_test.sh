#!/usr/bin/env bash
# The playlist generator as staged, run as deckhost runs it (the drive's root handed over as an
# open descriptor, the root's name beside it) on a small drive: one playlist per folder of songs,
# in the library's export format, the library's and hidden folders left out, a second run
# replacing the first; a command line without a descriptor is refused. SIGTERM, as deckhost
# sends it at the drive's eject, stops a run in its middle: the run says so, ends with 1 and
# leaves no temporary behind.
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

# SIGTERM in the middle of a run: a drive of 600 folders of songs with long names, the run's
# lines going into a pipe that nobody reads, so that the run waits with a full pipe (some 300
# lines in) until it gets the signal; then the pipe is read to its end.
many=$work/many
long=$(printf 'n%.0s' $(seq 1 200))
mkdir -p "$many"/f{1000..1599}$long && touch "$many"/f{1000..1599}$long/s.mp3 || fail "no drive of 600 folders"
mkfifo "$work/lines"
# Held open both ways while the run opens its end, then only as the reader that does not read.
exec 8<> "$work/lines"
"$program" 7 many 7< "$many" > "$work/lines" 8>&- &
pid=$!
exec 9< "$work/lines"
exec 8>&-
written() { find "$many/Quilo4_Playlists" -name '*.m3u' 2> /dev/null | wc -l; }
before=-1
for _ in $(seq 1 600); do
    now=$(written)
    [ "$now" -gt 0 ] && [ "$now" = "$before" ] && grep -q pipe_write "/proc/$pid/wchan" 2> /dev/null && break
    before=$now
    sleep 0.1
done
grep -q pipe_write "/proc/$pid/wchan" || fail "the run did not wait on its full pipe ($(written) playlists)"
kill -TERM "$pid"
cat <&9 > "$work/stopped.out"
exec 9<&-
wait "$pid"
status=$?
[ "$status" = 1 ] || fail "the stopped run ended with $status"
tail -1 "$work/stopped.out" | grep -qx "playlist_gen: stopped as asked, more are left" ||
    fail "the stopped run's last line: $(tail -1 "$work/stopped.out")"
[ "$(written)" -lt 600 ] || fail "every playlist was written: the run did not stop"
[ -z "$(find "$many/Quilo4_Playlists" -name '*.tmp')" ] || fail "temporaries left: $(ls -A "$many/Quilo4_Playlists" | grep tmp)"
echo PASS
