#!/usr/bin/env bash
# A DJ's set through the whole unit and a clean power-off: the built deckhost with its interface
# on a private X server, panelsim as its front panel (through a control pipe), a drive of three
# generated songs attached. The first song's hot cues 1 and 2 are stored at 12345 ms and
# 23457 ms, its cue point unset. The panel loads it on deck A and loads the second song over
# it, ten times: the stored numbers stay as they were, to the millisecond, and the cue point
# stays unset. Then three songs join the play queue, and the unit is switched off with its
# power button (the confirmation's "Shutdown"). Started again with the same drive: the set list
# (local playlist 1) holds the queued songs in their order, the queue is empty, the playlists'
# screen shows it, and the hot cues still read as stored.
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

if [ $inner = 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIP: needs root"
        exit 77
    fi
    unshare --ipc --pid --fork --mount-proc --mount --net true 2> /dev/null || {
        echo "SKIP: no namespaces of its own"
        exit 77
    }
    for tool in Xvfb import convert sox md5sum; do
        command -v $tool > /dev/null || fail "no $tool"
    done
    rm -rf "$work"
    mkdir -p "$tree/tools" "$tree/sys/block" "$tree/mnt" "$tree/drive" "$tree/app" "$tree/shots"
    cp -r "$stage/deckhost" "$stage/trackscan" "$tree/"
    cp "$unit_build" "$tree/deckhost/bin/deckhost"
    for tool in dd killall Xfbdev modprobe uuidgen ifuse umount pkill mountpoint sync; do
        printf '#!/bin/sh\necho "$(basename "$0") $*" >> "%s/tools.log"\n' "$tree" > "$tree/tools/$tool"
    done
    chmod +x "$tree/tools/"*
    ln -s "$(command -v md5sum)" "$tree/tools/md5sum"
    mkfifo "$tree/udev-events" "$tree/usbmux-events"
    : > "$tree/fb0"
    : > "$tree/fb1"
    for n in 1 2 3; do
        "$source/scripts/sample_song" "$tree/drive/song_$n.wav" 30 $((116 + 4 * n)) > /dev/null || fail "sample_song"
    done
    printf '/dev/sdz1 %s ext4 rw,relatime 0 0\n' "$(printf '%s' "$tree/drive" | sed 's/ /\\040/g')" > "$tree/mounts"
    mkdir -p "$tree/sys/block/sdz/queue/iosched"
    touch "$tree/sys/block/sdz/queue/"{scheduler,iosched/quantum,iosched/back_seek_max,iosched/back_seek_penalty} \
        "$tree/sys/block/sdz/queue/iosched/"{fifo_expire_sync,slice_sync}
    # Past the first start (no language question over the screen), the demo video off, and the
    # song list kept on screen when a song loads (no jump to the deck's screen).
    "$tools/dbctl" init "$tree/app" > /dev/null || fail "dbctl init"
    for setting in "32 0" "30 0" "20 1"; do
        # shellcheck disable=SC2086
        DECKHOST_APP_DIR="$tree/app" "$tools/dbctl" setting set $setting > /dev/null || fail "dbctl setting $setting"
    done
    unshare --ipc --pid --fork --mount-proc --mount --net bash "$0" --inner "$@"
    exit $?
fi

# shellcheck source=../../support/private_tmp.sh
. "$source/tests/support/private_tmp.sh"
private_tmp "$work" "$tools" "$stage" "$source" || fail "no private /tmp"

export DISPLAY=:7
export LSAN_OPTIONS="suppressions=$suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
pids=()
unit=
finish() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; done
}
trap finish EXIT

Xvfb :7 -screen 0 480x272x24 -nolisten tcp > "$tree/xvfb.log" 2>&1 &
pids+=($!)
tries=200
while [ $tries -gt 0 ] && [ ! -S /tmp/.X11-unix/X7 ]; do sleep 0.05; tries=$((tries - 1)); done
[ -S /tmp/.X11-unix/X7 ] || fail "no X server: $(cat "$tree/xvfb.log")"

# wait_for <seconds> <what> <command...>: until the command succeeds, every 0.2 s, while
# deckhost runs.
wait_for() {
    local limit=$1 what=$2
    shift 2
    local end=$((SECONDS + limit))
    while ! "$@"; do
        kill -0 "$unit" 2> /dev/null || fail "deckhost ended while waiting for $what: $(tail -30 "$tree/$run.err")"
        [ $SECONDS -lt $end ] || fail "waited $limit s for $what"
        sleep 0.2
    done
}

# start_unit <name>: panelsim on a control pipe, deckhost on its panel line, the drive's event
# once deckhost reads its pipe. Sets run, unit, board and panel_fd.
start_unit() {
    run=$1
    rm -f "$tree/panel"
    mkfifo "$tree/panel"
    "$tools/panelsim" --control "$tree/panel" > "$tree/$run.panel" 2>&1 &
    board=$!
    pids+=($board)
    local tries=200
    while [ $tries -gt 0 ] && ! grep -q '^panelsim: panel line ' "$tree/$run.panel"; do
        sleep 0.05
        tries=$((tries - 1))
    done
    local line
    line=$(sed -n 's/^panelsim: panel line //p' "$tree/$run.panel")
    [ -n "$line" ] || fail "panelsim did not start: $(cat "$tree/$run.panel")"
    exec {panel_fd}> "$tree/panel"
    commands=0
    env DECKHOST_TOOL_DIR="$tree/tools" DECKHOST_FB0="$tree/fb0" DECKHOST_FB1="$tree/fb1" \
        DECKHOST_LOCK_FILE="$tree/quilo.lock" DECKHOST_UDEV_EVENTS="$tree/udev-events" \
        DECKHOST_USBMUX_EVENTS="$tree/usbmux-events" DECKHOST_MOUNTS="$tree/mounts" \
        DECKHOST_SYSFS_ROOT="$tree/sys" DECKHOST_PLAYER_MOUNTS="$tree/mnt/ipod" \
        DECKHOST_UPDATE_FIFO="$tree/update-notify" DECKHOST_UPDATE_LINK="$tree/requested-fwupdate" \
        DECKHOST_BACKLIGHT="$tree/backlight" DECKHOST_CAPTURE_DIR="$tree/drive" DECKHOST_PCM_PLAYBACK=sim: \
        DECKHOST_PCM_CAPTURE=sim: DECKHOST_APP_DIR="$tree/app" DECKHOST_RT_SCHED=0 DECKHOST_PANEL_TTY="$line" \
        "$tree/deckhost/bin/deckhost" -v > "$tree/$run.out" 2> "$tree/$run.err" &
    unit=$!
    pids+=($unit)
    (echo "add /dev/sdz1 ID_FS_UUID=6b1f0c2e-3d4a-4e5f-8a9b-0c1d2e3f4a5b ID_FS_LABEL=SONGS idVendor=0781 idProduct=5567" \
        > "$tree/udev-events") &
    pids+=($!)
}

# stop_board: the run's panelsim goes with its pipe.
stop_board() {
    exec {panel_fd}>&-
    kill "$board" 2> /dev/null
    wait "$board" 2> /dev/null
}

# press <panelsim command>: played on the panel once panelsim has taken it.
press() {
    commands=$((commands + 1))
    echo "$*" >&$panel_fd
    local end=$((SECONDS + 30))
    until grep -qE "^panelsim: (done|failed|bad line) $commands\$" "$tree/$run.panel"; do
        [ $SECONDS -lt $end ] || fail "panelsim did not take \"$*\": $(tail -5 "$tree/$run.panel")"
        sleep 0.05
    done
    grep -qx "panelsim: done $commands" "$tree/$run.panel" || fail "panelsim: \"$*\" failed"
}

# Screens: the main pane and the side buttons (the status bar above has an animated icon).
shots=0
shot() {
    shots=$((shots + 1))
    last=$tree/shots/$(printf '%03d' $shots).png
    import -window root "$last" 2> /dev/null || fail "import: no screenshot"
}
screen_sum() {
    local region
    for region in 422x204+29+68 25x272+0+0 25x272+455+0; do
        convert "$1" -crop "$region" +repage -depth 8 rgb:-
    done | md5sum | cut -d' ' -f1
}
settled() {
    shot
    local sum
    sum=$(screen_sum "$last")
    if [ "$sum" = "${previous_sum:-}" ]; then
        now=$sum
        return 0
    fi
    previous_sum=$sum
    return 1
}
settle() {
    previous_sum=
    wait_for 120 "a settled screen" settled
}
changed_from() {
    settled && [ "$now" != "$1" ]
}
press_and_settle() {
    local before=$now
    press "$@"
    previous_sum=
    wait_for 120 "the screen to change after \"$*\"" changed_from "$before"
}
# The selected row's band (strongly red, as wide as the list, one row high, under the header).
selected_row() {
    local rows
    rows=$(convert "$last" -crop 400x204+40+68 +repage -depth 8 txt:- |
        awk -F'[(),:]+' 'NR > 1 && $4 - $5 > 80 && $4 - $6 > 80 { n[$2]++ }
                         END { for (y = 0; y < 204; y++) {
                                   on = n[y] > 150
                                   if (on && top == "") top = y
                                   if (!on && top != "") { print top + 68, y + 67; exit }
                               } }')
    [ -n "$rows" ] || return 1
    set -- $rows
    [ "$1" -lt 130 ] && [ $(($2 - $1)) -lt 20 ]
}

sql() {
    "$tools/dbctl" sql "$1" "$2" 2> /dev/null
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
    local hex words=() i w value
    hex=$(sql "$ddb" "SELECT hex(triggers) FROM Songs WHERE file_path LIKE '%/song_1.wav';")
    if [ ${#hex} -lt 32 ]; then
        echo "unreadable: '$hex'"
        return
    fi
    for i in 0 1 2 3; do
        w=${hex:$((i * 8)):8}
        value=$((16#${w:6:2}${w:4:2}${w:2:2}${w:0:2}))
        [ "$value" -eq 0 ] && value=4294967295 || { [ "$value" -eq 4294967295 ] && value=0; }
        words+=("$value")
    done
    echo "${words[*]}"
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

# ---- The first run: hot cues over ten loads, a queue, the power button ----
start_unit first
wait_for 300 "the interface" test -s "$tree/backlight"
wait_for 300 "the drive's songs in the library" drive_ready
# Hot cues 1 and 2 of the first song, its cue point and hot cue 3 unset; the rest of the blob
# (hot cue 4, the loop) as the drive has it.
blob=$(sql "$ddb" "SELECT hex(triggers) FROM Songs WHERE file_path LIKE '%/song_1.wav';")
rest=${blob:32}
[ ${#rest} -ge 32 ] || rest=00000000000000000000000000000000
stored="4294967295 12345 23457 4294967295"
new_blob=$(le_word 4294967295)$(le_word 12345)$(le_word 23457)$(le_word 4294967295)$rest
sql "$ddb" "UPDATE Songs SET triggers=x'$new_blob' WHERE file_path LIKE '%/song_1.wav';" > /dev/null
[ "$(cues)" = "$stored" ] || fail "the hot cues were not stored: $(cues)"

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
back_to_list
# The list in title order: song_1 on the first row, song_2 on the second.
for cycle in 1 2 3 4 5 6 7 8 9 10; do
    load_a "load $cycle of the first song"
    press turn knob 1
    load_a "the second song over the first ($cycle)"
    press turn knob -1
done
unloaded() {
    [ "$(grep -c "SND Deck 0: Unloading $(song_id 1)\$" "$tree/$run.out")" -ge 10 ]
}
wait_for 120 "the first song's ten unloads" unloaded
settle
[ "$(cues)" = "$stored" ] || fail "after ten loads the first song's cues read $(cues), were $stored"

# Three more songs join the queue (each load above put its song there too), in the list's
# order 1, 3, 2.
queued() {
    [ "$(sql "$ldb" 'SELECT COUNT(*) FROM RBox')" = "$1" ]
}
base=$(sql "$ldb" 'SELECT COUNT(*) FROM RBox')
press click hot2_b
wait_for 120 "the first song in the queue" queued $((base + 1))
press turn knob 2
press click hot2_b
wait_for 120 "the third song in the queue" queued $((base + 2))
press turn knob -1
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

press quit
kill -QUIT "$unit" 2> /dev/null
wait "$unit"
rc=$?
[ $rc = 0 ] || fail "the second deckhost ended with $rc: $(tail -30 "$tree/second.err")"
stop_board
rm -rf "$tree/deckhost" "$tree/trackscan" "$tree/shots"
echo "PASS: cues $stored, set list $setlist"
exit 0
