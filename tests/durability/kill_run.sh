#!/bin/sh
# "dbctl run" (the library thread) killed with SIGKILL during a scan, a merge, an eject and a
# rebuild of the Songs table. After each kill "dbtorture check" must pass (every database
# checks ok, the tables agree, the library's start brings drive 1 into use with its local songs
# equal to its database's), and then the library thread itself, started again with the drives
# plugged in, must bring them into use with every song of their files, none lost.
# Umount and sync are logging stand-ins (DECKHOST_TOOL_DIR): nothing on the host is touched.
# usage: [KILL_RUN_DRIVES="SONGS1 SONGS2"] kill_run.sh TOOLS_DIR TEMPLATE_DIR [CASE...]
set -u
# The drives are file systems of their own, as the library sets up no other.
# shellcheck source=../support/drive_mounts.sh
. "$(dirname "$0")/../support/drive_mounts.sh"
in_mount_namespace "$0" "$@"
tools=${1:?usage: kill_run.sh TOOLS_DIR TEMPLATE_DIR [CASE...]}
templates=${2:?usage: kill_run.sh TOOLS_DIR TEMPLATE_DIR [CASE...]}
shift 2
selected="$*"
dbctl="$tools/dbctl"
work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null; for p in ${live_pid:-} ${killer:-}; do kill -9 "$p" 2>/dev/null; done; drives_gone "$work"; rm -rf "$work"' EXIT
# A timeout's signal still cleans up.
trap 'exit 1' HUP INT TERM
export LC_ALL=en_US.UTF-8 DECKHOST_RT_SCHED=0
failures=0

# Two generated drives: drive 1 and a smaller second drive (KILL_RUN_DRIVES, default "1000 300";
# the second must hold under 40 % of both, so that drive 1's removal rebuilds the table).
gen_drive() { # NAME SONGS
    timeout 600 "$tools/genlib" --files "$2" "$work/$1" "$templates" >"$work/genlib-$1.out" 2>&1
    rc=$?
    [ $rc = 0 ] && return 0
    echo "FAIL: genlib --files $2 for the $1 drive ended with $rc (124: not within 600 s): $(tail -n 3 "$work/genlib-$1.out" | tr '\n' ';')"
    exit 1
}
set -- ${KILL_RUN_DRIVES:-1000 300}
gen_drive big "$1"
gen_drive small "$2"

fresh() { # NAME
    name=$1
    drives_gone "$work/case"
    rm -rf "$work/case"
    case_dir="$work/case" app="$work/case/app" stand="$work/case/tools" out="$work/case/out"
    mkdir -p "$app" "$stand"
    for tool in umount sync; do
        printf '#!/bin/sh\necho "%s $*" >>"%s/log"\n' "$tool" "$stand" >"$stand/$tool"
        chmod +x "$stand/$tool"
    done
    export DECKHOST_APP_DIR="$app" DECKHOST_TOOL_DIR="$stand" DECKHOST_EXIT_SCRIPT="$case_dir/exit.sh"
    d1="$case_dir/drive1" d2="$case_dir/drive2"
}

fail() {
    echo "FAIL [$name]: $1"
    failures=$((failures + 1))
}

# Every wait below is bounded by the clock, not by a count of looks: on a busy machine one look
# (a sanitized dbctl started) can take seconds.
wait_limit=120
deadline() { echo $(($(date +%s) + $1)); }
past() { [ "$(date +%s)" -ge "$1" ]; }

# runs PID: whether the process still runs (one that ended unreaped reads as a zombie).
runs() {
    [ -n "$1" ] || return 1
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}
live_runs() { runs "${live_pid:-}"; }

# A wait that cannot end: the library thread is gone. Names what was awaited, and the end of
# the thread's output.
live_gone() { # WHAT
    fail "dbctl run ended while awaiting $1: $(tail -n 3 "$out" | tr '\n' ';')"
}

sql() { "$dbctl" sql "$@" 2>/dev/null; }
ldb_count() { sql "$app/local.db" "SELECT count(*) FROM Songs WHERE songid >> 22 = $1;"; }

# A whole run of the library thread on a script read from standard input.
run_script() {
    cat >"$case_dir/script"
    timeout 300 "$dbctl" run "$case_dir/script" >"$out.script" 2>&1 ||
        fail "dbctl run of $(tr '\n' ';' <"$case_dir/script") ended with $? (124: not within 300 s): $(grep TIMEOUT "$out.script")"
}

# The case's drives plugged in and set up by the library thread.
plug_both() {
    {
        for drive in 1 2; do
            [ -d "$case_dir/drive$drive" ] || continue
            echo "add $case_dir/drive$drive TORTURE-$drive DRIVE$drive"
            echo "wait MSG mFinishDevSetup"
        done
        echo "wait MSG mAllDevicesLoaded"
    } >"$case_dir/plug"
    # Not from a pipe: a failure must count in this shell.
    run_script <"$case_dir/plug"
}

# The library thread live on a fifo: `say` hands it a script line. The fifo is opened for
# reading and writing, which never blocks: an open for writing alone would wait without end for
# a thread that died before it opened its end, and a line said to one that has ended stays in
# the pipe instead of killing this shell.
live_start() {
    rm -f "$case_dir/fifo"
    mkfifo "$case_dir/fifo"
    "$dbctl" run "$case_dir/fifo" >"$out" 2>&1 &
    live_pid=$!
    exec 3<>"$case_dir/fifo"
}
say() { printf '%s\n' "$*" >&3; }

# await_sql DB SQL: until the statement prints a digit other than 0, which is left in $answer;
# while the library thread runs and for $wait_limit seconds at most.
await_sql() {
    until_time=$(deadline $wait_limit)
    while :; do
        answer=$(sql "$1" "$2")
        case $answer in [1-9]) return 0 ;; esac
        live_runs || { live_gone "$2 on $1"; return 1; }
        past "$until_time" && {
            fail "not true within $wait_limit s: $2 on $1 (last answer '$answer'); dbctl run's last lines: $(tail -n 5 "$out" | tr '\n' ';')"
            return 1
        }
        sleep 0.01
    done
}

# await_out TEXT: until the library thread has printed TEXT, as await_sql.
await_out() {
    until_time=$(deadline $wait_limit)
    until grep -q -F -- "$1" "$out"; do
        live_runs || { live_gone "\"$1\""; return 1; }
        past "$until_time" && { fail "not printed within $wait_limit s: $1"; return 1; }
        sleep 0.01
    done
}

# await_watch: until the killer watches local.db (a sanitized start can take seconds on a busy
# machine, longer than the removal it is to catch).
await_watch() {
    until_time=$(deadline $wait_limit)
    until grep -q '^watching' "$out.killer"; do
        runs "$killer" || { fail "dbtorture kill-in-transaction ended before it watched: $(tr '\n' ';' <"$out.killer")"; return 1; }
        past "$until_time" && { fail "dbtorture kill-in-transaction not watching within $wait_limit s"; return 1; }
        sleep 0.01
    done
}

kill_live() { # WHAT
    kill -9 "$live_pid" 2>/dev/null
    wait "$live_pid" 2>/dev/null
    live_pid=
    exec 3>&-
    echo "[$name] killed during $1: local songs of drive 1 $(ldb_count 1), status $(sql "$app/local.db" 'SELECT group_concat(status) FROM Devices;')"
}

# After a kill: the checker, then the library thread with both drives plugged in again.
after_kill() {
    timeout 300 "$tools/dbtorture" check "$case_dir" >"$out.check" 2>&1 ||
        fail "dbtorture check ended with $? (124: not within 300 s): $(grep '^FAIL' "$out.check" | tr '\n' ';')"
    plug_both
    for drive in 1 2; do
        root="$case_dir/drive$drive"
        [ -d "$root" ] || continue
        status=$(sql "$app/local.db" "SELECT status FROM Devices WHERE dev_id_str = 'TORTURE-$drive';")
        [ "$status" = 5 ] || fail "drive $drive status $status after the restart"
        manifest=$(sed -n 's/^songs=//p' "$root/genlib-manifest.txt")
        on_drive=$(sql "$root/Quilo4_Database/Korvel_DJ_DB.db" "SELECT count(*) FROM Songs;")
        [ "$on_drive" = "$manifest" ] || fail "drive $drive database holds $on_drive songs of $manifest"
        id=$(sql "$app/local.db" "SELECT id FROM Devices WHERE dev_id_str = 'TORTURE-$drive';")
        good=$(sql "$root/Quilo4_Database/Korvel_DJ_DB.db" "SELECT count(*) FROM Songs WHERE is_bad = 0;")
        [ "$(ldb_count "$id")" = "$good" ] || fail "drive $drive: $(ldb_count "$id") local songs, $good good on the drive"
    done
}

case_scan() {
    fresh scan
    drive_copy "$work/big" "$d1" || { fail "drive 1 not copied"; return; }
    live_start
    say "add $d1 TORTURE-1 DRIVE1"
    await_sql "$d1/Quilo4_Database/Korvel_DJ_DB.db" "SELECT count(*) >= 100 FROM Songs;" || { kill_live "nothing"; return; }
    kill_live "the first scan"
    after_kill
}

# A merge of drive 1's songs is short: a look that comes after its end finds every song copied,
# and the case starts again (up to 5 times) rather than failing on a busy machine.
case_merge() {
    attempt=1
    while :; do
        fresh merge
        { drive_copy "$work/big" "$d1" && drive_copy "$work/small" "$d2"; } || { fail "drives not copied"; return; }
        plug_both
        good=$(sql "$d1/Quilo4_Database/Korvel_DJ_DB.db" "SELECT count(*) FROM Songs WHERE is_bad = 0;")
        # The local songs gone: the next arrival copies every song of the drive again.
        sql "$app/local.db" "DELETE FROM Songs;" >/dev/null
        live_start
        say "add $d1 TORTURE-1 DRIVE1"
        # 1: the merge is under way; 2: it has already copied every song.
        await_sql "$app/local.db" "SELECT CASE WHEN status = 4 AND (SELECT count(*) FROM Songs) > 0 THEN 1 WHEN (SELECT count(*) FROM Songs) >= $good THEN 2 ELSE 0 END FROM Devices WHERE dev_id_str = 'TORTURE-1';" ||
            { kill_live "nothing"; return; }
        if [ "$answer" = 1 ]; then
            kill_live "a merge"
            after_kill
            return
        fi
        kill_live "nothing (attempt $attempt: the merge had ended)"
        attempt=$((attempt + 1))
        [ $attempt -le 5 ] || { fail "no look caught the merge in 5 attempts"; return; }
    done
}

# eject_case NAME SECOND: drive 1 ejected beside SECOND (big: rows deleted; small: drive 1 holds
# most of the songs, the Songs table is rebuilt), killed once the last
# confirmation let the removal start and its transaction holds local.db. An optimised build can
# finish the removal before a transaction has held local.db that long: the case then starts
# again with a shorter hold (any kill must be survived; the longer hold aims at the removal).
eject_case() {
    for hold in 20 10 5 2; do
        fresh "$1"
        { drive_copy "$work/big" "$d1" && drive_copy "$work/$2" "$d2"; } || { fail "drives not copied"; return 1; }
        plug_both
        live_start
        say "add $d1 TORTURE-1 DRIVE1"
        say "add $d2 TORTURE-2 DRIVE2"
        say "wait MSG mFinishDevSetup"
        say "wait MSG mFinishDevSetup"
        say "wait MSG mAllDevicesLoaded"
        await_out "MSG mAllDevicesLoaded" || { kill_live "nothing"; return; }
        say "send mUnloadStorageDev 1 1"
        say "wait MSG mRequestDevRemovalPLY id=1 value=1"
        await_out "MSG mRequestDevRemovalPLY id=1 value=1" || { kill_live "nothing"; return; }
        # Killed once a transaction has held local.db for the hold: the removal's, not a status
        # write. The watch starts before the confirmations that let the removal go.
        # It watches for 60 s of the clock at most, and ends with the thread.
        "$tools/dbtorture" kill-in-transaction "$app/local.db" "$live_pid" "$hold" >"$out.killer" 2>&1 &
        killer=$!
        await_watch || { kill -9 "$killer" 2>/dev/null; wait "$killer"; killer=; kill_live "nothing"; return 1; }
        say "send mConfirmDevRemovalPLY 1 0"
        say "send mConfirmDevRemovalREC 1 0"
        say "send mConfirmDevRemovalBAK 1 0"
        wait "$killer"
        killed=$?
        killer=
        if [ $killed = 0 ]; then
            kill_live "$1"
            return
        fi
        if ! live_runs; then
            live_gone "a write transaction holding local.db for $hold ms"
            kill_live "nothing"
            return 1
        fi
        kill_live "nothing (no transaction held local.db for $hold ms)"
    done
    fail "no long write on local.db"
}

case_eject() {
    eject_case eject big
    after_kill
}

case_rebuild() {
    eject_case rebuild small
    after_kill
}

for c in scan merge eject rebuild; do
    if [ -z "$selected" ] || echo " $selected " | grep -q " $c "; then
        started=$(date +%s)
        "case_$c"
        echo "[$c] $(($(date +%s) - started)) s"
    fi
done
[ $failures -eq 0 ] || {
    echo "$failures failure(s)"
    exit 1
}
echo "all kills survived"
