#!/usr/bin/env bash
# The library at scale: two generated drives of N/2 songs each (genlib --db), then
#   scan    the first scan of a generated drive of SCAN_FILES files (default 3,000), 3 runs
#   merge   copy of a new drive, verify of an unchanged drive and of one with 1 % changed,
#           removal of a drive holding 20, 40, 59, 60 and 80 % of the songs (bench_db_merge)
#   browse  a title page at offset N - 10 (bench_db_rw)
#   search  the title searches "dre" (about one title in eight), "a" and "the" (none)
#           (bench_db_browse)
#   micro   EURO compares and unaccent tokens (bench_db_text), a connection opened and closed
#           (bench_db_conn), record and cursor reads idle (bench_db_rw) and during a merge with
#           the reader's busy waits counted (bench_db_merge)
# as p50, p99 and maximum in a CSV whose path it prints. Figures are reported, never checked. The
# first copy and the searches also run with the EURO collation as it was before its key cache,
# beside the new figures, and say whether the results are the same.
#
#   bench/run_library_bench.sh N [BUILD_DIR]   (default build/release, whose tools and
#                                                benchmarks are built first)
set -euo pipefail
cd "$(dirname "$0")/.."
songs=${1:?usage: run_library_bench.sh N [BUILD_DIR]}
build=${2:-build/release}
scan_files=${SCAN_FILES:-3000}
targets=(genlib dbctl bench_db_merge bench_db_rw bench_db_browse bench_db_conn bench_db_text)
if [ "$build" = build/release ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release -j3 --target "${targets[@]}" >/dev/null
fi
for program in tools/genlib tools/dbctl bench/bench_db_merge bench/bench_db_rw bench/bench_db_browse \
    bench/bench_db_conn bench/bench_db_text; do
    [ -x "$build/$program" ] || { echo "missing $build/$program" >&2; exit 1; }
done
for tool in ffmpeg lame python3; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/setup)" >&2; exit 1; }
done
build=$(cd "$build" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=en_US.UTF-8
csv=$build/bench/library_bench_$songs.csv
echo "group,figure,unit,samples,p50,p99,max,note" >"$csv"
rows() { python3 bench/gbench_rows.py "$@" >>"$csv"; }
log=$work/log

# The first scan: each run on a fresh application folder and a drive without its database.
tools/genlib/make_templates.sh "$work/templates" >/dev/null
"$build/tools/genlib" --files "$scan_files" "$work/scan" "$work/templates" >/dev/null
files=$(find "$work/scan" -type f ! -name genlib-manifest.txt | wc -l)
scans=()
for run in 1 2 3; do
    rm -rf "$work/scan/Quilo4_Database" "$work/scan-app"
    mkdir "$work/scan-app"
    start=$(date +%s%N)
    DECKHOST_APP_DIR=$work/scan-app "$build/tools/dbctl" scan "$work/scan" >"$log" 2>&1 ||
        { cat "$log" >&2; exit 1; }
    scans+=($((($(date +%s%N) - start) / 1000)))
done
printf '%s\n' "${scans[@]}" | sort -n | awk -v f="$files" '{ t[NR] = $1 / 1000 } END {
    printf "scan,first scan,ms,%d,%.3f,%.3f,%.3f,%d files; %.0f files/s\n", NR, t[2], t[3], t[3], f, f * 1000 / t[2]
}' >>"$csv"

# Two drives of N/2 songs, merged by the merge benchmark, which leaves them merged.
start=$(date +%s%N)
"$build/tools/genlib" --db "$songs" --drives 2 "$work/lib" >/dev/null
echo "genlib --db $songs --drives 2: $((($(date +%s%N) - start) / 1000000)) ms"
ORV_BENCH_DB_LIBRARY=$work/lib "$build/bench/bench_db_merge" --csv "$csv" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }

export ORV_BENCH_DB_LIBRARY=$work/lib
"$build/bench/bench_db_rw" --benchmark_filter='^(songRecords|cursorReads|bucketEuro/1)$' --benchmark_min_time=3 \
    --benchmark_out="$work/rw.json" --benchmark_out_format=json >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
rows "$work/rw.json" browse "bucketEuro/1=title page of 100 at offset $((songs - 10))"
rows "$work/rw.json" micro "songRecords=record read idle" "cursorReads=cursor read idle"
"$build/bench/bench_db_browse" --benchmark_filter='^searchTitle(OldEuro)?/[023]$' --benchmark_min_time=3 --benchmark_color=false \
    --benchmark_out="$work/browse.json" --benchmark_out_format=json >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
# The new searches' lines, whose labels say whether the old collation gives the same results.
grep -E '^searchTitle/[023][/ ]' "$log" | sed 's/^/    /' || true
rows "$work/browse.json" search "searchTitle/3=title search \"dre\"" \
    "searchTitleOldEuro/3=title search \"dre\" (old collation)" "searchTitle/0=title search \"a\"" \
    "searchTitleOldEuro/0=title search \"a\" (old collation)" "searchTitle/2=title search \"the\" (no match)" \
    "searchTitleOldEuro/2=title search \"the\" (no match; old collation)"
unset ORV_BENCH_DB_LIBRARY

"$build/bench/bench_db_conn" --benchmark_filter='^BM_OpenClose(Local|Drive)$' --benchmark_min_time=2 \
    --benchmark_out="$work/conn.json" --benchmark_out_format=json >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
rows "$work/conn.json" micro "BM_OpenCloseLocal=open and close local.db" "BM_OpenCloseDrive=open and close a drive database"
"$build/bench/bench_db_text" --benchmark_filter='^BM_(EuroCompare|UnaccentTokens)' --benchmark_repetitions=5 \
    --benchmark_out="$work/text.json" --benchmark_out_format=json >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
rows "$work/text.json" micro "BM_EuroCompareAscii=EURO compare ASCII" "BM_EuroCompareAccented=EURO compare accented" \
    "BM_EuroCompareCjk=EURO compare CJK" "BM_UnaccentTokens=unaccent tokens of a title"

column -s, -t <"$csv"
echo "CSV: $csv"
