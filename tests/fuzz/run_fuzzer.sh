#!/usr/bin/env bash
# run_fuzzer.sh TARGET SECONDS WORKDIR SEED_DIR...
# Runs one libFuzzer target for a fixed time on a scratch corpus seeded from the committed
# seeds; a finding leaves its reproducer in WORKDIR and fails the test.
#
# What a run may write is bounded, so that a target that prints or grows without end fails
# instead of filling the disk:
#   - the code under test prints nowhere (-close_fd_mask=3); libFuzzer's own lines and the
#     sanitizers' reports still come;
#   - those go to WORKDIR/fuzz.log, at most ORV_FUZZ_LOG_MB (default 16) MB: a run that would
#     write more is ended and fails; the log's last lines are shown;
#   - WORKDIR, with the log, the scratch corpus, the findings and what earlier runs left there,
#     may hold ORV_FUZZ_DISK_MB (default 512) MB: a run past that is stopped and fails.
set -u
target=$1 seconds=$2 work=$3
shift 3
log_mb=${ORV_FUZZ_LOG_MB:-16}
disk_mb=${ORV_FUZZ_DISK_MB:-512}
mkdir -p "$work/corpus" "$work/artifacts"
echo "$(basename "$target"): ${seconds} s; at most $disk_mb MB in $work, its log at most $log_mb MB"
(
    # Every file the fuzzer writes is held to the log's bound (ulimit counts 1024-byte blocks);
    # corpus units and findings are far smaller.
    ulimit -f $((log_mb * 1024))
    exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -close_fd_mask=3 -artifact_prefix="$work/artifacts/" "$work/corpus" "$@" > "$work/fuzz.log" 2>&1
) &
fuzzer=$!
over=0
while kill -0 $fuzzer 2> /dev/null; do
    if [ "$(du -sk "$work" | cut -f1)" -gt $((disk_mb * 1024)) ]; then
        over=1
        kill $fuzzer 2> /dev/null
        break
    fi
    sleep 2
done
wait $fuzzer
status=$?
tail -n 60 "$work/fuzz.log"
if [ $over = 1 ]; then
    printf "\nrun_fuzzer: %s\n" "$work took more than $disk_mb MB (ORV_FUZZ_DISK_MB); stopped"
    exit 1
fi
if [ "$(stat -c %s "$work/fuzz.log")" -ge $((log_mb << 20)) ]; then
    printf "\nrun_fuzzer: %s\n" "the log reached $log_mb MB (ORV_FUZZ_LOG_MB); stopped"
    exit 1
fi
exit $status
