#!/bin/bash
# Songs with long paths, scanned by dbctl as a drive arriving at the unit. Songs whose paths below
# the drive are 1,024, 1,025, about 2,000 and about 4,000 bytes long, and the longest whose path
# with the mount point still fits 4,095 bytes, lie in folders nested up to 20 deep: each is in the
# local database. A song one byte past that, and one whose file name takes its path to about 4,300
# bytes, are listed as bad songs with their reason, as the bad-song list reads them, with a line
# each. No line calls a long path one that leaves the drive or names no file. A second scan keeps
# every row as it was; once a bad song's file is gone, its row goes too.
#   long_paths.sh TOOLS_DIR
set -uo pipefail
tools=$1
command -v sqlite3 > /dev/null || { echo "SKIP: no sqlite3"; exit 77; }
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
export LC_ALL=en_US.UTF-8
failures=0
fail() {
    echo "FAIL: $1"
    failures=$((failures + 1))
}

drive=$work/drive
ddb=$drive/Quilo4_Database/Korvel_DJ_DB.db
export DECKHOST_APP_DIR=$work/app
mkdir -p "$drive" "$DECKHOST_APP_DIR"
ldb=$DECKHOST_APP_DIR/local.db
fits=$((4095 - ${#drive})) # the longest path below the drive that fits with the mount point
[ "$fits" -ge 4000 ] || { echo "SKIP: the work folder's path is too long"; exit 77; }

folder=$(printf 'f%.0s' $(seq 200))
# in_folders COMMAND...: runs the command inside $levels folders of 200-byte names below the drive,
# made on the way by relative names (no call sees a path longer than its own name).
in_folders() {
    (
        cd "$drive" || exit 1
        for ((i = 0; i < levels; i++)); do
            mkdir -p "$folder" && cd "$folder" || exit 1
        done
        "$@"
    )
}
# song BYTES [NAME_BYTES]: a song whose path below the drive is BYTES long (its file name
# NAME_BYTES long, or what the deepest folders leave); prints the path.
song() {
    local bytes=$1 name_bytes=${2:-}
    if [ -z "$name_bytes" ]; then
        levels=$(((bytes - 12) / 201))
        name_bytes=$((bytes - levels * 201 - 1))
    else
        levels=$(((bytes - name_bytes - 1) / 201))
    fi
    local name
    name=$(printf 'n%.0s' $(seq $((name_bytes - 4)))).mp3
    in_folders sh -c "head -c 3000 /dev/zero > $name" || { fail "cannot make a song of $bytes bytes"; return; }
    local path="" i
    for ((i = 0; i < levels; i++)); do path="$path/$folder"; done
    path="$path/$name"
    [ ${#path} = "$bytes" ] || fail "made a path of ${#path} bytes for $bytes"
    echo "$path"
}

kept=()
for bytes in 1024 1025 2000 4000 "$fits"; do kept+=("$(song "$bytes")"); done
past=$(song $((fits + 1)))
# In a folder the walk can still open: its name takes the path past 4,095 bytes by far.
levels=$(((4095 - ${#drive}) / 201))
longest=$(song $((levels * 201 + 201)) 200)

scan() { # NAME: dbctl scan into $work/NAME.out
    "$tools/dbctl" scan "$drive" > "$work/$1.out" 2>&1 || fail "$1: dbctl scan: $(tail -5 "$work/$1.out")"
}
# What the bad-song list shows (its rows and reasons, from the drive's database), shortest path first.
bad_list() {
    sqlite3 "$ddb" "SELECT length(file_path) || '|' || error_text FROM Songs WHERE is_bad = 1 ORDER BY length(file_path);"
}
local_paths() {
    sqlite3 "$ldb" "SELECT length(file_path) FROM Songs ORDER BY length(file_path);" | tr '\n' ' '
}
check_lines() { # NAME
    grep -E "does not stay on the drive|outside its drive|names no file|not merged|skipped a path" "$work/$1.out" &&
        fail "$1: a line calls a long path something it is not"
    return 0
}

scan first
want_local="1024 1025 2000 4000 $fits "
[ "$(local_paths)" = "$want_local" ] || fail "first: local songs of $(local_paths) bytes, not $want_local"
want_bad="$((fits + 1))|Path longer than 4095 bytes
${#longest}|Path longer than 4095 bytes"
[ "$(bad_list)" = "$want_bad" ] || fail "first: bad songs '$(bad_list)'"
[ "$(grep -c "^DB: bad song .*: Path longer than 4095 bytes$" "$work/first.out")" = 2 ] ||
    fail "first: no line for each bad song: $(grep "bad song" "$work/first.out")"
grep -q "^drive=1 songs=7 bad=2 playlists=0 videos=0 local=5 " "$work/first.out" ||
    fail "first: $(grep '^drive=' "$work/first.out")"
check_lines first
before=$(sqlite3 "$ddb" "SELECT songid, length(file_path), is_bad FROM Songs ORDER BY songid;")

rm -f "$ldb"*
scan second
[ "$(sqlite3 "$ddb" "SELECT songid, length(file_path), is_bad FROM Songs ORDER BY songid;")" = "$before" ] ||
    fail "second: the drive's rows changed"
[ "$(local_paths)" = "$want_local" ] || fail "second: local songs of $(local_paths) bytes"
grep -q "Dropped" "$work/second.out" && fail "second: $(grep Dropped "$work/second.out")"
check_lines second

levels=$(((4095 - ${#drive}) / 201))
in_folders rm "${longest##*/}" || fail "cannot remove the longest song"
scan third
[ "$(bad_list)" = "$((fits + 1))|Path longer than 4095 bytes" ] || fail "third: bad songs '$(bad_list)'"
check_lines third

[ "$failures" -eq 0 ] && echo "long paths: kept up to 4,095 bytes with the mount point, listed as bad past it"
exit "$failures"
