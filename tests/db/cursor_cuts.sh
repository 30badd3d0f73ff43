#!/bin/bash
# A deck's loop and a tapped tempo stored as the unit stores them (dbctl loop: the decks' store;
# dbctl tempo: the controls' tempo store), cut short at every step they take and run out of room:
# then read again as the next start reads them.
#
# A cut is a SIGKILL that strace delivers on entering the Nth call of one system call (every
# pwrite64, fdatasync, fsync, ftruncate and unlink of the store on a database or its log); a
# drive or card out of room is every pwrite64 from the first on one file failing with ENOSPC.
#   - The loop (type, start, end) reads back as the old one or the new one, whole, and the drive
#     database passes its integrity check.
#   - The tempo: the drive's row and the local copy each hold the old or the new tempo, the local
#     copy never one the drive does not; after the drive's verification, as its next set-up runs
#     it (dbctl verify), the two agree.
#   cursor_cuts.sh TOOLS_DIR
set -uo pipefail
tools=$1
dbctl=$tools/dbctl
export LC_ALL=en_US.UTF-8
unset DECKHOST_RESOURCE_DIR
# The sanitizers' leak check cannot run under ptrace.
export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

if ! command -v strace > /dev/null || ! strace -f -qq -o /dev/null true 2> /dev/null; then
    echo "SKIP: no strace or no ptrace here"
    exit 77
fi
command -v sox > /dev/null || {
    echo "SKIP: no sox"
    exit 77
}

failures=0
cut=setup
fail() {
    echo "FAIL [$cut]: $*"
    failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The library as a unit left it: one drive of one song, whose loop and tapped tempo a set stored.
pristine=$scratch/pristine
export DECKHOST_APP_DIR=$pristine/app
mkdir -p "$pristine/drive"
sox -n -r 44100 -c 2 -b 16 "$pristine/drive/song.wav" synth 2 sine 440 2> /dev/null || exit 1
"$dbctl" init "$pristine/app" > /dev/null || exit 1
"$dbctl" scan "$pristine/drive" > /dev/null || exit 1
song=$("$dbctl" sql "$pristine/app/local.db" "SELECT songid FROM Songs;")
old_loop="1 347155 529200"
new_loop="0 130050 260100"
# shellcheck disable=SC2086
"$dbctl" loop "$song" $old_loop > /dev/null || exit 1
"$dbctl" tempo "$song" 121.5 4 > /dev/null || exit 1

# Each run starts from a copy of it, at the same paths: the library keeps the drive's folder in
# local.db.
cp -a "$pristine" "$scratch/master"
fresh() {
    rm -rf "$pristine"
    cp -a "$scratch/master" "$pristine"
}
ddb=$pristine/drive/Quilo4_Database/Korvel_DJ_DB.db
ldb=$pristine/app/local.db

# The stores, as a list of the command line each runs.
loop_store=("$dbctl" loop "$song" $new_loop)
tempo_store=("$dbctl" tempo "$song" 127.5 4)

# cut_points STORE CALL [first]: the numbers N of the calls of an uncut store that reach a
# database or its log (the shared-memory index is rebuilt from them and is left out); with
# first, only the first such call on each file.
cut_points() {
    local -n store=$1
    fresh
    strace -f -qq -y -o "$scratch/count.trace" -e trace="$2" "${store[@]}" > /dev/null 2>&1
    grep " $2(" "$scratch/count.trace" |
        awk -v first="${3:-}" '!/-shm[>"]/ { match($0, /<[^>]*>/); file = substr($0, RSTART, RLENGTH)
                                             if (first == "" || !(file in seen)) print NR; seen[file] = 1 }'
}

loop_after() {
    local loop
    loop=$("$dbctl" loop "$song" 2>&1)
    [ "$loop" = "$old_loop" ] || [ "$loop" = "$new_loop" ] || fail "the loop reads \"$loop\", neither $old_loop nor $new_loop"
    local check
    check=$("$dbctl" check "$ddb" 2>&1)
    [ "$check" = ok ] || fail "the drive database: $check"
}

tempo_after() {
    local drive local_copy
    drive=$("$dbctl" sql "$ddb" "SELECT bpm_tapped || ' ' || bpm_type FROM Songs;" 2>&1)
    local_copy=$("$dbctl" sql "$ldb" "SELECT bpm_tapped || ' ' || bpm_type FROM Songs;" 2>&1)
    case "$drive" in "121.5 4" | "127.5 4") ;; *) fail "the drive's tempo reads \"$drive\"" ;; esac
    case "$local_copy" in "121.5 4" | "127.5 4") ;; *) fail "the local tempo reads \"$local_copy\"" ;; esac
    [ "$local_copy" = "121.5 4" ] || [ "$drive" = "127.5 4" ] ||
        fail "the local copy holds $local_copy, the drive only $drive"
    local out
    out=$("$dbctl" verify "$pristine/drive" 2>&1) || fail "the verification failed: $out"
    local verified
    verified=$("$dbctl" sql "$ldb" "SELECT bpm_tapped || ' ' || bpm_type FROM Songs;" 2>&1)
    [ "$verified" = "$drive" ] || fail "after the verification the local copy holds $verified, the drive $drive"
}

# cut_at STORE CALL N CHECK: the store killed on entering the Nth CALL, then CHECK.
cut_at() {
    local -n store=$1
    cut="$1 killed at $2 #$3"
    fresh
    # In a subshell of its own (one that waits for strace rather than becomes it), whose report of
    # the kill goes nowhere.
    (
        strace -f -qq -o /dev/null -e trace="$2" -e inject="$2:signal=KILL:when=$3" "${store[@]}" > /dev/null 2>&1
        exit $?
    ) 2> /dev/null
    local status=$?
    [ $status = 137 ] || fail "not cut: the store ended with $status"
    "$4"
}

# no_room_from STORE N CHECK: every pwrite64 from the Nth on fails for lack of room, then CHECK.
no_room_from() {
    local -n store=$1
    cut="$1 without room from pwrite64 #$2"
    fresh
    strace -f -qq -o /dev/null -e trace=pwrite64 -e inject="pwrite64:error=ENOSPC:when=$2+" "${store[@]}" \
        > /dev/null 2>&1
    "$3"
}

cuts=0
for kind in loop tempo; do
    for call in pwrite64 fdatasync fsync ftruncate unlink; do
        points=$(cut_points "${kind}_store" "$call")
        for n in $points; do
            cut_at "${kind}_store" "$call" "$n" "${kind}_after"
            cuts=$((cuts + 1))
        done
        [ "$call" = pwrite64 ] || continue
        [ -n "$points" ] || fail "the $kind store writes nothing"
        # Out of room from the first write of each file the store writes on.
        for n in $(cut_points "${kind}_store" pwrite64 first); do no_room_from "${kind}_store" "$n" "${kind}_after"; done
    done
done
# Uncut, each store lands.
cut="uncut"
fresh
"${loop_store[@]}" > /dev/null 2>&1 || fail "the loop store failed"
[ "$("$dbctl" loop "$song")" = "$new_loop" ] || fail "the loop store did not land: $("$dbctl" loop "$song")"
"${tempo_store[@]}" > /dev/null 2>&1 || fail "the tempo store failed"
[ "$("$dbctl" sql "$ddb" "SELECT bpm_tapped FROM Songs;")" = 127.5 ] || fail "the tempo did not reach the drive"
[ "$("$dbctl" sql "$ldb" "SELECT bpm_tapped FROM Songs;")" = 127.5 ] || fail "the tempo did not reach the local copy"

[ "$failures" -eq 0 ] && echo "cursor cuts: $cuts cuts and every full drive left each store whole"
exit "$failures"
