#!/usr/bin/env bash
# One song on both decks, through the whole unit: the built deckhost with its interface on a
# private X server, panelsim as its front panel (through a control pipe), a drive of three
# generated songs attached and analysed. Each deck sets cues of the song the other also holds,
# and the decks leave in each order; the drive database is read after every unload and after the
# program's end: every cue and loop set on either deck is there.
#
#   1. The first song holds a loop whose end lies before its start (a store an older unit cut
#      short): loaded on deck A, the deck takes no loop (the panel's reloop light stays dark) and
#      the loop stays stored as it was.
#   2. The first song on deck A and deck B: A sets hot cue 1, B hot cue 2; A leaves first.
#   3. The second song on A, then on B: A sets hot cue 1 and an auto loop, B hot cue 3; B leaves
#      first.
#   4. The third song on B, then on A: A sets hot cue 2 and an auto loop, B hot cue 1; the unit
#      quits with both decks loaded.
#   5. A second start: the third song on deck A; the drive turns read-only; a tempo tapped, a hot
#      cue and a loop set on it cannot be stored, and the DJ is told so once on screen, whatever
#      more fails.
#
#   deckhost_two_decks_test.sh <staged tree> <work folder> <LSan suppressions> <deckhost>
#                              <developer tools folder> <source folder> [loads]
#
# With "loads", the steps of two_decks_loads.sh run instead, on the same helpers: what a load
# stores (nothing), and what a deck takes of a song the other deck holds.
#
# Every wait is for something seen (a line, a row, an LED, a screen that settles); each run has
# message queues, processes, /tmp and abstract sockets of its own (unshare).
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
steps=${7:-keeps}
tree=$work/tree

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# shellcheck source=../../support/unit_harness.sh
. "$source/tests/support/unit_harness.sh"

if [ $inner = 0 ]; then
    needs_namespaces
    needs_tools Xvfb import convert sox md5sum
    rm -rf "$work"
    unit_tree "$stage" "$unit_build"
    ln -s "$(command -v md5sum)" "$tree/tools/md5sum"
    # The loads' steps play further into their first songs, and need a third one shorter than
    # the cue points stored for it.
    lengths=(30 30 30)
    [ "$steps" = loads ] && lengths=(45 45 20)
    for n in 1 2 3; do
        "$source/scripts/sample_song" "$tree/drive/song_$n.wav" "${lengths[n - 1]}" $((116 + 4 * n)) > /dev/null ||
            fail "sample_song"
    done
    # Past the first start (no language question over the screen), the demo video off.
    unit_settings "32 0" "30 0"
    unshare --ipc --pid --fork --mount-proc --mount --net bash "$0" --inner "$@"
    exit $?
fi

# shellcheck source=../../support/private_tmp.sh
. "$source/tests/support/private_tmp.sh"
private_tmp "$work" "$tools" "$stage" "$source" || fail "no private /tmp"

export LSAN_OPTIONS="suppressions=$suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
pids=()
unit=
trap stop_all EXIT
start_x

unset_word=4294967295
sql() {
    dbctl sql "$1" "$2" 2> /dev/null
}
ldb=$tree/app/local.db
ddb=$tree/drive/Quilo4_Database/Korvel_DJ_DB.db
drive_ready() {
    grep -q 'DB: New device loaded and ready.' "$tree/$run.out" &&
        [ "$(sql "$ldb" 'SELECT COUNT(*) FROM Songs WHERE is_analysed=1')" = 3 ]
}
song_id() {
    sql "$ldb" "SELECT songid FROM Songs WHERE file_path LIKE '%/song_$1.wav';"
}
# cursors N: the cue point, hot cues 1 to 4 and the loop's type, start and end of song N as the
# drive holds them ("cue t1 t2 t3 t4 type start end").
cursors() {
    trigger_words "$(sql "$ddb" "SELECT hex(triggers) FROM Songs WHERE file_path LIKE '%/song_$1.wav';")" 8
}
# word N INDEX: one of them.
word() {
    local words
    read -ra words <<< "$(cursors "$1")"
    echo "${words[$2]:-}"
}
# set_in N INDEX...: each of those cursors of song N is set.
set_in() {
    local song=$1 index value
    shift
    for index in "$@"; do
        value=$(word "$song" "$index")
        [ -n "$value" ] && [ "$value" != $unset_word ] || return 1
    done
}
# le_word VALUE: a value as the blob holds it (little-endian hex, 0 and unset traded).
le_word() {
    local v=$1
    [ "$v" -eq $unset_word ] && v=0 || { [ "$v" -eq 0 ] && v=$unset_word; }
    printf '%02X%02X%02X%02X' $((v & 255)) $(((v >> 8) & 255)) $(((v >> 16) & 255)) $(((v >> 24) & 255))
}
# The loads the player has finished whose song it found without a cue point (every song here,
# unless the other deck holds it): each says so once its restore is done, after the save of
# the song that left the deck.
restores() {
    grep -c "Can't retrieve stored CUE point" "$tree/$run.out"
}

# settled_list: the song list on screen with its selected row.
settled_list() {
    settled && selected_row
}
# to_list: the song list on screen, from the home screen.
to_list() {
    press click browse
    led browse 1
    previous_sum=
    wait_for 120 "the song list" settled_list
}
# turn DETENTS: the list's selected row moved by the knob, settled.
turn() {
    local from
    from=$(band "$last")
    press turn knob "$1"
    moved() { settled && selected_row && [ "$(band "$last")" != "$from" ]; }
    previous_sum=
    wait_for 120 "the selected row to move by $1" moved
}
# load DECK: "Load A" or "Load B" on the selected row; the home screen follows.
load() {
    press click "hot3_$1"
    led home 1
}
# led NAME... STATE: the panel's LED (as panelsim logs it, "play A") is in that state ("on",
# "off", ...) by the last write the unit made to it.
led() {
    local state=${*: -1} name="${*:1:$#-1}"
    local word=$state
    [ "$state" = 1 ] && word=on
    [ "$state" = 0 ] && word=off
    led_is() {
        [ "$(grep -E "host: +90 [0-9A-F]{2} [0-9A-F]{2}  LED $name " "$tree/$run.panel" | tail -n1 |
            sed 's/.*  LED //')" = "$name $word" ]
    }
    wait_for 60 "the LED $name $word" led_is
}
# playing DECK: the deck, paused or loading, plays (its play light on), a second into its song.
playing() {
    press click "play_$1"
    led "play ${1^^}" 1
    sleep 1
}
# pause DECK: the playing deck pauses (a deck is loaded anew, and the list shown, only paused).
pause() {
    press click "play_$1"
    led "play ${1^^}" 0
}
# hot_cue_mode: the home screen's side buttons turn to the hot cues (the screen settled first:
# no deck plays).
hot_cue_mode() {
    settle
    local buttons
    buttons=$(region_sum "$last" "$left_buttons" "$right_buttons")
    press click f15
    hot_cue_buttons() {
        shot
        [ "$(region_sum "$last" "$left_buttons" "$right_buttons")" != "$buttons" ]
    }
    wait_for 120 "the hot-cue buttons" hot_cue_buttons
}
# hot_cue DECK N SONG: hot cue N set on the playing deck, stored for song SONG.
hot_cue() {
    press click "hot$2_$1"
    wait_for 60 "hot cue $2 of deck ${1^^} stored for song $3" set_in "$3" "$2"
}
# auto_loop DECK SONG: an auto loop on the playing deck, stored for song SONG (type 0, an end
# after its start), and left again.
auto_loop() {
    press click "autoloop_$1"
    led "auto loop ${1^^}" 1
    stored_loop() {
        local words
        read -ra words <<< "$(cursors "$2")"
        [ "${words[5]}" = 0 ] && [ "${words[7]}" != $unset_word ] && [ "${words[6]}" -lt "${words[7]}" ]
    }
    wait_for 60 "deck ${1^^}'s auto loop stored for song $2" stored_loop "$1" "$2"
    press click "autoloop_$1"
    led "auto loop ${1^^}" 0
}
# mark N: what song N holds now; expect_kept N WHAT INDEX...: it still holds those cursors.
declare -A marked
mark() {
    marked[$1]=$(cursors "$1")
}
expect_kept() {
    local song=$1 what=$2 index
    shift 2
    local was now_words
    read -ra was <<< "${marked[$song]}"
    read -ra now_words <<< "$(cursors "$song")"
    for index in "$@"; do
        [ "${now_words[$index]}" = "${was[$index]}" ] ||
            fail "$what: cursor $index of song $song reads ${now_words[$index]}, was ${was[$index]} (now: ${now_words[*]})"
    done
}

if [ "$steps" = loads ]; then
    # shellcheck source=two_decks_loads.sh
    . "$source/tests/db/thread/two_decks_loads.sh"
    exit 0
fi

# ---- The first run ----
start_unit first
wait_for 300 "the interface" test -s "$tree/backlight"
wait_for 600 "the drive's songs analysed" drive_ready

# 1. A loop whose end lies before its start, stored for the first song (its other cursors unset).
broken="$(le_word $unset_word)$(le_word $unset_word)$(le_word $unset_word)$(le_word $unset_word)$(le_word $unset_word)"
broken+="$(le_word 1)$(le_word 347155)$(le_word 130050)$(le_word $unset_word)$(le_word $unset_word)"
plant_loop() {
    sql "$ddb" "UPDATE Songs SET triggers=x'$broken' WHERE file_path LIKE '%/song_1.wav';" > /dev/null
    [ "$(cursors 1)" = "$unset_word $unset_word $unset_word $unset_word $unset_word 1 347155 130050" ]
}
# The library may hold the drive's database for a write of its own: the update is made again
# until it reads back.
wait_for 60 "the broken loop planted" plant_loop
wait_for 120 "the song list" settled_list

# 2. The first song (the list's first row) on deck A, then on deck B.
lights_before=$(wc -l < "$tree/$run.panel")
before=$(restores)
load a
loaded_a() { [ "$(restores)" -gt "$before" ]; }
wait_for 120 "the first song on deck A" loaded_a
hot_cue_mode
# The engine answers the deck's commands in order: once the play light is on, a loop sent at
# the load would have lit the reloop light.
playing a
reloop_lit=$(tail -n +"$lights_before" "$tree/$run.panel" | grep -E 'LED reloop A (on|reloop ready)')
[ -z "$reloop_lit" ] || fail "deck A took the stored loop whose end lies before its start: $reloop_lit"
pause a
to_list
load b
playing a
playing b
hot_cue a 1 1
hot_cue b 2 1
mark 1
# Deck A leaves first: the second song over it.
pause a
pause b
to_list
turn 1
before=$(restores)
load a
wait_for 120 "the second song on deck A" loaded_a
expect_kept 1 "deck A left the first song first" 1 2 5 6 7

# 3. The second song on deck B too (the list still on its second row).
to_list
load b
playing a
playing b
hot_cue a 1 2
auto_loop a 2
hot_cue b 3 2
mark 2
# Deck B leaves first: the third song over it.
pause a
pause b
to_list
turn 1
before=$(restores)
load b
loaded_b() { [ "$(restores)" -gt "$before" ]; }
wait_for 120 "the third song on deck B" loaded_b
expect_kept 2 "deck B left the second song first" 1 3 5 6 7

# 4. The third song on deck A too; the unit quits with both decks loaded.
to_list
load a
playing a
playing b
hot_cue a 2 3
auto_loop a 3
hot_cue b 1 3
mark 3
quit_unit "the first deckhost"
stop_board
expect_kept 3 "the unit quit with both decks on the third song" 1 2 5 6 7
expect_kept 2 "the second song, after the quit" 1 3 5 6 7
expect_kept 1 "the first song, after the quit" 1 2
[ "$(word 1 5) $(word 1 6) $(word 1 7)" = "1 347155 130050" ] ||
    fail "the first song's stored loop changed: $(cursors 1)"

# ---- 5. The second run: a drive that turns read-only ----
start_unit second
wait_for 300 "the interface" test -s "$tree/backlight"
wait_for 300 "the drive merged again" drive_ready
wait_for 120 "the song list" settled_list
turn 2
before=$(restores)
load a
wait_for 120 "the third song on deck A" loaded_a
hot_cue_mode
playing a
mark 3
mount --bind "$tree/drive" "$tree/drive" && mount -o remount,bind,ro "$tree/drive" || fail "no read-only drive"
told="LCD: pop-up 9: SONGS: The cue points, loops, gain and tempos of its songs could not be saved"
# A tempo tapped on the deck (six taps 120 BPM apart, paced by the panel itself: one press at a
# time from here spaces them as the machine allows; the tap ends two seconds after the last):
# the drive refuses it, and the DJ is told.
press click tap_a 6 500
wait_for 60 "word on screen of the refused tempo" grep -qF "$told" "$tree/second.out"
grep -q 'DB: Error - the tempo of song' "$tree/second.out" || fail "no refused tempo: $(grep 'DB: Error' "$tree/second.out")"
# The notice answered, the hot-cue buttons are back.
settle
press_and_settle click enter
# More that the drive refuses: hot cue 3, which the song does not have yet, a new loop, then the
# decks' saves at the end.
refused() {
    [ "$(grep -c 'DB: Error - the cue points, loop or gain of song' "$tree/second.out")" -ge "$1" ]
}
press click hot3_a
wait_for 60 "the hot cue's store refused" refused 1
press click autoloop_a
led "auto loop A" 1
wait_for 60 "the loop's store refused" refused 2
quit_unit "the second deckhost"
stop_board
[ "$(grep -cF "$told" "$tree/second.out")" = 1 ] ||
    fail "the DJ was not told once: $(grep -F 'LCD: pop-up' "$tree/second.out")"
[ "$(grep -c 'DB: Error - the cue points, loop or gain of song' "$tree/second.out")" -ge 3 ] ||
    fail "the saves at the end were not refused: $(grep 'DB: Error' "$tree/second.out")"
umount "$tree/drive"
expect_kept 3 "the read-only drive" 0 1 2 3 4 5 6 7

rm -rf "$tree/deckhost" "$tree/trackscan" "$tree/shots"
echo "PASS: song 1 $(cursors 1); song 2 $(cursors 2); song 3 $(cursors 3)"
exit 0
