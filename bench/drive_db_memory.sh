#!/usr/bin/env bash
# dbctl scan's peak memory and time on a stranger's drive database: a clean drive of two songs,
# then the same drive whose database holds an index on an expression that asks for 300 MB on
# every row written, a 200 MB title, a 200 MB analysis hash, and a playlist song list of 40 MB.
# Each drive is scanned once as the unit found it (the local database new each time) under
# /usr/bin/time -v; the peak resident memory and the wall time are printed, with each one's
# difference from the clean drive. The goal is a difference within 20 MB.
#
#   bench/drive_db_memory.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
if [ "$build" = build/release ] && [ -z "${NO_BUILD:-}" ]; then
    cmake --preset release > /dev/null
    cmake --build --preset release -j3 --target dbctl > /dev/null
fi
dbctl=$(cd "$build/tools" && pwd)/dbctl
for tool in sqlite3 /usr/bin/time; do
    command -v "$tool" > /dev/null || { echo "needs $tool" >&2; exit 1; }
done
work=$(mktemp -d -p /var/tmp)
trap 'rm -rf "$work"' EXIT
export LC_ALL=en_US.UTF-8

drives=(
    "clean#"
    "expression index#CREATE INDEX boom ON Songs (length(hex(zeroblob(300000000 + regen_confirm * 0))));"
    "200 MB title#UPDATE Songs SET title = hex(zeroblob(100000000)) WHERE file_path = '/Music/b.mp3';"
    "200 MB analysis hash#UPDATE Songs SET analysis_hash = hex(zeroblob(100000000)) WHERE file_path = '/Music/b.mp3';"
    "40 MB song list#INSERT INTO Playlists (id, file_path, title, regen_confirm, songs, devices) VALUES (9, '/Music/l.m3u', 'l', 1, zeroblob(40000000), zeroblob(20000000));"
)

clean_kb=0
clean_s=0
for entry in "${drives[@]}"; do
    IFS='#' read -r name change <<< "$entry"
    dir=$work/$(echo "$name" | tr ' ' _)
    drive=$dir/drive
    export DECKHOST_APP_DIR=$dir/app
    mkdir -p "$drive/Music" "$DECKHOST_APP_DIR"
    for song in a b; do head -c 3000 /dev/zero > "$drive/Music/$song.mp3"; done
    "$dbctl" scan "$drive" > /dev/null 2>&1
    [ -z "$change" ] || sqlite3 "$drive/Quilo4_Database/Korvel_DJ_DB.db" "$change"
    rm -f "$DECKHOST_APP_DIR"/local.db*
    /usr/bin/time -v "$dbctl" scan "$drive" > "$dir/scan.out" 2> "$dir/time.out" || true
    kb=$(sed -n 's/^\tMaximum resident set size (kbytes): //p' "$dir/time.out")
    wall=$(sed -n 's/^\tElapsed (wall clock) time (h:mm:ss or m:ss): //p' "$dir/time.out")
    seconds=$(echo "$wall" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    if [ "$name" = clean ]; then
        clean_kb=$kb
        clean_s=$seconds
    fi
    songs=$("$dbctl" sql "$DECKHOST_APP_DIR/local.db" "SELECT count(*) FROM Songs;")
    printf '%-22s peak %7d kB (%+5d MB)  %6.2f s (%+6.2f s)  local songs %s\n' "$name" "$kb" \
        $(((kb - clean_kb) / 1024)) "$seconds" "$(awk -v a="$seconds" -v b="$clean_s" 'BEGIN { print a - b }')" "$songs"
done
