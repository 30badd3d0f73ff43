#!/bin/bash
# Song files whose containers nest or repeat without end (MP4 atoms, ID3 chapters in a WAV and an
# MP3, WAV and AIFF chunks, FLAC blocks), made here: `dbctl tags` refuses each on a 256 KB stack,
# where TagLib's recursion would have run off it, and `dbctl scan` lists each as a bad song with
# its reason while the drive's good song is merged.
# usage: hostile_tags.sh TOOLS_DIR
set -u
tools=${1:?usage: hostile_tags.sh TOOLS_DIR}
make=$(cd "$(dirname "$0")/../../support" && pwd)/hostile_containers.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8 DECKHOST_APP_DIR="$work/app"
mkdir -p "$DECKHOST_APP_DIR" "$work/drive/Music"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# name kind count reason
cases="deep.m4a deep-mp4 20000 Tags nested too deep
chapters.wav chapter-wav 30000 Tags nested too deep
chapters.mp3 chapter-mp3 30000 Tags nested too deep
chunks.wav chunk-wav 2000000 Too many tag or chunk entries
chunks.aiff chunk-aiff 20000 Too many tag or chunk entries
blocks.flac block-flac 20000 Too many tag or chunk entries"
want_bad=
while read -r name kind count reason; do
    python3 "$make" "$kind" "$work/drive/Music/$name" "$count" || fail "cannot make $name"
    out=$(ulimit -s 256 && "$tools/dbctl" tags "$work/drive/Music/$name" 2>&1)
    rc=$?
    [ "$rc" = 1 ] && [ "$(printf '%s\n' "$out" | tail -1)" = "result=-1" ] ||
        fail "$name: dbctl tags gave $rc: $(printf '%s\n' "$out" | tail -5)"
    want_bad="$want_bad/Music/$name|1|$reason
"
done <<< "$cases"
python3 "$make" chunk-wav "$work/drive/Music/good.wav" 0 || fail "cannot make good.wav"

(ulimit -s 256 && "$tools/dbctl" scan "$work/drive") > "$work/scan.out" 2>&1 || fail "scan: $(tail -20 "$work/scan.out")"
ddb=$work/drive/Quilo4_Database/Korvel_DJ_DB.db
got=$("$tools/dbctl" sql "$ddb" "SELECT file_path || '|' || is_bad || '|' || error_text FROM Songs WHERE is_bad = 1 ORDER BY file_path;")
want=$(printf '%s' "$want_bad" | sort)
[ "$got" = "$want" ] || fail "bad songs on the drive:
$got
expected:
$want"
[ "$(grep -c "^DB: bad song .*/Music/" "$work/scan.out")" = 6 ] || fail "lines of the scan: $(grep "bad song" "$work/scan.out")"
got=$("$tools/dbctl" sql "$DECKHOST_APP_DIR/local.db" "SELECT file_path FROM Songs;")
[ "$got" = "/Music/good.wav" ] || fail "local songs: '$got'"
echo "hostile tags: six files refused, the good one merged"
