#!/bin/bash
# A drive's playlists, scanned by dbctl as drives arriving at units, name the songs the DJ chose.
#   other_unit  drive P (p_one, p_two, p_three and set.m3u listing /p_three.wav, /p_one.wav),
#               scanned under one library where it is drive 1, is scanned under a new library
#               after drive Q (q_one, q_two, q_three), as drive 2: "set" lists /p_three.wav
#               /p_one.wav of P; a playlist added to P meanwhile is stored under P's own id of
#               its database (1) and lists P's song too; P's drive database keeps that id
#   case        a drive that tells case apart holds Track.wav (20 s) and track.wav (60 s): a
#               playlist listing Track.wav, track.wav and TRACK.wav gets the 20 s song, the 60 s
#               song, and nothing (no such file)
#   drive_playlists.sh TOOLS_DIR
set -uo pipefail
tools=$1
command -v python3 > /dev/null || { echo "SKIP: no python3"; exit 77; }
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
export LC_ALL=en_US.UTF-8
failures=0
fail() {
    echo "FAIL: $1"
    failures=$((failures + 1))
}
sql() { "$tools/dbctl" sql "$1" "$2"; }

# wav FILE SECONDS: a silent WAV of that length.
wav() {
    python3 -c "import sys, wave
w = wave.open(sys.argv[1], 'wb'); w.setnchannels(1); w.setsampwidth(1); w.setframerate(8000)
w.writeframes(b'\x80' * 8000 * int(sys.argv[2])); w.close()" "$1" "$2" || fail "no $1"
}
# scan APPDIR DRIVE: the drive scanned and merged into APPDIR's library.
scan() {
    DECKHOST_APP_DIR=$1 "$tools/dbctl" scan "$2" > "$work/scan.out" 2>&1 || { cat "$work/scan.out"; fail "scan of $2"; }
}
# listed APPDIR TITLE: the paths of the playlist's entries in the library, in order, each with its
# drive's name ("P/p_one.wav"); an entry whose song is not in the library shows as "?".
listed() {
    sql "$1/local.db" "SELECT ifnull(d.name || s.file_path, '?') FROM ListSongs l LEFT JOIN Songs s ON s.songid = l.songid
        LEFT JOIN Devices d ON d.id = s.songid >> 22 WHERE l.plistid = (SELECT id FROM Playlists WHERE title = '$2')
        ORDER BY l.song_order;" | tr '\n' ' '
}

# other_unit
p=$work/P q=$work/Q
mkdir -p "$p" "$q" "$work/first" "$work/second"
for name in one two three; do
    wav "$p/p_$name.wav" 1
    wav "$q/q_$name.wav" 1
done
printf '/p_three.wav\r\n/p_one.wav\r\n' > "$p/set.m3u"
scan "$work/first" "$p"
[ "$(listed "$work/first" set)" = "P/p_three.wav P/p_one.wav " ] || fail "under the first library: $(listed "$work/first" set)"
printf '/p_two.wav\r\n' > "$p/later.m3u"
scan "$work/second" "$q"
scan "$work/second" "$p"
[ "$(sql "$work/second/local.db" "SELECT id FROM Devices WHERE name = 'P';")" = 2 ] || fail "P is not drive 2"
[ "$(listed "$work/second" set)" = "P/p_three.wav P/p_one.wav " ] || fail "set under the second library: $(listed "$work/second" set)"
[ "$(listed "$work/second" later)" = "P/p_two.wav " ] || fail "later under the second library: $(listed "$work/second" later)"
ddb=$p/Quilo4_Database/Korvel_DJ_DB.db
[ "$(sql "$ddb" "SELECT id FROM Device;")" = 1 ] || fail "P's database names it $(sql "$ddb" "SELECT id FROM Device;")"
[ "$(sql "$ddb" "SELECT hex(devices) FROM Playlists ORDER BY id;" | tr '\n' ' ')" = "01000100 0100 " ] ||
    fail "P's lists: $(sql "$ddb" "SELECT title, hex(songs), hex(devices) FROM Playlists;")"

# case
c=$work/C
mkdir -p "$c" "$work/third"
wav "$c/Track.wav" 20
wav "$c/track.wav" 60
printf 'Track.wav\r\ntrack.wav\r\nTRACK.wav\r\n' > "$c/cased.m3u"
if [ -e "$c/TRACK.wav" ]; then
    echo "SKIP (case): $work does not tell case apart"
else
    scan "$work/third" "$c"
    [ "$(listed "$work/third" cased)" = "C/Track.wav C/track.wav " ] || fail "cased: $(listed "$work/third" cased)"
    [ "$(sql "$work/third/local.db" "SELECT s.playtime FROM ListSongs l JOIN Songs s ON s.songid = l.songid
        ORDER BY l.song_order;" | tr '\n' ' ')" = "20000 60000 " ] ||
        fail "cased lengths: $(sql "$work/third/local.db" "SELECT file_path, playtime FROM Songs;")"
fi

[ $failures = 0 ] || exit 1
echo "ok"
