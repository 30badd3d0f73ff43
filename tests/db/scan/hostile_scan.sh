#!/bin/bash
# Drive databases a stranger wrote, scanned by dbctl as a drive arriving at the unit: an index of
# the author's (on an expression, or partial), a value longer than a drive connection reads (a
# title, a playlist's song list) and paths with a NUL or a control byte inside. Each case: the
# drive's songs are in the local database afterwards, the line that names the refusal is
# printed, a database the unit did not make is kept aside byte for byte, and no path of the local
# database holds a control byte or climbs out of the drive.
#   hostile_scan.sh TOOLS_DIR
set -uo pipefail
tools=$1
command -v sqlite3 > /dev/null || { echo "SKIP: no sqlite3"; exit 77; }
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
export LC_ALL=en_US.UTF-8
failures=0
fail() {
    echo "FAIL ($1): $2"
    failures=$((failures + 1))
}

# name # SQL on the drive database the unit made # the line # whether the database goes aside
cases=(
    "expression index#CREATE INDEX boom ON Songs (length(hex(zeroblob(2000000 + regen_confirm * 0))));#DB: The device database holds an index boom the unit did not make#aside"
    "partial index#CREATE INDEX part ON Songs (title) WHERE regen_confirm = 1;#DB: The device database holds an index part the unit did not make#aside"
    "long title#UPDATE Songs SET title = hex(zeroblob(10000000)) WHERE file_path = '/Music/b.mp3';#DB: Dropped a song row holding a value longer than 16777216 bytes: id #kept"
    "long analysis hash#UPDATE Songs SET analysis_hash = hex(zeroblob(9000000)) WHERE file_path = '/Music/b.mp3';#DB: The device database holds a value longer than 16777216 bytes in Songs.analysis_hash#aside"
    "long song list#INSERT INTO Playlists (id, file_path, title, regen_confirm, songs, devices) VALUES (7, '/Music/l.m3u', 'l', 1, zeroblob(20000000), zeroblob(10000000));#DB: Dropped a playlist row holding a value longer than 16777216 bytes: id 7#kept"
    "NUL in a path#INSERT INTO Songs (songid, file_path, title, is_bad, regen_confirm) VALUES (9, '/..' || char(0) || '/x', 'n', 0, 1), (10, '/Music/a.mp3' || char(0) || 'x', 'm', 0, 1), (11, '/Music/a' || char(9) || '.mp3', 't', 0, 1);#DB: Dropped a song row whose path names no file on the drive: /..?/x#kept"
)

for entry in "${cases[@]}"; do
    IFS='#' read -r name change line fate <<< "$entry"
    dir=$work/$(echo "$name" | tr ' ' _)
    drive=$dir/drive
    ddb=$drive/Quilo4_Database/Korvel_DJ_DB.db
    export DECKHOST_APP_DIR=$dir/app
    mkdir -p "$drive/Music" "$DECKHOST_APP_DIR"
    for song in a b; do head -c 3000 /dev/zero > "$drive/Music/$song.mp3"; done
    # A name the unit keeps no path of: skipped by the scan.
    head -c 3000 /dev/zero > "$drive/Music/tab"$'\t'"name.mp3"
    # The drive as the unit left it, then its stranger's change and a unit that never saw it.
    "$tools/dbctl" scan "$drive" > "$dir/first.out" 2>&1 || { fail "$name" "first scan: $(tail -5 "$dir/first.out")"; continue; }
    sqlite3 "$ddb" "$change" || { fail "$name" "the change"; continue; }
    rm -f "$DECKHOST_APP_DIR"/local.db*
    before=$(sha1sum < "$ddb")
    "$tools/dbctl" scan "$drive" > "$dir/scan.out" 2>&1
    status=$?
    [ "$status" = 0 ] || fail "$name" "exit status $status: $(tail -5 "$dir/scan.out")"
    grep -qF -- "$line" "$dir/scan.out" || fail "$name" "no line \"$line\" in: $(cat "$dir/scan.out")"
    if [ "$fate" = aside ]; then
        [ "$(sha1sum < "$ddb.old-1" 2> /dev/null)" = "$before" ] || fail "$name" "not kept aside as it was"
    else
        [ -e "$ddb.old-1" ] && fail "$name" "moved aside"
    fi
    songs=$(sqlite3 "$DECKHOST_APP_DIR/local.db" "SELECT group_concat(file_path, ' ') FROM (SELECT file_path FROM Songs ORDER BY file_path);")
    [ "$songs" = "/Music/a.mp3 /Music/b.mp3" ] || fail "$name" "local songs: '$songs'"
    odd=$(sqlite3 "$DECKHOST_APP_DIR/local.db" "SELECT count(*) FROM (SELECT file_path FROM Songs UNION ALL SELECT file_path FROM Videos UNION ALL SELECT file_path FROM Playlists) WHERE instr(CAST(file_path AS BLOB), x'00') > 0 OR file_path GLOB ('*[' || char(1) || '-' || char(31) || ']*') OR instr(file_path || '/', '/../') > 0;")
    [ "$odd" = 0 ] || fail "$name" "$odd local paths with a control byte or a climb"
    odd=$(sqlite3 "$ddb" "SELECT (SELECT count(*) FROM (SELECT file_path FROM Songs UNION ALL SELECT file_path FROM Videos UNION ALL SELECT file_path FROM Playlists) WHERE instr(CAST(file_path AS BLOB), x'00') > 0 OR file_path GLOB ('*[' || char(1) || '-' || char(31) || ']*')) + (SELECT count(*) FROM Songs WHERE length(CAST(title AS BLOB)) > 16777216) + (SELECT count(*) FROM Playlists WHERE length(songs) > 16777216);")
    [ "$odd" = 0 ] || fail "$name" "$odd rows of the drive's database left with a control byte in the path or a long value"
    grep -qF "DB Scanning: skipped a name with control characters in $drive/Music" "$dir/scan.out" ||
        fail "$name" "no line for the name with a tab"
done
[ "$failures" -eq 0 ] && echo "hostile drives scanned: refused where they differ, the rest merged"
exit "$failures"
