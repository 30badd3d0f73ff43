#!/bin/bash
# genlib --db: two generated drives merged by the library give databases that pass the
# integrity checks, hold the songs, analysis rows and cursors asked for, and are the same on
# every run; a drive of more than 50,000 songs is refused.
#   genlib_db.sh TOOLS_DIR
set -euo pipefail
tools=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export LC_ALL=en_US.UTF-8
failures=0
expect() { # WHAT EXPECTED ACTUAL
    if [ "$2" != "$3" ]; then
        echo "$1: expected $2, got $3"
        failures=$((failures + 1))
    fi
}
sql() { "$tools/dbctl" sql "$@"; }
drive() { echo "$1/genlib-drive-$2/Quilo4_Database/Korvel_DJ_DB.db"; }

for run in a b; do
    DECKHOST_APP_DIR=$scratch/$run "$tools/genlib" --db 300 --drives 2 --merge >/dev/null
done
app=$scratch/a
export DECKHOST_APP_DIR=$app
for db in "$app/local.db" "$(drive "$app" 1)" "$(drive "$app" 2)"; do
    expect "check of ${db#"$app"/}" ok "$("$tools/dbctl" check "$db")"
done
expect "local songs, search rows, analysed" "300|300|210" \
    "$(sql "$app/local.db" "SELECT count(*), (SELECT count(*) FROM SongSearch), sum(is_analysed) FROM Songs;")"
expect "drives in use" "1|5 2|5" "$(sql "$app/local.db" "SELECT id, status FROM Devices ORDER BY id;" | tr '\n' ' ' | sed 's/ $//')"
for d in 1 2; do
    db=$(drive "$app" "$d")
    expect "drive $d songs, analysed, analysis rows, songs with cursors" "150|105|105|120" \
        "$(sql "$db" "SELECT count(*), count(analysis_hash), (SELECT count(*) FROM SongAnalysis JOIN Songs ON hash = analysis_hash), sum(triggers != zeroblob(40)) FROM Songs;")"
    # The local rows are the drive's, tags and analysis alike.
    expect "drive $d songs in local.db" 150 \
        "$(sql "$app/local.db" "ATTACH '$db' AS d; SELECT count(*) FROM Songs l JOIN d.Songs s ON l.songid = ($d << 22) + s.songid AND l.title IS s.title AND l.artist IS s.artist AND l.is_analysed = (s.analysis_hash NOTNULL);")"
done
# Song 5 of drive 2 (the fifth written) has cursors 0..3 set and the rest unset; its song start
# and end come from its analysis row.
cursors=$("$tools/dbctl" cursor $(((2 << 22) + 5)))
expect "cursors 3 and 4 of song 5" "set unset" \
    "$(echo "$cursors" | awk -F= '$1 == 3 { a = ($2 == 4294967295) ? "unset" : "set" } $1 == 4 { b = ($2 == 4294967295) ? "unset" : "set" } END { print a, b }')"
expect "song end of song 5" 1 "$(echo "$cursors" | awk -F= '$1 == 9 && $2 > 1000 && $2 != 4294967295 { n++ } END { print n + 0 }')"
# The same arguments give the same databases.
for db in local.db genlib-drive-1/Quilo4_Database/Korvel_DJ_DB.db genlib-drive-2/Quilo4_Database/Korvel_DJ_DB.db; do
    query="SELECT * FROM Songs ORDER BY songid;"
    case $db in *Korvel*) query="$query SELECT * FROM SongAnalysis ORDER BY hash;" ;; esac
    expect "$db the same on a second run" same \
        "$(cmp -s <(sql "$scratch/a/$db" "$query") <(sql "$scratch/b/$db" "$query") && echo same || echo different)"
done
# Without --merge the drives are listed but hold no local songs.
DECKHOST_APP_DIR=$scratch/c "$tools/genlib" --db 300 --drives 2 >/dev/null
expect "songs without --merge" "0|2" "$(sql "$scratch/c/local.db" "SELECT count(*), (SELECT count(*) FROM Devices) FROM Songs;")"
status=0
DECKHOST_APP_DIR=$scratch/d "$tools/genlib" --db 100002 --drives 2 >/dev/null 2>&1 || status=$?
expect "exit status for 50,001 songs a drive" 2 "$status"
[ "$failures" -eq 0 ] && echo "genlib --db: checks, counts and repeat agree"
exit "$failures"
