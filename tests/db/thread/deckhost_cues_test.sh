#!/usr/bin/env bash
# A DJ's session on the whole unit: the staged deckhost with its interface on a private X server,
# panelsim as the front panel, a drive of two generated songs attached and analysed by the
# unit's own background analysis. The panel loads the first song on deck A, plays it and sets
# hot cues 1 and 2 in hot-cue mode. It engages an auto loop and presses loop in with back as the
# shift: the panel gets no loop light for it, and the engine keeps its auto loop (the library
# holds it, the engine reports no refused loop). Then a manual loop, and a cue point on the
# paused deck. The library is seen to hold the cue point, the hot cues and the loop while the
# song is still loaded; deckhost is killed with SIGKILL, as a pulled plug ends it, and started
# again on the same drive: the library still holds them.
#
#   deckhost_cues_test.sh <staged tree> <tools folder> <work folder> <LSan suppressions> <deckhost>
#
# The whole run has message queues, processes, /tmp and abstract sockets of its own (unshare);
# every device variable points into the work folder, the sound devices at the simulated card.
# The last argument names the build the staged tree holds; the staged copy is what runs.
set -u
ulimit -c 0

stage=$1
tools=$2
work=$3
export LSAN_OPTIONS="suppressions=$4${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# The interface keeps its toolkit's caches to the end; the killed run cannot join its threads.
export TSAN_OPTIONS="report_thread_leaks=0${TSAN_OPTIONS:+ $TSAN_OPTIONS}"
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# shellcheck source=../../support/unit_harness.sh
. "$repo/tests/support/unit_harness.sh"

if [ "${1:-}" != --inside ] && [ "${INSIDE_NAMESPACES:-}" != 1 ]; then
    needs_namespaces
    needs_tools Xvfb sox
    rm -rf "$work"
    mkdir -p "$work"
    exec env INSIDE_NAMESPACES=1 unshare --ipc --pid --fork --mount-proc --mount --net bash "$0" "$@"
fi

# Inside the namespaces: a private /tmp (the work folder, when it lies under /tmp, is bound
# back in at its own path).
# shellcheck source=../../support/private_tmp.sh
. "$repo/tests/support/private_tmp.sh"
private_tmp "$work" "$tools" "$stage" || fail "no private /tmp"

# The unit's tree: deckhost and its analysis program as staged, stand-in tools that only log
# (the hash tool is the system's own), file framebuffers, the mount table and device attributes
# as files, the event pipes; then a private X server.
tree=$work/tree
drive=$tree/drive
app=$tree/app
[ -x "$stage/trackscan/mx35r/trackscan" ] || fail "no staged analysis program"
unit_tree "$stage"
ln -s "$(command -v md5sum)" "$tree/tools/md5sum"
"$repo/scripts/sample_song" "$drive/song_1.wav" 40 120 > /dev/null || fail "no song"
"$repo/scripts/sample_song" "$drive/song_2.wav" 40 128 > /dev/null || fail "no song"
# Past the first start (no language question), no demo video (setting 30).
unit_settings "32 0" "30 0"
start_x

# start_scripted <name> <panelsim script or empty>: panelsim on a pseudo-terminal (playing the
# script, if any), deckhost on its far end, the drive's event once deckhost reads the pipe. Sets
# run (the name), unit and board (their pids).
start_scripted() {
    run=$1
    local options=(--timeout 60000)
    [ -n "$2" ] && options+=(--script "$2")
    start_panel "$1" "${options[@]}"
    start_deckhost "$1"
}

# The song's global id in the library, and its cue, hot cues 1 to 4 and loop type, start and end
# as its drive database holds them ("cue t1 t2 t3 t4 type start end"): eight little-endian words
# of its triggers blob, where 0 and 4294967295 (not set) trade places.
song_id() {
    dbctl sql "$app/local.db" "SELECT songid FROM Songs WHERE file_path LIKE '%/song_1.wav';" 2> /dev/null
}
cursors() {
    trigger_words "$(dbctl sql "$drive/Quilo4_Database/Korvel_DJ_DB.db" \
        "SELECT hex(triggers) FROM Songs WHERE file_path LIKE '%/song_1.wav';" 2> /dev/null)" 8
}

# go <word>: lets the panel's script go on past its "wait-text $tree/go <word>".
go() {
    echo "$1" >> "$tree/go"
}
: > "$tree/go"

# wait_until <what> <command...>: runs the command every 0.1 s until it succeeds, while both
# deckhost and the panel's script run; at most 1200 times.
wait_until() {
    local what=$1 tries=1200
    shift
    while ! "$@"; do
        kill -0 "$unit" 2> /dev/null || fail "deckhost ended: $(tail -20 "$tree/first.out" "$tree/first.err")"
        kill -0 "$board" 2> /dev/null || fail "the panel's script stopped: $(tail -5 "$tree/first.panel")"
        tries=$((tries - 1))
        [ $tries -gt 0 ] || fail "$what (the library: $(cursors)): $(tail -5 "$tree/first.panel")"
        sleep 0.1
    done
}

analysed() {
    [ "$(dbctl sql "$app/local.db" 'SELECT COUNT(*) FROM Songs WHERE is_analysed=1;' 2> /dev/null)" = 2 ]
}
has_text() { grep -qF -- "$2" "$1"; }
stored_loop_type() {
    read -r _ _ _ _ _ type start end <<< "$(cursors)"
    [ "$type" = "$1" ] && [ "$end" != 4294967295 ] && [ "$start" -lt "$end" ] 2> /dev/null
}
all_stored() {
    [ -n "$song" ] || song=$(song_id)
    [ -n "$song" ] || return 1
    stored=$(cursors)
    read -r cue t1 t2 t3 t4 type start end <<< "$stored"
    [ "$cue" != 4294967295 ] && [ "$cue" != 0 ] && [ "$t1" != 4294967295 ] && [ "$t2" != 4294967295 ] &&
        [ "$type" = 1 ] && [ "$end" != 4294967295 ]
}

# The first run, played from the panel. Each step waits for what shows that the one before it
# was taken: the analysis of both songs and the browse screen before the load, the home
# screen's light after it, the play light, the control module's line for each hot-cue press,
# the loop lights.
cat > "$tree/first.board" << SCRIPT
wait-text $tree/go analysed
click hot3_a
expect-led home 1
click play_a
expect-led play A 1
sleep 1500
click f15
sleep 1500
click hot1_a
wait-text $tree/first.out trig_keys trigger = 0 deck = 0
sleep 1000
click hot2_a
wait-text $tree/first.out trig_keys trigger = 1 deck = 0
click autoloop_a
expect-led auto loop A 1
press back
click loop_in_a
release back
click mon_a
expect-led monitor A 1
wait-text $tree/go auto-loop-checked
click autoloop_a
expect-led auto loop A 0
press back
click loop_in_a
expect-led loop in A 1
sleep 1000
click loop_out_a
release back
expect-led loop out A 1
click play_a
expect-led play A 0
sleep 500
press cue_a
sleep 200
release cue_a
sleep 100000
sleep 100000
sleep 100000
SCRIPT
start_scripted first "$tree/first.board"
wait_until "the drive's songs were not analysed" analysed
# The interface is up once the brightness the library confirms has reached the backlight; its
# start-up picture gives way to the browse screen 2 s later.
wait_until "the interface did not come up" test -s "$tree/backlight"
sleep 3
go analysed

# Loop in with back held, during the engaged auto loop: between the press and the monitor
# button's light no loop light of deck A changes (the engine's confirmation of the auto loop may
# come in that time and light again what is lit), the engine refused no loop start, and the loop
# the library holds is still the auto one.
wait_until "no auto loop" has_text "$tree/first.panel" "LED monitor A on"
changes=$(sed -n '1,/LED monitor A on/p' "$tree/first.panel" | awk '
    /board: .* press loop_in_a/ { pressed = 1 }
    match($0, /host: .*LED (loop in|loop out|auto loop|reloop) A /) {
        led = substr($0, RSTART, RLENGTH)
        sub(/.*LED /, "", led)
        state = substr($0, RSTART + RLENGTH)
        if (pressed && state != last[led]) print
        last[led] = state
    }')
[ -z "$changes" ] || fail "the panel showed a loop change for loop in during the auto loop: $changes"
wait_until "the auto loop did not reach the library" stored_loop_type 0
has_text "$tree/first.out" "mLoopError state mismatch" && fail "the engine refused a loop: $(grep -n mLoopError "$tree/first.out")"
go auto-loop-checked

# Each value lands in the library while the song is still on deck A.
song=
stored=
wait_until "the library did not get the cues while the song was loaded" all_stored
grep -q 'SND Deck 0: Unloading' "$tree/first.out" && fail "the song left deck A: $(grep Unloading "$tree/first.out")"
[ "$t3" = 4294967295 ] && [ "$t4" = 4294967295 ] || fail "hot cue 3 or 4 set: $stored"
[ "$t1" -lt "$t2" ] || fail "hot cue 2 ($t2) not after hot cue 1 ($t1)"

# The plug is pulled.
kill -KILL "$unit"
wait "$unit" 2> /dev/null
kill "$board" 2> /dev/null
wait "$board" 2> /dev/null
[ "$(cursors)" = "$stored" ] || fail "the kill changed the library: $(cursors), was $stored"

# The second run: the same drive again, until it is merged; then the ordinary end.
start_scripted second ""
tries=1200
while [ $tries -gt 0 ] && ! grep -q 'DB: New device loaded and ready.' "$tree/second.out"; do
    kill -0 "$unit" 2> /dev/null || fail "the second deckhost ended: $(tail -20 "$tree/second.out" "$tree/second.err")"
    sleep 0.1
    tries=$((tries - 1))
done
[ $tries -gt 0 ] || fail "the drive was not set up again: $(tail -20 "$tree/second.out")"
# The library may still hold local.db for its own write when the drive reads as ready, and a
# read then gives nothing: the id is read again until it gives one.
id_read() {
    id=$(song_id)
    [ -n "$id" ]
}
wait_for 60 "a read of the song's id" id_read
[ "$id" = "$song" ] || fail "the song's id changed: ${id:-none}, was $song"
[ "$(cursors)" = "$stored" ] || fail "after the restart the library holds $(cursors), was $stored"
kill -QUIT "$unit"
wait "$unit"
rc=$?
kill "$board" 2> /dev/null
wait "$board" 2> /dev/null
[ "$rc" -eq 0 ] || fail "the second deckhost ended with $rc: $(tail -20 "$tree/second.out" "$tree/second.err")"
[ "$(cursors)" = "$stored" ] || fail "the second run's end changed the library: $(cursors), was $stored"
echo "PASS: $stored"
