#!/usr/bin/env bash
# The library at scale: two generated drives of N/2 songs each (genlib --db), then
#   scan    the first scan of a generated drive of SCAN_FILES files (default 3,000), 3 runs
#   merge   copy of a new drive, verify of an unchanged drive and of one with 1 % changed,
#           removal of a drive holding 20, 40, 59, 60 and 80 % of the songs (bench_db_merge)
#   browse  a title page at offset N - 10 (bench_db_rw)
#   search  the title searches "dre" (about one title in eight), "a" and "the" (none), as the
#           screen gets them (rows into the browse page) and as result lists, each beside the old
#           code (the search as its SQL reads: offsets() and SQLite's ORDER BY) call for call
#           (bench_db_browse); and the instructions of the search "dre" into the page, new and
#           old, counted by callgrind when valgrind is installed (bench_db_search_ir)
#   micro   EURO compares and unaccent tokens (bench_db_text), a connection opened and closed
#           (bench_db_conn), record and cursor reads idle (bench_db_rw) and during a merge with
#           the reader's busy waits counted (bench_db_merge)
# as p50, p99 and maximum in a CSV whose path it prints. Figures are reported, never checked. The
# first copy and the searches also run with the EURO collation as it was before its key cache,
# beside the new figures, and the searches say whether the old code gives the same rows.
#
#   bench/run_library_bench.sh N [BUILD_DIR]   (default build/release, whose tools and
#                                                benchmarks are built first)
set -euo pipefail
cd "$(dirname "$0")/.."
songs=${1:?usage: run_library_bench.sh N [BUILD_DIR]}
build=${2:-build/release}
scan_files=${SCAN_FILES:-3000}
targets=(genlib dbctl bench_db_merge bench_db_rw bench_db_browse bench_db_conn bench_db_text bench_db_search_ir)
if [ "$build" = build/release ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release -j3 --target "${targets[@]}" >/dev/null
fi
for program in tools/genlib tools/dbctl bench/bench_db_merge bench/bench_db_rw bench/bench_db_browse \
    bench/bench_db_conn bench/bench_db_text bench/bench_db_search_ir; do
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
# The searches alternate with the old code call for call, long enough for about a hundred calls of
# "dre" each, so that p99 is not just the maximum.
"$build/bench/bench_db_browse" --benchmark_filter='^search(Page|Title)/[023]$|^searchTitleOldEuro/[03]$' \
    --benchmark_min_time=15 --benchmark_color=false --benchmark_out="$work/browse.json" \
    --benchmark_out_format=json >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
# The searches' lines, whose labels say whether the old code gives the same rows, and the ratios.
grep -E '^search(Page|Title)/[023][/ ]|^ratio search' "$log" | sed 's/^/    /' || true
for n in 3:dre 0:a 2:the; do
    i=${n%%:*} text=${n#*:}
    rows "$work/browse.json" search "searchPage/$i=title search \"$text\" into the page" \
        "searchPage/$i@old_=title search \"$text\" into the page (old code)" \
        "searchTitle/$i=title search \"$text\" as a list" "searchTitle/$i@old_=title search \"$text\" as a list (old code)"
done
rows "$work/browse.json" search "searchTitleOldEuro/3=title search \"dre\" as a list (old code; collation before its keys)" \
    "searchTitleOldEuro/0=title search \"a\" as a list (old code; collation before its keys)"
# Instructions of one search "dre" into the page, the thread's EURO keys made by a search before.
if command -v valgrind >/dev/null; then
    for way in new old; do
        valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect=measured_search \
            "$build/bench/bench_db_search_ir" "$way" dre >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
        eval "ir_$way=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$log")"
    done
    awk -v n="$ir_new" -v o="$ir_old" 'BEGIN {
        printf "callgrind,title search \"dre\" into the page,M instructions,1,%.1f,,,old code %.1f M; new / old %.3f\n",
            n / 1e6, o / 1e6, n / o
    }' >>"$csv"
fi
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
