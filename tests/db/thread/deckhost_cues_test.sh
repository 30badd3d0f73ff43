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

if [ "${1:-}" != --inside ] && [ "${INSIDE_NAMESPACES:-}" != 1 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIP: needs root"
        exit 77
    fi
    unshare --ipc --pid --fork --mount-proc --mount --net true 2> /dev/null || {
        echo "SKIP: no namespaces of its own"
        exit 77
    }
    for tool in Xvfb sox; do
        command -v "$tool" > /dev/null || {
            echo "SKIP: no $tool"
            exit 77
        }
    done
    rm -rf "$work"
    mkdir -p "$work"
    exec env INSIDE_NAMESPACES=1 unshare --ipc --pid --fork --mount-proc --mount --net bash "$0" "$@"
fi

# Inside the namespaces: a private /tmp (the work folder, when it lies under /tmp, is bound
# back in at its own path) and a private X server.
mount --rbind /tmp /mnt || fail "no private /tmp"
mount -t tmpfs tmpfs /tmp || fail "no private /tmp"
case $work in
/tmp/?*)
    first=${work#/tmp/}
    first=${first%%/*}
    mkdir "/tmp/$first" && mount --rbind "/mnt/$first" "/tmp/$first" || fail "cannot bind $work back"
    ;;
esac
export DISPLAY=:7
Xvfb :7 -screen 0 480x272x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
tries=100
while [ $tries -gt 0 ] && [ ! -S /tmp/.X11-unix/X7 ]; do sleep 0.05; tries=$((tries - 1)); done
[ -S /tmp/.X11-unix/X7 ] || fail "the X server did not start: $(cat "$work/xvfb.log")"

# The unit's tree: deckhost and its analysis program as staged, stand-in tools that only log
# (the hash tool is the system's own), file framebuffers, the mount table and device attributes
# as files, the event pipes.
tree=$work/tree
drive=$tree/drive
app=$tree/app
mkdir -p "$tree/trackscan/mx35r" "$tree/tools" "$tree/sys/block/sdz/queue/iosched" "$tree/mnt" "$drive" "$app"
cp -r "$stage/deckhost" "$tree/"
cp "$stage/trackscan/mx35r/trackscan" "$tree/trackscan/mx35r/" || fail "no staged analysis program"
for tool in dd killall Xfbdev modprobe uuidgen ifuse umount pkill mountpoint sync; do
    printf '#!/bin/sh\necho "$(basename "$0") $*" >> "%s/tools.log"\n' "$tree" > "$tree/tools/$tool"
done
chmod +x "$tree/tools/"*
ln -s "$(command -v md5sum)" "$tree/tools/md5sum"
touch "$tree/sys/block/sdz/queue/"{scheduler,iosched/quantum,iosched/back_seek_max,iosched/back_seek_penalty} \
    "$tree/sys/block/sdz/queue/iosched/"{fifo_expire_sync,slice_sync}
mkfifo "$tree/udev-events" "$tree/usbmux-events"
: > "$tree/fb0"
: > "$tree/fb1"
printf '/dev/sdz1 %s ext4 rw,relatime 0 0\n' "$drive" > "$tree/mounts"
"$repo/scripts/sample_song" "$drive/song_1.wav" 40 120 > /dev/null || fail "no song"
"$repo/scripts/sample_song" "$drive/song_2.wav" 40 128 > /dev/null || fail "no song"
# Past the first start (no language question), no demo video (setting 30).
"$tools/dbctl" init "$app" > /dev/null || fail "dbctl init"
for setting in "32 0" "30 0"; do
    # shellcheck disable=SC2086
    DECKHOST_APP_DIR=$app "$tools/dbctl" setting set $setting > /dev/null || fail "setting $setting"
done

unit_env=(DECKHOST_TOOL_DIR="$tree/tools" DECKHOST_FB0="$tree/fb0" DECKHOST_FB1="$tree/fb1"
    DECKHOST_LOCK_FILE="$tree/quilo.lock" DECKHOST_UDEV_EVENTS="$tree/udev-events"
    DECKHOST_USBMUX_EVENTS="$tree/usbmux-events" DECKHOST_MOUNTS="$tree/mounts" DECKHOST_SYSFS_ROOT="$tree/sys"
    DECKHOST_PLAYER_MOUNTS="$tree/mnt/ipod" DECKHOST_UPDATE_FIFO="$tree/update-notify"
    DECKHOST_UPDATE_LINK="$tree/requested-fwupdate" DECKHOST_BACKLIGHT="$tree/backlight"
    DECKHOST_CAPTURE_DIR="$drive" DECKHOST_PCM_PLAYBACK=sim: DECKHOST_PCM_CAPTURE=sim:
    DECKHOST_APP_DIR="$app" DECKHOST_RT_SCHED=0)
drive_event="add /dev/sdz1 ID_FS_UUID=6b1f0c2e-3d4a-4e5f-8a9b-0c1d2e3f4a5b ID_FS_LABEL=SONGS idVendor=0781 idProduct=5567"

# start_unit <name> <panelsim script or empty>: panelsim on a pseudo-terminal, deckhost on its
# far end, the drive's event once deckhost reads the pipe. Sets unit and board (their pids).
start_unit() {
    local name=$1 script=$2
    local options=(--timeout 60000)
    : > "$tree/$name.panel"
    [ -n "$script" ] && options+=(--script "$script")
    "$tools/panelsim" "${options[@]}" > "$tree/$name.panel" 2>&1 &
    board=$!
    local tries=100
    while [ $tries -gt 0 ] && ! grep -q '^panelsim: panel line ' "$tree/$name.panel"; do
        sleep 0.05
        tries=$((tries - 1))
    done
    local panel
    panel=$(sed -n 's/^panelsim: panel line //p' "$tree/$name.panel")
    [ -n "$panel" ] || fail "panelsim did not start: $(cat "$tree/$name.panel")"
    env "${unit_env[@]}" DECKHOST_PANEL_TTY="$panel" "$tree/deckhost/bin/deckhost" -v \
        > "$tree/$name.out" 2> "$tree/$name.err" &
    unit=$!
    (echo "$drive_event" > "$tree/udev-events") &
}

# The song's global id in the library, and its cue, hot cues 1 to 4 and loop type, start and end
# as its drive database holds them ("cue t1 t2 t3 t4 type start end"): eight little-endian words
# of its triggers blob, where 0 and 4294967295 (not set) trade places.
song_id() {
    "$tools/dbctl" sql "$app/local.db" "SELECT songid FROM Songs WHERE file_path LIKE '%/song_1.wav';" 2> /dev/null
}
cursors() {
    local hex words=() i w value
    hex=$("$tools/dbctl" sql "$drive/Quilo4_Database/Korvel_DJ_DB.db" \
        "SELECT hex(triggers) FROM Songs WHERE file_path LIKE '%/song_1.wav';" 2> /dev/null)
    if [ ${#hex} -lt 64 ]; then
        echo "unreadable: '$hex'"
        return
    fi
    for i in 0 1 2 3 4 5 6 7; do
        w=${hex:$((i * 8)):8}
        value=$((16#${w:6:2}${w:4:2}${w:2:2}${w:0:2}))
        [ "$value" -eq 0 ] && value=4294967295 || { [ "$value" -eq 4294967295 ] && value=0; }
        words+=("$value")
    done
    echo "${words[*]}"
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
    [ "$("$tools/dbctl" sql "$app/local.db" 'SELECT COUNT(*) FROM Songs WHERE is_analysed=1;' 2> /dev/null)" = 2 ]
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
start_unit first "$tree/first.board"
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
start_unit second ""
tries=1200
while [ $tries -gt 0 ] && ! grep -q 'DB: New device loaded and ready.' "$tree/second.out"; do
    kill -0 "$unit" 2> /dev/null || fail "the second deckhost ended: $(tail -20 "$tree/second.out" "$tree/second.err")"
    sleep 0.1
    tries=$((tries - 1))
done
[ $tries -gt 0 ] || fail "the drive was not set up again: $(tail -20 "$tree/second.out")"
[ "$(song_id)" = "$song" ] || fail "the song's id changed: $(song_id), was $song"
[ "$(cursors)" = "$stored" ] || fail "after the restart the library holds $(cursors), was $stored"
kill -QUIT "$unit"
wait "$unit"
rc=$?
kill "$board" 2> /dev/null
wait "$board" 2> /dev/null
[ "$rc" -eq 0 ] || fail "the second deckhost ended with $rc: $(tail -20 "$tree/second.out" "$tree/second.err")"
[ "$(cursors)" = "$stored" ] || fail "the second run's end changed the library: $(cursors), was $stored"
echo "PASS: $stored"
