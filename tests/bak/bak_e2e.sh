#!/bin/bash
# The scheduler end to end with the real analysis program, in an IPC namespace of its own:
# three 120 BPM click tracks, one of them named "a\b.mp3", and a file that is no MP3 at all.
# Each good song gets the hash of its bytes, its three analysis files and a tempo near 120; the
# broken one is bad after exactly three runs. A second run with the hashes forgotten takes the
# files over without running the program.
# usage: bak_e2e.sh TOOLS_DIR TRACKSCAN WORKDIR
set -u
tools=${1:?} trackscan=${2:?} work=${3:?}
for tool in sox lame md5sum unshare; do
    command -v "$tool" > /dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
unshare --ipc true 2> /dev/null || { echo "SKIP: no IPC namespace"; exit 77; }

fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work/drive/Music" "$work/app" "$work/bin"
# Clicks every 0.5 s (120 BPM), each track its own pitch and length so that no two share a hash.
click() { # click <seconds> <frequency> <out.mp3>
    sox -n -r 44100 -c 2 "$work/click.wav" synth 0.03 sine "$2" pad 0 0.47 repeat $(($1 * 2 - 1)) 2> /dev/null &&
        lame --quiet -b 128 "$work/click.wav" "$3"
}
click 20 900 "$work/drive/Music/click1.mp3" || fail "fixture"
click 25 1000 "$work/drive/Music/click2.mp3" || fail "fixture"
click 30 1100 "$work/drive/Music/a\\b.mp3" || fail "fixture"
for i in $(seq 300); do echo "not an mp3 at all"; done > "$work/drive/Music/corrupt.mp3"

# The analysis program behind a wrapper that logs each run's song.
cat > "$work/bin/trackscan" << WRAP
#!/bin/sh
printf '%s\n' "\$1" >> "$work/runs.log"
exec "$trackscan" "\$@"
WRAP
chmod +x "$work/bin/trackscan"
: > "$work/runs.log"

harness() {
    unshare --ipc "$tools/bakharness" --app "$work/app" --drive "1:$work/drive" --trackscan "$work/bin/trackscan" \
        --resume-ms 200 --time-limit 500 "$@" > "$work/harness.out" 2> "$work/harness.err"
}
sql() { DECKHOST_APP_DIR="$work/app" "$tools/dbctl" sql "$1" "$2"; }
ddb=$work/drive/Quilo4_Database/Korvel_DJ_DB.db
ldb=$work/app/local.db

harness || fail "the first run did not end with mEndAnalysis: $(tail -5 "$work/harness.out" "$work/harness.err")"
grep -qx "mEndAnalysis id=65535 a=0 b=0" "$work/harness.out" || fail "no mEndAnalysis line"

check_good() { # check_good <relative path>
    local rel=$1 row hash id analysed bpm
    row=$(sql "$ddb" "SELECT songid || '|' || ifnull(analysis_hash, '') FROM Songs WHERE file_path='/Music/${rel//\'/\'\'}';")
    id=${row%%|*}
    hash=${row#*|}
    [ "$hash" = "$(md5sum < "$work/drive/Music/$rel" | cut -c1-32)" ] || fail "$rel: hash '$hash' is not the file's"
    for ext in sar sek wfv; do
        [ -f "$work/drive/Quilo4_Database/analysis/${hash:0:2}/${hash:2}.$ext" ] || fail "$rel: no .$ext file"
    done
    analysed=$(sql "$ldb" "SELECT is_analysed FROM Songs WHERE songid=$(((1 << 22) + id));")
    [ "$analysed" = 1 ] || fail "$rel: is_analysed '$analysed'"
    bpm=$(sql "$ddb" "SELECT abs(bpm - 120.0) <= 1.0 FROM Songs WHERE songid=$id;")
    [ "$bpm" = 1 ] || fail "$rel: tempo $(sql "$ddb" "SELECT bpm FROM Songs WHERE songid=$id;") is not near 120"
}
for rel in click1.mp3 click2.mp3 'a\b.mp3'; do check_good "$rel"; done

[ "$(grep -c '/corrupt.mp3$' "$work/runs.log")" = 3 ] || fail "the broken file ran $(grep -c '/corrupt.mp3$' "$work/runs.log") times"
[ "$(sql "$ddb" "SELECT is_bad || ',' || error_text FROM Songs WHERE file_path='/Music/corrupt.mp3';")" = \
    "1,Song Analysis Failed" ] || fail "the broken file is not bad"
[ "$(wc -l < "$work/runs.log")" = 6 ] || fail "runs: $(cat "$work/runs.log")"

# Forgotten hashes: the files on the drive are taken over, nothing is analysed again.
: > "$work/runs.log"
harness --clear-hashes || fail "the second run did not end"
[ -s "$work/runs.log" ] && fail "the second run analysed again: $(cat "$work/runs.log")"
for rel in click1.mp3 click2.mp3 'a\b.mp3'; do check_good "$rel"; done
[ "$(grep -c '^mRefreshOnAnalyzed' "$work/harness.out")" = 3 ] || fail "the second run refreshed $(grep -c '^mRefreshOnAnalyzed' "$work/harness.out") songs"
echo "PASS"
