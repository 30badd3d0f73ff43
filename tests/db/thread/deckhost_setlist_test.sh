#!/usr/bin/env bash
# A DJ's set through the whole unit and a clean power-off: the built deckhost with its interface
# on a private X server, panelsim as its front panel (through a control pipe), a drive of three
# generated songs attached. The first song's hot cues 1 and 2 are stored at 12345 ms and
# 23457 ms, its cue point unset. The panel loads it on deck A and loads the second song over
# it, four times (a creep of a millisecond a load shows at the first): the stored numbers stay
# as they were, to the millisecond, and the cue point stays unset. Then three songs join the
# play queue, and the unit is switched off with its power button (the confirmation's
# "Shutdown"). Started again with the same drive: the set list (local playlist 1) holds the
# queued songs in their order, the queue is empty, the playlists' screen shows it, and the hot
# cues still read as stored.
#
#   deckhost_setlist_test.sh <staged tree> <work folder> <LSan suppressions> <deckhost>
#                            <developer tools folder> <source folder>
#
# Every wait is for something seen (a line, a row, a screen that settles); each run has message
# queues, processes, /tmp and abstract sockets of its own (unshare).
set -u
ulimit -c 0

if [ "${1:-}" = --inner ]; then
    inner=1
    shift
else
    inner=0
fi
stage=$1
work=$2
suppressions=$3
unit_build=$4
tools=$5
source=$6
tree=$work/tree

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# shellcheck source=../../support/unit_harness.sh
. "$source/tests/support/unit_harness.sh"

if [ $inner = 0 ]; then
    needs_namespaces
    for tool in Xvfb import convert sox md5sum; do
        command -v $tool > /dev/null || fail "no $tool"
    done
    rm -rf "$work"
    unit_tree "$stage" "$unit_build"
    ln -s "$(command -v md5sum)" "$tree/tools/md5sum"
    for n in 1 2 3; do
        "$source/scripts/sample_song" "$tree/drive/song_$n.wav" 30 $((116 + 4 * n)) > /dev/null || fail "sample_song"
    done
    # Past the first start (no language question over the screen), the demo video off, and the
    # song list kept on screen when a song loads (no jump to the deck's screen).
    unit_settings "32 0" "30 0" "20 1"
    unshare --ipc --pid --fork --mount-proc --mount --net bash "$0" --inner "$@"
    exit $?
fi

# Inside the namespaces: a private /tmp and X server; each run of the unit (start_unit) has its
# panelsim and its logs.
# shellcheck source=../../support/private_tmp.sh
. "$source/tests/support/private_tmp.sh"
private_tmp "$work" "$tools" "$stage" "$source" || fail "no private /tmp"

export LSAN_OPTIONS="suppressions=$suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
pids=()
unit=
trap stop_all EXIT
start_x

sql() {
    dbctl sql "$1" "$2" 2> /dev/null
}
ldb=$tree/app/local.db
ddb=$tree/drive/Quilo4_Database/Korvel_DJ_DB.db
drive_ready() {
    [ "$(grep -c 'DB: New device loaded and ready.' "$tree/$run.out")" -ge 1 ] &&
        [ "$(sql "$ldb" 'SELECT COUNT(*) FROM Songs WHERE session=0')" = 3 ]
}
song_id() {
    sql "$ldb" "SELECT songid FROM Songs WHERE file_path LIKE '%/song_$1.wav';"
}
# The first song's cue point and hot cues 1 to 3 as the drive holds them ("cue t1 t2 t3"):
# little-endian words of its triggers blob, where 0 and 4294967295 (not set) trade places.
cues() {
    trigger_words "$(sql "$ddb" "SELECT hex(triggers) FROM Songs WHERE file_path LIKE '%/song_1.wav';")" 4
}
# le_word <value>: a value as the blob holds it (little-endian hex, 0 and unset traded).
le_word() {
    local v=$1
    [ "$v" -eq 4294967295 ] && v=0 || { [ "$v" -eq 0 ] && v=4294967295; }
    printf '%02X%02X%02X%02X' $((v & 255)) $(((v >> 8) & 255)) $(((v >> 16) & 255)) $(((v >> 24) & 255))
}
# The loads the player has finished: each restores the song's cues, and says so of a song
# without a cue point (neither of the two songs loaded has one).
loads() {
    grep -c "Can't retrieve stored CUE point" "$tree/$run.out"
}

# ---- The first run: hot cues over four loads, a queue, the power button ----
start_unit first
wait_for 300 "the interface" test -s "$tree/backlight"
wait_for 120 "the screen after the start-up picture" past_start_up
wait_for 300 "the drive's songs in the library" drive_ready
# Hot cues 1 and 2 of the first song, its cue point and hot cue 3 unset; the rest of the blob
# (hot cue 4, the loop) as the drive has it.
blob=$(sql "$ddb" "SELECT hex(triggers) FROM Songs WHERE file_path LIKE '%/song_1.wav';")
rest=${blob:32}
[ ${#rest} -ge 32 ] || rest=00000000000000000000000000000000
stored="4294967295 12345 23457 4294967295"
new_blob=$(le_word 4294967295)$(le_word 12345)$(le_word 23457)$(le_word 4294967295)$rest
# The library may hold the drive's database for a write of its own (the background analysis
# stores its results there): the update is made again until it reads back.
store_cues() {
    sql "$ddb" "UPDATE Songs SET triggers=x'$new_blob' WHERE file_path LIKE '%/song_1.wav';" > /dev/null
    [ "$(cues)" = "$stored" ]
}
wait_for 60 "the hot cues to be stored" store_cues

# back_to_list: the song list on screen, with its selected row.
back_to_list() {
    settle
    selected_row && return
    press_and_settle click browse
    selected_row || fail "no song list on screen (see $last)"
}
# load_a <what>: Load A on the selected row, until the player has one more song on its deck.
load_a() {
    local before
    before=$(loads)
    press click hot3_a
    loaded() { [ "$(loads)" -gt "$before" ]; }
    wait_for 120 "$1" loaded
}
# turn <detents>: the knob turned on the song list, until the list shows its selected row moved
# and settled (the knob's move can reach the list after a button pressed just after it).
turn() {
    # The list is drawn again after a load, and on a busy machine it can stand blank for a
    # moment: the knob is turned once the list shows its selected row.
    listed() { settled && selected_row; }
    previous_sum=
    wait_for 60 "the song list with its selected row, to turn by $1" listed
    local from
    from=$(band "$last")
    press turn knob "$1"
    moved() { settled && selected_row && [ "$(band "$last")" != "$from" ]; }
    previous_sum=
    wait_for 120 "the selected row to move by $1" moved
}
back_to_list
# The list in title order: song_1 on the first row, song_2 on the second.
for cycle in 1 2 3 4; do
    load_a "load $cycle of the first song"
    turn 1
    load_a "the second song over the first ($cycle)"
    turn -1
done
unloaded() {
    [ "$(grep -c "SND Deck 0: Unloading $(song_id 1)\$" "$tree/$run.out")" -ge 4 ]
}
wait_for 120 "the first song's four unloads" unloaded
settle
[ "$(cues)" = "$stored" ] || fail "after four loads the first song's cues read $(cues), were $stored"

# Three more songs join the queue (each load above put its song there too), in the list's
# order 1, 3, 2.
queued() {
    [ "$(sql "$ldb" 'SELECT COUNT(*) FROM RBox')" = "$1" ]
}
base=$(sql "$ldb" 'SELECT COUNT(*) FROM RBox')
press click hot2_b
wait_for 120 "the first song in the queue" queued $((base + 1))
turn 2
press click hot2_b
wait_for 120 "the third song in the queue" queued $((base + 2))
turn -1
press click hot2_b
wait_for 120 "the second song in the queue" queued $((base + 3))
queue=$(sql "$ldb" 'SELECT songid FROM RBox ORDER BY sort_order;' | tr '\n' ' ')
case " $queue" in
*" $(song_id 1) $(song_id 3) $(song_id 2) ") ;;
*) fail "the queue ends otherwise: $queue" ;;
esac

# The power button, then "Shutdown" on its question: deckhost ends on its own.
back_to_list
press_and_settle click power
press turn knob 1
press click enter
end=$((SECONDS + 120))
while kill -0 "$unit" 2> /dev/null; do
    [ $SECONDS -lt $end ] || fail "deckhost did not power off: $(tail -20 "$tree/first.out")"
    sleep 0.2
done
wait "$unit"
rc=$?
[ $rc = 0 ] || fail "the first deckhost ended with $rc: $(tail -30 "$tree/first.err")"
stop_board

# ---- The second run: the set list ----
start_unit second
wait_for 300 "the interface" test -s "$tree/backlight"
wait_for 120 "the screen after the start-up picture" past_start_up
wait_for 300 "the drive merged again" drive_ready
[ "$(sql "$ldb" 'SELECT COUNT(*) FROM RBox')" = 0 ] || fail "the queue was not cleared at the start"
[ "$(sql "$ldb" "SELECT COUNT(*) FROM Playlists WHERE id=1 AND title LIKE '% Setlist %'")" = 1 ] ||
    fail "no set list: $(sql "$ldb" 'SELECT id, title FROM Playlists')"
setlist=$(sql "$ldb" 'SELECT songid FROM ListSongs WHERE plistid=1 ORDER BY song_order;' | tr '\n' ' ')
[ "$setlist" = "$queue" ] || fail "the set list holds $setlist, the queue held $queue"
[ "$(cues)" = "$stored" ] || fail "after the restart the first song's cues read $(cues), were $stored"

# On screen: the queue's Playlists button lists the set list, a row to select.
settle
press_and_settle click queue
press_and_settle click f15
selected_row || fail "the playlists' screen shows no set list (see $last)"

quit_unit "the second deckhost"
stop_board
rm -rf "$tree/deckhost" "$tree/trackscan" "$tree/shots"
echo "PASS: cues $stored, set list $setlist"
exit 0
