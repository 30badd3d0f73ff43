#!/bin/bash
# A drive of 300 songs whose database loses the rows of its last Songs page, scanned by dbctl as
# a drive arriving at the unit. Before the damage, the last four songs by id are in a playlist
# file of the drive, in the play queue and in the saved set list; then a new song is copied on
# and one of the four songs deleted. The scan carries the readable rows over and finds the lost
# songs again: every entry of the queue, the set list and the drive's playlist names the file it
# named before, or (the deleted song) none; the new song takes an id above every old one; the
# notice does not claim the songs were all kept.
#   carry_song_ids.sh TOOLS_DIR
set -uo pipefail
tools=$1
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
export LC_ALL=en_US.UTF-8
failures=0
fail() {
    echo "FAIL: $1"
    failures=$((failures + 1))
}
sql() { "$tools/dbctl" sql "$1" "$2"; }

drive=$work/drive
ddb=$drive/Quilo4_Database/Korvel_DJ_DB.db
export DECKHOST_APP_DIR=$work/app
ldb=$DECKHOST_APP_DIR/local.db
mkdir -p "$drive/Music" "$DECKHOST_APP_DIR"

# A tenth of a second of silence, copied to each song.
python3 -c 'import sys, wave
w = wave.open(sys.argv[1], "wb"); w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
w.writeframes(bytes(1600)); w.close()' "$work/silence.wav" || fail "no song made"
for i in $(seq -w 1 300); do cp "$work/silence.wav" "$drive/Music/t$i.wav"; done

scan() {
    "$tools/dbctl" scan "$drive" > "$work/scan.out" 2>&1 || { cat "$work/scan.out"; fail "scan ($1)"; }
}
scan "first"
[ "$(sql "$ddb" "SELECT count(*) FROM Songs;")" = 300 ] || fail "the first scan did not list 300 songs"
drive_id=$(sql "$ldb" "SELECT id FROM Devices WHERE dev_root = '$drive';")
[ -n "$drive_id" ] || fail "no drive row"
base=$((drive_id << 22))

# The last four songs by id, into a playlist of the drive, the queue and the saved set list.
mapfile -t last < <(sql "$ddb" "SELECT file_path FROM Songs ORDER BY songid DESC LIMIT 4;")
[ "${#last[@]}" = 4 ] || fail "not four songs: ${last[*]}"
printf '%s\n' "${last[@]}" > "$drive/set.m3u"
scan "playlist"
for path in "${last[@]}"; do
    id=$(sql "$ldb" "SELECT songid FROM Songs WHERE file_path = '$path';")
    "$tools/dbctl" rbox add "$id" > /dev/null || fail "rbox add $path"
done
"$tools/dbctl" rbox save > /dev/null || fail "rbox save"

# entries: the file each entry of the queue, the set list and the drive's playlist names ("-" none).
entries() {
    local named="ifnull((SELECT file_path FROM Songs AS s WHERE s.songid = e.songid), '-')"
    echo "queue $(sql "$ldb" "SELECT $named FROM RBox AS e ORDER BY sort_order, id;" | tr '\n' ' ')"
    echo "set list $(sql "$ldb" "SELECT $named FROM ListSongs AS e WHERE plistid = 1 ORDER BY song_order;" |
        tr '\n' ' ')"
    echo "playlist $(sql "$ldb" "SELECT $named FROM ListSongs AS e WHERE plistid > $base AND plistid < $((base + (1 << 22)))
        ORDER BY song_order;" | tr '\n' ' ')"
}
entries > "$work/before.txt"
expected="${last[*]} "
for list in "queue" "set list" "playlist"; do
    grep -qxF "$list $expected" "$work/before.txt" || fail "before the damage, $list: $(cat "$work/before.txt")"
done

# A new song copied on, one of the four deleted; then the first bytes of the last Songs leaf
# overwritten (the log written back first, so that the damage is what SQLite reads).
cp "$work/silence.wav" "$drive/Music/a_new.wav"
gone=${last[1]}
rm "$drive$gone"
sql "$ddb" "PRAGMA journal_mode=DELETE;" > /dev/null
page_size=$(sql "$ddb" "PRAGMA page_size;")
leaf=$(sql "$ddb" "SELECT pageno FROM dbstat WHERE name = 'Songs' AND pagetype = 'leaf' ORDER BY path DESC LIMIT 1;")
[ -n "$leaf" ] || fail "no leaf of Songs"
head -c 16 /dev/zero | tr '\0' 'Z' | dd of="$ddb" bs=1 seek=$(((leaf - 1) * page_size)) conv=notrunc 2> /dev/null
scan "damaged"
cp "$work/scan.out" "$work/damaged.out"
grep -q "DB: Some rows of Songs could not be read or kept; [0-9]* were carried over" "$work/scan.out" ||
    fail "no rows were lost: $(grep '^DB' "$work/scan.out" | head)"

entries > "$work/after.txt"
now="${last[0]} - ${last[2]} ${last[3]} "
for list in "queue" "set list" "playlist"; do
    grep -qxF "$list $now" "$work/after.txt" ||
        fail "after the carry, $list: $(grep "^$list " "$work/after.txt"), was $(grep "^$list " "$work/before.txt")"
done
new_id=$(sql "$ddb" "SELECT songid FROM Songs WHERE file_path = '/Music/a_new.wav';")
[ "${new_id:-0}" -gt 300 ] || fail "the new song took id ${new_id:-none}, not one above every old one"
[ "$(sql "$ddb" "SELECT count(*) FROM Songs;")" = 300 ] || fail "songs listed: $(sql "$ddb" "SELECT count(*) FROM Songs;")"
notice=$(sed -n 's/^notice //p' "$work/damaged.out")
case "$notice" in
*"Its database was damaged and made anew."*"Some of what it held could not be read.") ;;
*) fail "the notice: '$notice'" ;;
esac
case "$notice" in *songs* | *"cue points"*) fail "the notice claims the songs were kept: '$notice'" ;; esac

# Another scan keeps every entry as it is.
scan "again"
entries > "$work/again.txt"
cmp -s "$work/after.txt" "$work/again.txt" || fail "a scan after changed the entries: $(cat "$work/again.txt")"

[ "$failures" = 0 ] || { cat "$work/before.txt" "$work/after.txt" "$work/damaged.out"; exit 1; }
echo "ok"
