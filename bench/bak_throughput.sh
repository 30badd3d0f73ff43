#!/usr/bin/env bash
# Songs analysed per minute end to end: the scheduler (bakharness) on a drive of SONGS click
# tracks of MINUTES minutes each (MP3, 120 BPM, each its own pitch), with the system's MD5 tool
# and the device build of trackscan, from the first hash to mEndAnalysis, in an IPC namespace
# of its own. Prints the songs, the wall-clock time and the songs per minute.
#
#   [SONGS=n] [MINUTES=m] bench/bak_throughput.sh [build dir]   (default build/release; built first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
songs=${SONGS:-8}
minutes=${MINUTES:-3}
for tool in sox lame unshare; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/setup)" >&2; exit 1; }
done
if [ "$build" = build/release ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target bakharness trackscan >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/drive/Music" "$work/app"
for i in $(seq "$songs"); do
    sox -n -r 44100 -c 2 "$work/click.wav" synth 0.03 sine $((600 + 50 * i)) pad 0 0.47 \
        repeat $((minutes * 120 - 1)) 2>/dev/null
    lame --quiet -b 192 "$work/click.wav" "$work/drive/Music/song$i.mp3"
done
start=$(date +%s%N)
unshare --ipc "$build/tools/bakharness" --app "$work/app" --drive "1:$work/drive" \
    --trackscan "$build/bin/trackscan" --time-limit 3600 >"$work/out" 2>/dev/null
end=$(date +%s%N)
done_songs=$(grep -c '^mRefreshOnAnalyzed' "$work/out" || true)
awk -v n="$done_songs" -v ns=$((end - start)) -v m="$minutes" 'BEGIN {
    s = ns / 1e9
    printf "songs analysed: %d of %d-minute MP3s in %.1f s: %.2f songs per minute (%.1f minutes of audio per minute)\n",
           n, m, s, n * 60 / s, n * m * 60 / s
}'
