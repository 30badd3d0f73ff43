#!/bin/bash
# Local and drive databases at schema versions for which no step script ships (40, 44, 51; a
# drive's at 46 and 51 is newer than the program), made and reopened with dbctl as the unit
# would at start and at a drive's arrival: nothing aborts, a line says what happened, the old
# file is kept aside byte for byte, a database at the program's version takes its place, and it
# keeps what the DJ made in the columns both versions have.
#   old_schemas.sh TOOLS_DIR
set -uo pipefail
tools=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export LC_ALL=en_US.UTF-8
unset DECKHOST_RESOURCE_DIR
failures=0
expect() { # WHAT EXPECTED ACTUAL
    if [ "$2" != "$3" ]; then
        echo "$1: expected $2, got $3"
        failures=$((failures + 1))
    fi
}
has_line() { # WHAT TEXT LINE
    if ! grep -qxF -- "$3" <<<"$2"; then
        echo "$1: no line \"$3\" in:"
        echo "$2"
        failures=$((failures + 1))
    fi
}
sql() { "$tools/dbctl" sql "$@"; }

# What the DJ made on the older unit: the name, AutoCue and language settings, the saved set
# list and the play queue. The old file's tables differ from the new ones a little (a column
# gone, one the new version does not know) as an older version's would.
dj_made="UPDATE Config SET value = 'DJ Carry' WHERE id = 1; UPDATE Config SET value = 0 WHERE id = 5;
    UPDATE Config SET value = 2 WHERE id = 17;
    INSERT INTO Playlists (id, file_path, title) VALUES (1, '', 'Set list');
    INSERT INTO ListSongs (plistid, songid, song_order) VALUES (1, 11, 1), (1, 12, 2), (1, 13, 3), (1, 14, 4), (1, 15, 5), (1, 16, 6);
    INSERT INTO RBox (id, sort_order, songid, play_state) VALUES (1, 1, 16, 0), (2, 2, 15, 0), (3, 3, 14, 0), (4, 4, 13, 0), (5, 5, 12, 0), (6, 6, 11, 0);
    ALTER TABLE Playlists DROP COLUMN modified_u32; ALTER TABLE RBox ADD COLUMN old_only INTEGER;"
kept_query="SELECT (SELECT value FROM Config WHERE id = 1), (SELECT value FROM Config WHERE id = 5),
    (SELECT value FROM Config WHERE id = 17), (SELECT title FROM Playlists WHERE id = 1),
    (SELECT group_concat(songid) FROM (SELECT songid FROM ListSongs WHERE plistid = 1 ORDER BY song_order)),
    (SELECT group_concat(songid) FROM (SELECT songid FROM RBox ORDER BY sort_order));"
kept_expected="DJ Carry|0|2|Set list|11,12,13,14,15,16|16,15,14,13,12,11"

for version in 40 44 51; do
    app=$scratch/app-$version
    "$tools/dbctl" init "$app" >/dev/null
    sql "$app/local.db" "$dj_made CREATE TABLE Marker (x); PRAGMA user_version = $version;"
    before=$(sha1sum <"$app/local.db")
    out=$("$tools/dbctl" init "$app" 2>&1)
    expect "local $version: exit status" 0 $?
    has_line "local $version" "$out" "app/resources is out of date.  Required file app/resources/db/ldb_schema_update_${version}_to_$((version + 1)).sql not found or broken."
    has_line "local $version" "$out" "DB: Moved the local database aside to $app/local.db.old-1"
    has_line "local $version" "$out" "DB: Kept from the old local database: Playlists 1, ListSongs 6, RBox 6, Config 35, Themes 1"
    expect "local $version: the file moved aside" "$before" "$(sha1sum <"$app/local.db.old-1")"
    expect "local $version: new database" "52|0|35" \
        "$(sql "$app/local.db" "SELECT (SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_master WHERE name = 'Marker'), (SELECT count(*) FROM Config);")"
    expect "local $version: what the DJ made is kept" "$kept_expected" "$(sql "$app/local.db" "$kept_query")"
    "$tools/dbctl" init "$app" >/dev/null 2>&1
    expect "local $version: a second start keeps the new one" "0 no" "$? $([ -e "$app/local.db.old-2" ] && echo yes || echo no)"
done

# A drive prepared on an older unit, or on a newer one (46, 51): five songs with cue points,
# hot cues and loops (triggers) and their analysis links, in a database of another version.
songs_made=$(cat "$(dirname "$0")/drive_songs_with_cues.sql")
songs_query="SELECT group_concat(songid || ':' || file_path || ':' || analysis_hash || ':' || hex(triggers), ' ') FROM (SELECT * FROM Songs ORDER BY songid);"
analysis_query="SELECT group_concat(hash || ':' || bpm_avg || ':' || hex(trig), ' ') FROM (SELECT * FROM SongAnalysis ORDER BY hash);"
for version in 40 44 46 51; do
    drive=$scratch/drive-$version
    db=$drive/Quilo4_Database/Korvel_DJ_DB.db
    "$tools/dbctl" drive-init "$drive" >/dev/null
    mkdir -p "$drive/Quilo4_Database/analysis/ab"
    echo kept >"$drive/Quilo4_Database/analysis/ab/cdef.sar"
    sql "$db" "$songs_made CREATE TABLE Marker (x); ALTER TABLE Songs DROP COLUMN volume_adj; PRAGMA user_version = $version;"
    songs_before=$(sql "$db" "$songs_query")
    analysis_before=$(sql "$db" "$analysis_query")
    before=$(sha1sum <"$db")
    out=$("$tools/dbctl" drive-init "$drive" 2>&1)
    expect "drive $version: exit status" 0 $?
    if [ "$version" -lt 45 ]; then
        has_line "drive $version" "$out" "app/resources is out of date.  Required file app/resources/db/ddb_schema_update_${version}_to_$((version + 1)).sql not found or broken."
    else
        # Newer than the program: kept aside and made anew like an older one.
        has_line "drive $version" "$out" "DB: Database schema is newer than application code version."
    fi
    has_line "drive $version" "$out" "DB: Moved the device database aside to $db.old-1"
    has_line "drive $version" "$out" "DB: Kept from the old device database: Songs 5, SongAnalysis 2"
    expect "drive $version: the file moved aside" "$before" "$(sha1sum <"$db.old-1")"
    expect "drive $version: new database" "45|0" \
        "$(sql "$db" "SELECT (SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_master WHERE name = 'Marker');")"
    expect "drive $version: songs, cue points and loops kept" "$songs_before" "$(sql "$db" "$songs_query")"
    expect "drive $version: analysis links kept" "$analysis_before" "$(sql "$db" "$analysis_query")"
    expect "drive $version: analysis kept" kept "$(cat "$drive/Quilo4_Database/analysis/ab/cdef.sar")"
done

# The scan of a drive whose database a newer unit made: kept aside, made anew with what both
# versions hold, and the drive scanned (the songs whose files are not there are dropped).
drive=$scratch/drive-scan-46
db=$drive/Quilo4_Database/Korvel_DJ_DB.db
mkdir -p "$scratch/app-scan"
"$tools/dbctl" drive-init "$drive" >/dev/null
sql "$db" "$songs_made PRAGMA user_version = 46;"
out=$(DECKHOST_APP_DIR=$scratch/app-scan "$tools/dbctl" scan "$drive" 2>&1)
expect "scan of a newer drive: exit status" 0 $?
has_line "scan of a newer drive" "$out" "DB: Moved the device database aside to $db.old-1"
has_line "scan of a newer drive" "$out" "DB: Kept from the old device database: Songs 5, SongAnalysis 2"
expect "scan of a newer drive: new database" 45 "$(sql "$db" "PRAGMA user_version;")"

# A write-protected card: local.db alone, or its whole folder, mounted read-only in a mount
# namespace of the run's own (root ignores file modes, a read-only mount it cannot). A local
# database at an older version that cannot be moved aside is kept byte for byte, never deleted,
# and the library goes on with one made anew in memory with its rows; one at the program's
# version is used as it is, in place where SQLite can still keep its side files beside it, else
# as a copy in memory.
if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
    # what is mounted read-only, version, exit status, a line the output holds ("" for none)
    while read -r what version want_status want_line; do
        app=$scratch/readonly-$what-$version
        "$tools/dbctl" init "$app" >/dev/null
        sql "$app/local.db" "PRAGMA user_version = $version;"
        before=$(sha1sum <"$app/local.db")
        target=$app
        [ "$what" = file ] && target=$app/local.db
        # shellcheck disable=SC2016
        out=$(unshare --mount sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && exec "$2" init "$3"' \
            sh "$target" "$tools/dbctl" "$app" 2>&1)
        expect "read-only $what $version: exit status" "$want_status" $?
        if [ "$want_line" != - ] && ! grep -qF -- "$want_line" <<<"$out"; then
            echo "read-only $what $version: no line with \"$want_line\" in:"
            echo "$out"
            failures=$((failures + 1))
        fi
        expect "read-only $what $version: the file kept" "$before" "$(sha1sum <"$app/local.db" 2>&1)"
        expect "read-only $what $version: nothing moved aside" "" "$(ls "$app" | grep -F .old-)"
    done <<'EOF_CASES'
file 51 0 DB: Made the local database anew in memory
file 52 0 -
folder 51 0 DB: Made the local database anew in memory
folder 52 0 DB: The card cannot be written (local.db opens read-only): the library goes on with a copy of local.db in memory
EOF_CASES
else
    echo "old schemas: no read-only mount here (needs root and a mount namespace); that part is left out"
fi

[ "$failures" -eq 0 ] && echo "old schemas: moved aside and made anew, nothing aborts"
exit "$failures"
