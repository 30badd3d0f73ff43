#!/usr/bin/env bash
# A drive's first scan and its rescan by dbctl scan, next to beets importing the same generated
# tree without autotagging, in one run. Prints files per second, the time until the first 200
# songs are browsable in the local database, the fsync calls of the first scan (strace -c), the
# rescan time and our first scan's time over beets' (lower is better).
#
#   FILES=n bench/scan_vs_beets.sh [build dir]     (default build/release, 10,000 files; built first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
files=${FILES:-10000}
if [ "$build" = build/release ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target dbctl genlib >/dev/null
fi
tools=$build/tools
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=en_US.UTF-8 DECKHOST_APP_DIR="$work/app"
mkdir "$DECKHOST_APP_DIR"
tools/genlib/make_templates.sh "$work/templates"
"$tools/genlib" --files "$files" "$work/drive" "$work/templates" >/dev/null
cp -a "$work/drive" "$work/peer"
sync

now() { date +%s.%N; }
ldb=$DECKHOST_APP_DIR/local.db

# First scan, with the moment 200 songs became browsable.
start=$(now)
"$tools/dbctl" scan "$work/drive" >"$work/scan.out" 2>&1 &
scan=$!
first200=""
while kill -0 "$scan" 2>/dev/null; do
    if [ -z "$first200" ] && [ -f "$ldb" ] &&
       [ "$("$tools/dbctl" sql "$ldb" 'SELECT count(*) FROM Songs;' 2>/dev/null || echo 0)" -ge 200 ]; then
        first200=$(now)
    fi
    sleep 0.05
done
wait "$scan"
end=$(now)
first=$(echo "$end - $start" | bc -l)
songs=$(grep -o 'songs=[0-9]*' "$work/scan.out" | head -1 | cut -d= -f2)
printf 'first scan: %d files in %.2f s (%.0f files/s)\n' "$files" "$first" "$(echo "$files / $first" | bc -l)"
[ -n "$first200" ] && printf 'first 200 browsable after %.2f s\n' "$(echo "$first200 - $start" | bc -l)"
echo "songs stored: $songs"

start=$(now)
"$tools/dbctl" scan "$work/drive" >/dev/null 2>&1
printf 'rescan: %.2f s\n' "$(echo "$(now) - $start" | bc -l)"

if command -v strace >/dev/null; then
    rm -rf "$work/app2" && mkdir "$work/app2" && rm -rf "$work/drive/Quilo4_Database"
    DECKHOST_APP_DIR="$work/app2" strace -f -c -e trace=fsync,fdatasync -o "$work/strace.out" \
        "$tools/dbctl" scan "$work/drive" >/dev/null 2>&1
    echo "fsync calls of a first scan:"
    grep -E 'fsync|fdatasync' "$work/strace.out" | awk '{print "  " $NF ": " $4}'
fi

if command -v beet >/dev/null; then
    cat >"$work/beets.yaml" <<YAML
directory: $work/peer
library: $work/beets.db
import:
  autotag: no
  copy: no
  write: no
  quiet: yes
YAML
    start=$(now)
    beet -c "$work/beets.yaml" import -A -q "$work/peer" >/dev/null 2>&1
    peer=$(echo "$(now) - $start" | bc -l)
    printf 'beets import -A: %.2f s\n' "$peer"
    printf 'ratio (ours / beets): %.3f\n' "$(echo "$first / $peer" | bc -l)"
else
    echo "beets not installed (scripts/packages/library.txt): no ratio"
fi
