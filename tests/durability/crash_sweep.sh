#!/bin/sh
# The crash sweep: dbtorture's workload cut at many points by crashvfs, each cut checked by
# "dbtorture check". The points are every k-th operation of an uncut run and as many random
# ones (a fixed generator: the same arguments give the same points), each with one of three
# seeds; each point is cut twice, as a power loss (unsynced sectors restored at random) and as
# a plain kill (everything written stays), and is also where a dying drive starts failing every
# read and write with an I/O error (eio: the workload stops at its first failed call, and what
# it was told had landed must be there). Prints one line per failed point and, per model,
# "MODEL: N passed, M failed"; exits 1 when any point failed.
#
# usage: crash_sweep.sh [--iterations N] [--tools DIR] [--templates DIR] [--jobs J] [--keep DIR] [--expect-failures]
#   --iterations N  points per model (default 200)
#   --tools DIR     where dbtorture and genlib are (default build/release/tools)
#   --templates DIR genlib's song templates (default: made with make_templates.sh in a temporary folder)
#   --jobs J        points run at once (default 2)
#   --keep DIR      copy the work folder of each failed point there
#   --expect-failures  succeed only when power-loss points fail (and kills pass): with
#                   CRASHVFS_NOSYNC=1, this shows that the checker sees what a missing sync costs
# CRASHVFS_NOSYNC=1 in the environment drops every sync: the sweep must then report failures.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
iterations=200 tools="$repo/build/release/tools" templates="" jobs=2 keep="" expect_failures=0
while [ $# -gt 0 ]; do
    case $1 in
    --iterations) iterations=$2; shift 2 ;;
    --tools) tools=$2; shift 2 ;;
    --templates) templates=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --expect-failures) expect_failures=1; shift ;;
    # The points one worker runs (internal).
    --worker) shift; break ;;
    *) echo "usage: crash_sweep.sh [--iterations N] [--tools DIR] [--templates DIR] [--jobs J] [--keep DIR] [--expect-failures]" >&2; exit 2 ;;
    esac
done
export LC_ALL=en_US.UTF-8

# run_point WORK MODEL AT SEED: one cut and its check. Prints "pass" or the failure.
run_point() {
    work=$1 model=$2 at=$3 seed=$4
    rm -rf "$work"
    mkdir -p "$work/app"
    cp -al "$SWEEP_PRISTINE" "$work/drive1"
    kill_flag=0
    [ "$model" = kill ] && kill_flag=1
    status=0
    if [ "$model" = eio ]; then
        CRASHVFS_EIO_AFTER=$at "$SWEEP_TOOLS/dbtorture" run "$work" 3>"$work/oracle" >"$work/run.out" 2>&1 || status=$?
    else
        CRASHVFS_AT=$at CRASHVFS_SEED=$seed CRASHVFS_KILL=$kill_flag "$SWEEP_TOOLS/dbtorture" run "$work" \
            3>"$work/oracle" >"$work/run.out" 2>&1 || status=$?
    fi
    case $model:$status in
    power:99 | power:0 | kill:137 | kill:0 | eio:3 | eio:0) ;;
    *) echo "FAIL $model at=$at seed=$seed: the workload ended with $status: $(tail -3 "$work/run.out" | tr '\n' ' ')"; return 1 ;;
    esac
    if "$SWEEP_TOOLS/dbtorture" check "$work" "$work/oracle" >"$work/check.out" 2>&1; then
        echo "pass $model at=$at seed=$seed"
        rm -rf "$work"
        return 0
    fi
    echo "FAIL $model at=$at seed=$seed: $(grep '^FAIL' "$work/check.out" | head -5 | tr '\n' ';')"
    if [ -n "$SWEEP_KEEP" ]; then
        mkdir -p "$SWEEP_KEEP"
        rm -rf "$SWEEP_KEEP/$model-$at-$seed"
        cp -a "$work" "$SWEEP_KEEP/$model-$at-$seed"
    fi
    rm -rf "$work"
    return 1
}

if [ -n "${SWEEP_WORKER:-}" ]; then
    # A worker: reads "MODEL AT SEED" lines from its list file.
    while read -r model at seed; do
        run_point "$SWEEP_TMP/w$SWEEP_WORKER" "$model" "$at" "$seed" || true
    done <"$SWEEP_TMP/points.$SWEEP_WORKER"
    exit 0
fi

[ -x "$tools/dbtorture" ] && [ -x "$tools/genlib" ] || { echo "crash_sweep.sh: no dbtorture or genlib in $tools" >&2; exit 2; }
# In memory where it can: crashvfs decides what reached the medium, the real syncs only cost time.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then SWEEP_TMP=$(mktemp -d -p /dev/shm); else SWEEP_TMP=$(mktemp -d); fi
trap 'rm -rf "$SWEEP_TMP"' EXIT
SWEEP_TOOLS=$tools SWEEP_KEEP=$keep
export SWEEP_TMP SWEEP_TOOLS SWEEP_KEEP
if [ -z "$templates" ]; then
    templates="$SWEEP_TMP/templates"
    "$repo/tools/genlib/make_templates.sh" "$templates"
fi
SWEEP_PRISTINE="$SWEEP_TMP/pristine"
export SWEEP_PRISTINE
"$tools/genlib" --files 500 "$SWEEP_PRISTINE" "$templates" >/dev/null

# An uncut run: it must pass the checker, and it counts the operations.
whole="$SWEEP_TMP/whole"
mkdir -p "$whole/app"
cp -al "$SWEEP_PRISTINE" "$whole/drive1"
start=$(date +%s)
"$tools/dbtorture" run "$whole" 3>"$whole/oracle" >"$whole/run.out" 2>&1 || {
    cat "$whole/run.out"
    echo "crash_sweep.sh: the uncut workload failed"
    exit 1
}
"$tools/dbtorture" check "$whole" "$whole/oracle" >"$whole/check.out" 2>&1 || {
    grep '^FAIL' "$whole/check.out"
    echo "crash_sweep.sh: the uncut workload does not pass the checker"
    exit 1
}
ops=$(sed -n 's/^crashvfs operations: //p' "$whole/run.out")
echo "uncut workload: $ops operations, $(($(date +%s) - start)) s with its check"

# The points: every k-th operation for the first half, random ones (a linear congruential
# generator from a fixed seed) for the rest; seeds 1, 2, 3 in turn.
regular=$(((iterations + 1) / 2))
step=$((ops / (regular + 1)))
[ "$step" -ge 1 ] || step=1
random=12345
i=0
: >"$SWEEP_TMP/points"
while [ $i -lt "$iterations" ]; do
    if [ $i -lt "$regular" ]; then
        at=$(((i + 1) * step))
    else
        random=$(((random * 1103515245 + 12345) % 2147483648))
        at=$((random % ops + 1))
    fi
    seed=$((i % 3 + 1))
    echo "power $at $seed" >>"$SWEEP_TMP/points"
    echo "kill $at $seed" >>"$SWEEP_TMP/points"
    echo "eio $at $seed" >>"$SWEEP_TMP/points"
    i=$((i + 1))
done
w=0
while [ $w -lt "$jobs" ]; do
    awk -v j="$jobs" -v w="$w" 'NR % j == w' "$SWEEP_TMP/points" >"$SWEEP_TMP/points.$w"
    SWEEP_WORKER=$w "$0" --worker >"$SWEEP_TMP/out.$w" &
    w=$((w + 1))
done
wait
cat "$SWEEP_TMP"/out.* >"$SWEEP_TMP/results"
grep '^FAIL' "$SWEEP_TMP/results" || true
failed_any=0 power_failed=0
for model in power kill eio; do
    passed=$(grep -c "^pass $model " "$SWEEP_TMP/results" || true)
    failed=$(grep -c "^FAIL $model " "$SWEEP_TMP/results" || true)
    [ "$failed" -eq 0 ] || failed_any=1
    [ "$model" = power ] && power_failed=$failed
    echo "$model: $passed passed, $failed failed"
done
if [ "$expect_failures" = 1 ]; then
    kill_failed=$(grep -c "^FAIL kill " "$SWEEP_TMP/results" || true)
    [ "$power_failed" -gt 0 ] && [ "$kill_failed" -eq 0 ] && { echo "the expected failures were seen"; exit 0; }
    echo "crash_sweep.sh: expected power-loss failures and no kill failure"
    exit 1
fi
exit $failed_any
