#!/usr/bin/env bash
# Runs the built deckhost with its interface on a private X server (Xvfb, 480x272x24) or on no
# display at all, on a copy of the staged tree with stand-in tools, and checks what it leaves:
#
#   deckhost_display_test.sh <case> <staged tree> <work folder> <LSan suppressions> <test build>
#
#   backlight   the brightness the library confirms at start lands in the backlight file, and
#               the waveform overlay is set up and its renderer runs until the end
#   no_display  20 "Waiting for Xfbdev..." lines, the give-up line, one X restart, exit code 1
#   capture     with a drive, 11 PrintScreen keys leave captures 0..9 of the screen and overlay
#               (the test build, whose library stand-in reports an attached drive), each written
#               by dd to the file opened for it (its standard output), never by a path; a link off
#               the drive, a pipe and a device node planted in captures' places stay as they were
#   midi        "MIDI Mode" on the settings screen ends the program with 16 + the stored MIDI
#               channel (16 without the channel's row), and the controller-mode picture lands
#               in the framebuffer file about 1 s later
#
# Each run has message queues, processes, /tmp and abstract sockets of its own (unshare), so
# the X server's display number and the queue names cannot meet anything else on the machine.
set -u
ulimit -c 0

case_name=$1
stage=$2
work=$3
export LSAN_OPTIONS="suppressions=$4${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
test_build=$5

fail() {
    echo "FAIL ($case_name): $*" >&2
    exit 1
}

# shellcheck source=../support/unit_harness.sh
. "$(dirname "$0")/../support/unit_harness.sh"
needs_namespaces
needs_tools Xvfb

rm -rf "$work"
tree=$work/tree
mkdir -p "$tree/trackscan/mx35r" "$tree/tools" "$tree/sys/block" "$tree/mnt" "$tree/app"
cp -r "$stage/deckhost" "$tree/"
printf '#!/bin/sh\ncase "$1" in\n--version) printf "3010500\\n";;\n--supports-hash) printf "2\\n";;\nesac\n' \
    > "$tree/trackscan/mx35r/trackscan"
for tool in killall Xfbdev modprobe uuidgen ifuse umount pkill; do
    printf '#!/bin/sh\necho "$(basename "$0") $*" >> "%s/tools.log"\n' "$tree" > "$tree/tools/$tool"
done
# The copies are real (dd, sync); the capture folder counts as a mounted drive.
: > "$tree/fb0"
: > "$tree/fb1"
# dd also logs where its standard output goes.
printf '#!/bin/sh\necho "dd $* > $(readlink /proc/$$/fd/1)" >> "%s/tools.log"\nexec "%s" "$@" 2> /dev/null\n' "$tree" \
    "$(command -v dd)" > "$tree/tools/dd"
printf '#!/bin/sh\necho "sync $*" >> "%s/tools.log"\nexec "%s" "$@" 2> /dev/null\n' "$tree" "$(command -v sync)" \
    > "$tree/tools/sync"
printf '#!/bin/sh\necho "mountpoint $*" >> "%s/tools.log"\n[ -d "$2" ]\n' "$tree" > "$tree/tools/mountpoint"
chmod +x "$tree/tools/"* "$tree/trackscan/mx35r/trackscan"
mkfifo "$tree/udev-events" "$tree/usbmux-events"
: > "$tree/mounts"

# run <with display: 1 or 0> <seconds before SIGQUIT, or 0 to let it end by itself> [keys...]
# The keys are pressed on the X server (xdotool) once the interface is up. With MENU_KEYS unset
# each is a capture key (the program prints its copy); with MENU_KEYS=1 each is pressed once,
# on the screen shown after the start-up picture, and the program is left to end by itself
# (SIGQUIT after the seconds given), after which up to 5 s pass for the framebuffer file to
# equal the file FB0_WANT names.
run() {
    local display=$1 seconds=$2
    shift 2
    # shellcheck disable=SC2016
    local inner='
        # A private /tmp; a test tree that lives under /tmp is bound back in at its own path.
        . "$PRIVATE_TMP_SH" && private_tmp "$@" || exit 90
        tree=$1 display=$2 seconds=$3
        shift 3
        export DISPLAY=:7
        if [ "$display" = 1 ]; then
            Xvfb :7 -screen 0 480x272x24 -nolisten tcp > "$tree/xvfb.log" 2>&1 &
            tries=100
            while [ $tries -gt 0 ] && [ ! -S /tmp/.X11-unix/X7 ]; do sleep 0.05; tries=$((tries - 1)); done
        fi
        env DECKHOST_TOOL_DIR="$tree/tools" DECKHOST_FB0="$tree/fb0" DECKHOST_FB1="$tree/fb1" \
            DECKHOST_LOCK_FILE="$tree/quilo.lock" DECKHOST_UDEV_EVENTS="$tree/udev-events" \
            DECKHOST_USBMUX_EVENTS="$tree/usbmux-events" DECKHOST_MOUNTS="$tree/mounts" \
            DECKHOST_SYSFS_ROOT="$tree/sys" DECKHOST_PLAYER_MOUNTS="$tree/mnt/ipod" \
            DECKHOST_UPDATE_FIFO="$tree/update-notify" DECKHOST_UPDATE_LINK="$tree/requested-fwupdate" \
            DECKHOST_BACKLIGHT="$tree/backlight" DECKHOST_CAPTURE_DIR="$tree/capture" DECKHOST_RT_SCHED=0 \
            DECKHOST_PCM_PLAYBACK=sim: DECKHOST_PCM_CAPTURE=sim: \
            DECKHOST_STANDIN_DRIVES="${DRIVES:-}" DECKHOST_APP_DIR="$tree/app" DECKHOST_FAKEFB="${FAKEFB:-}" \
            "$tree/deckhost/bin/deckhost" -v > "$tree/run.out" 2> "$tree/run.err" &
        pid=$!
        if [ "$seconds" -gt 0 ]; then
            tries=$((seconds * 20))
            while [ $tries -gt 0 ] && [ ! -s "$tree/backlight" ]; do
                kill -0 $pid 2> /dev/null || break
                sleep 0.05
                tries=$((tries - 1))
            done
            sleep 0.5
            # xdotool lends the key a spare code for each press and gives it back, and the
            # program can read a press as no key at all (value 0) when the code is back first:
            # each key is pressed until the program has taken it (its line in run.out).
            if [ $# -gt 0 ] && [ "${MENU_KEYS:-0}" = 1 ]; then
                # The start-up picture gives way to the browse screen after 2 s. The settings
                # screen lets a key through 3 ticks of 50 ms after the one before; a loaded
                # machine stretches those ticks (a key that comes early is dropped), so each
                # key gets a second.
                sleep 3
                window=$(xdotool search --sync --onlyvisible --class deckhost | head -n1)
                for key in "$@"; do
                    xdotool windowfocus --sync "$window" key --delay 300 "$key" || exit 91
                    sleep 1
                done
                tries=$((seconds * 20))
                while [ $tries -gt 0 ] && kill -0 $pid 2> /dev/null; do
                    sleep 0.05
                    tries=$((tries - 1))
                done
                kill -QUIT $pid 2> /dev/null
                wait $pid
                echo $? > "$tree/run.rc"
                tries=100
                while [ $tries -gt 0 ] && ! cmp -s "$FB0_WANT" "$tree/fb0"; do
                    sleep 0.05
                    tries=$((tries - 1))
                done
                exit 0
            fi
            if [ $# -gt 0 ]; then
                window=$(xdotool search --sync --onlyvisible --class deckhost | head -n1)
                taken=0
                for key in "$@"; do
                    taken=$((taken + 1))
                    tries=10
                    while [ $tries -gt 0 ] && [ "$(grep -c "^LCD: dd .*quiloset_screen" "$tree/run.out")" -lt $taken ]; do
                        xdotool windowfocus --sync "$window" key "$key" || exit 91
                        sleep 0.5
                        tries=$((tries - 1))
                    done
                done
            fi
            # The copies run in the background: wait for the last sync of each.
            tries=600
            while [ $# -gt 0 ] && [ $tries -gt 0 ] &&
                [ "$(grep -c "^sync" "$tree/tools.log" 2> /dev/null || echo 0)" -lt $# ]; do
                sleep 0.05
                tries=$((tries - 1))
            done
            kill -QUIT $pid 2> /dev/null
        fi
        wait $pid
        echo $? > "$tree/run.rc"
    '
    rm -f "$tree/run.rc" "$tree/backlight" "$tree/quilo.lock"
    # The waits read these: no line of the last run may be met before the start empties them.
    : > "$tree/tools.log"
    : > "$tree/run.out"
    : > "$tree/run.err"
    PRIVATE_TMP_SH="$(cd "$(dirname "$0")/../support" && pwd)/private_tmp.sh" \
        unshare --ipc --pid --fork --mount-proc --mount --net sh -c "$inner" sh "$tree" "$display" "$seconds" "$@"
    rc=$(cat "$tree/run.rc" 2> /dev/null || echo none)
}

case_backlight() {
    FAKEFB="log=$tree/fb1.log" run 1 30
    [ "$rc" = 0 ] || fail "exit code $rc: $(tail -40 "$tree/run.err")"
    # The overlay was set up before the display opened, and its renderer ran until the end:
    # the thread blanks the overlay once more as it stops.
    grep -q 'PUTVAR 420x120 virt 630x252' "$tree/fb1.log" || fail "overlay set-up: $(cat "$tree/fb1.log")"
    [ "$(grep -c 'BLANK 1' "$tree/fb1.log")" -ge 2 ] || fail "no renderer: $(cat "$tree/fb1.log")"
    [ "$(od -c < "$tree/backlight")" = "$(printf '200\n' | od -c)" ] ||
        fail "backlight file: $(od -c < "$tree/backlight" 2>&1)"
    grep -q 'Waiting for Xfbdev' "$tree/run.err" && fail "waited for the display: $(cat "$tree/run.err")"
    return 0
}

case_no_display() {
    local started=$SECONDS
    run 0 0
    [ "$rc" = 1 ] || fail "exit code $rc: $(tail -40 "$tree/run.err")"
    [ "$(grep -cxF 'Waiting for Xfbdev...' "$tree/run.err")" = 20 ] ||
        fail "waiting lines: $(grep -c 'Waiting' "$tree/run.err")"
    grep -qxF "Xfbdev either didn't start or didn't start quickly enough -- gave up waiting for it." \
        "$tree/run.err" || fail "no give-up line: $(tail -5 "$tree/run.err")"
    [ "$(grep -cE '^BGN: Xfbdev killed and restarted\. \([1-9][0-9]*\)$' "$tree/run.out")" = 1 ] ||
        fail "X restarts: $(grep BGN "$tree/run.out")"
    [ "$(grep -c '^Xfbdev ' "$tree/tools.log")" = 1 ] || fail "tools: $(cat "$tree/tools.log")"
    [ $((SECONDS - started)) -ge 19 ] || fail "gave up after $((SECONDS - started)) s"
    return 0
}

case_capture() {
    command -v xdotool > /dev/null || {
        echo "SKIP ($case_name): no xdotool"
        exit 77
    }
    mkdir -p "$tree/capture"
    cp "$test_build" "$tree/deckhost/bin/deckhost"
    # The drive already holds capture 5's names: a link to a file off the drive and a pipe, and
    # capture 6's screen is a device node. None is written through or waited on; the other
    # captures go on.
    local outside=$tree/outside.bin
    head -c 4096 /dev/urandom > "$outside"
    local before
    before=$(sha256sum < "$outside")
    touch -a -d '2 days ago' "$outside"
    ln -s "$outside" "$tree/capture/quiloset_screen_5.rgb565"
    mkfifo "$tree/capture/quiloset_wavescreen_5.rgb565"
    local node=0
    mknod "$tree/capture/quiloset_screen_6.rgb565" c 1 3 2> /dev/null && node=1
    local keys=()
    for _ in $(seq 11); do keys+=(3270_PrintScreen); done
    DRIVES=3:USB run 1 30 "${keys[@]}"
    [ "$rc" = 0 ] || fail "exit code $rc: $(tail -40 "$tree/run.err")"
    [ "$(stat -c %X "$outside")" -lt $(($(date +%s) - 86400)) ] || fail "the capture read the file off the drive"
    [ "$(sha256sum < "$outside")" = "$before" ] && [ "$(stat -c %s "$outside")" = 4096 ] ||
        fail "the capture wrote through the link off the drive"
    [ -L "$tree/capture/quiloset_screen_5.rgb565" ] && [ -p "$tree/capture/quiloset_wavescreen_5.rgb565" ] ||
        fail "capture 5's planted names were replaced: $(ls -l "$tree/capture")"
    grep -q "quiloset_screen_5.rgb565.*refused" "$tree/run.out" "$tree/run.err" ||
        fail "no line refusing the link: $(grep -i refused "$tree/run.out" "$tree/run.err" | head -3)"
    local screens="0 1 2 3 4 6 7 8 9"
    if [ $node = 1 ]; then
        screens="0 1 2 3 4 7 8 9"
        [ -c "$tree/capture/quiloset_screen_6.rgb565" ] || fail "the device node was replaced: $(ls -l "$tree/capture")"
        grep -q "quiloset_screen_6.rgb565 is refused: it is no regular file" "$tree/run.out" ||
            fail "no line refusing the device node: $(grep -i refused "$tree/run.out" | head -3)"
    fi
    for n in $screens; do
        [ "$(stat -c %s "$tree/capture/quiloset_screen_$n.rgb565" 2> /dev/null)" = 261120 ] ||
            fail "screen capture $n: $(ls -l "$tree/capture")"
    done
    for n in 0 1 2 3 4 6 7 8 9; do
        [ "$(stat -c %s "$tree/capture/quiloset_wavescreen_$n.rgb565" 2> /dev/null)" = 100800 ] ||
            fail "overlay capture $n: $(ls -l "$tree/capture")"
    done
    [ "$(ls "$tree/capture" | wc -l)" = 20 ] || fail "captures: $(ls "$tree/capture")"
    # dd names no file of the drive: it writes to the file opened for it, its standard output.
    grep -q "^dd .*of=$tree/capture" "$tree/tools.log" && fail "dd was given a path to open: $(grep "^dd" "$tree/tools.log")"
    [ "$(grep -c "^dd if=$tree/fb0 bs=960 count=272 > $tree/capture/quiloset_screen_0.rgb565\$" "$tree/tools.log")" = 2 ] ||
        fail "the eleventh capture did not overwrite number 0 through its open file: $(cat "$tree/tools.log")"
    return 0
}

case_midi() {
    command -v xdotool > /dev/null || {
        echo "SKIP ($case_name): no xdotool"
        exit 77
    }
    command -v sqlite3 > /dev/null || {
        echo "SKIP ($case_name): no sqlite3"
        exit 77
    }
    local picture=$tree/deckhost/resources/themes/GrayRed480x272/gtk-2.0/quilofour_midi_screen_init.rgb565
    [ -s "$picture" ] || fail "no controller-mode picture $picture"
    # A first run makes the application folder's database with its default settings.
    run 1 30
    [ "$rc" = 0 ] || fail "first run: exit code $rc: $(tail -40 "$tree/run.err")"
    [ -s "$tree/app/local.db" ] || fail "no local.db: $(ls "$tree/app")"
    # Past the first start: no language pop-up over the screen.
    sqlite3 "$tree/app/local.db" "UPDATE Config SET value=0 WHERE id=32;" || fail "sqlite3: first-run flag"
    # Settings key, down to the MIDI Controller category (7), its entries (70, 71), choose.
    local keys=(F14 Down Down Down Down Down Down Down Right Down Right)
    # <SQL on the settings table> <exit code>
    local cases=(
        "UPDATE Config SET value=15 WHERE id=28;" 31
        "DELETE FROM Config WHERE id=28;" 16
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 2)); do
        sqlite3 "$tree/app/local.db" "${cases[i]}" || fail "sqlite3: ${cases[i]}"
        : > "$tree/fb0"
        MENU_KEYS=1 FB0_WANT=$picture run 1 30 "${keys[@]}"
        grep -qxF 'Relaunch here as slave mode controller' "$tree/run.out" ||
            fail "${cases[i]}: MIDI Mode was not chosen: $(grep -v '^LCD: Loading' "$tree/run.out" | tail -20)"
        [ "$rc" = "${cases[i + 1]}" ] || fail "${cases[i]}: exit code $rc, not ${cases[i + 1]}: $(tail -20 "$tree/run.err")"
        grep -qF "/quilofour_midi_screen_init.rgb565 of=$tree/fb0 " "$tree/tools.log" || fail "${cases[i]}: copies: $(cat "$tree/tools.log")"
        cmp "$picture" "$tree/fb0" || fail "${cases[i]}: the framebuffer file is not the controller-mode picture"
    done
    return 0
}

"case_$case_name"
