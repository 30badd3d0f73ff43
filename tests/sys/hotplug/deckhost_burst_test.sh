#!/usr/bin/env bash
# Bursts of hot-plug and update events through the whole unit: the staged deckhost with its
# interface on a private X server, panelsim as its front panel, drives and players mounted for
# real (tmpfs file systems in the run's own mount namespace).
#
#   deckhost_burst_test.sh <case> <staged tree> <work folder> <LSan suppressions> <deckhost> <tools> <source>
#
#   burst      200 add/remove pairs of one player (its file-system tool mounts a tmpfs, its unmount
#              takes it away) and 200 of one drive (mounted, announced, unmounted as soon as the
#              listener took it, announced gone): every mount point ends removed, nothing lands
#              in a bare mount point or anywhere else in the unit's own tree (byte for byte), no
#              Devices row says a gone device is there, and a row stays only for a device whose
#              set-up found it mounted; then one more add of each stays and is set up as usual
#   flood      20 remove/add pairs of a drive in use (each an unsafe removal), then 2,000
#              announcements of one update file: each shows as one pop-up (after closing it, the
#              screen behind shows); then 200 pairs and 2,000 announcements at once, and the power
#              button's "Shutdown" ends the unit with 4 s of the forced shutdown left (read from
#              its log), no thread but the listener having waited on a full queue
#   readonly   12 starts on a write-protected card, each with a drive present: the notice that
#              the library cannot save anything reaches the screen every time
#   damaged    a start on a write-protected card with two drives whose databases are damaged:
#              the card's notice and both drives' show on screen one after another, each once
#   power_back the same start; the power button over the first notice, then back (pressed and
#              let go): the notice shows again, and all three show one after another, each once
#   locked     the panel locked from the settings and the drive in use pulled: the lock's pop-up
#              stays on screen and no key, knob or power press does anything until back and enter
#              unlock the panel; the drive's notice shows then; the power button ends the unit
#   panel_flood bursts of fader moves through the panel before and during a power-off: no thread
#              waits on the engine's ring, and the unit ends on its own, 4 s of the forced
#              shutdown left
#   players_end 100 add/remove pairs of one player queued at once, and the power button's
#              "Shutdown" while the listener is still at the first: the unit ends with 4 s of the
#              forced shutdown left (read from its log), without the teardown watchdog, no
#              file-system tool starts once the end began, and no mount is left
#
# The run has message queues, processes, mounts, /tmp and abstract sockets of its own (unshare).
set -u
ulimit -c 0

case_name=$1
stage=$2
work=$3
suppressions=$4
unit_build=$5
tools=$6
source=$7

fail() {
    echo "FAIL ($case_name): $*" >&2
    exit 1
}

# shellcheck source=../../support/unit_harness.sh
. "$source/tests/support/unit_harness.sh"

if [ "${INSIDE_NAMESPACES:-}" != 1 ]; then
    needs_namespaces
    needs_tools Xvfb import convert mountpoint
    [ -x "$tools/dbctl" ] || fail "no dbctl in '$tools'"
    rm -rf "$work"
    mkdir -p "$work"
    exec env INSIDE_NAMESPACES=1 unshare --ipc --pid --fork --mount-proc --mount --net bash "$0" "$@"
fi

# shellcheck source=../../support/private_tmp.sh
. "$source/tests/support/private_tmp.sh"
private_tmp "$work" "$tools" "$stage" || fail "no private /tmp"
export LSAN_OPTIONS="suppressions=$suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
pids=()
trap stop_all EXIT

# The mount table names folders by their real paths.
tree=$(realpath "$work")/tree
ldb=$tree/app/local.db
unit_tree "$stage" "$unit_build"
unit_settings "32 0" "30 0"
start_x

sql() { dbctl sql "$ldb" "$1" 2> /dev/null; }
count() { grep -c -F -- "$2" "$1"; }
# at_least FILE TEXT N: true once FILE holds N lines with TEXT.
at_least() { [ "$(count "$1" "$2")" -ge "$3" ]; }
# removals_taken FILE N: true once the library has taken N removals: handled, or dropped with an
# arrival they overtook.
removals_taken() {
    [ $(($(count "$1" "DB: Device removal message received.") + $(count "$1" "went again before its arrival was taken"))) -ge "$2" ] ||
        library_quiet "$1"
}
# library_quiet FILE: true once the library has printed nothing for 20 s (a library that does
# not say what it took has taken all it will).
library_quiet() {
    local lines
    lines=$(grep -c '^DB' "$1")
    if [ "$lines" != "${quiet_lines:-}" ]; then
        quiet_lines=$lines quiet_since=$SECONDS
        return 1
    fi
    [ $((SECONDS - quiet_since)) -ge 20 ]
}
# snapshot: every entry of the unit's own tree with its type, size and checksum, but for what
# changes as it runs (its logs, framebuffers, screenshots, lock, local.db and the I/O-scheduler
# settings it tunes for each drive).
snapshot() {
    (cd "$tree" && find . \( -path ./shots -o -path ./sys -o -name 'local.db*' -o -name '*.out' -o -name '*.err' \
        -o -name '*.panel' -o -name '*.log' -o -name 'fb?' -o -name quilo.lock -o -name backlight \) -prune \
        -o -printf '%p %y %s\n' | sort
        find . \( -path ./shots -o -path ./sys -o -path ./drive -o -path ./mnt \) -prune -o -type f \
            ! -name 'local.db*' ! -name '*.out' ! -name '*.err' ! -name '*.panel' ! -name '*.log' ! -name 'fb?' \
            ! -name quilo.lock ! -name backlight -exec md5sum {} + | sort)
}

# Every device's folders on its own file system: the set-up's first writes.
expect_set_up() { # FOLDER WHAT
    [ -f "$1/Quilo4_Database/Korvel_DJ_DB.db" ] && [ -d "$1/Quilo4_Database/analysis" ] &&
        [ -d "$1/Quilo4_Playlists" ] && [ -d "$1/Quilo4_Sessions" ] ||
        fail "$2 was not set up: $(find "$1" | head -20)"
    [ "$(stat -c %s "$1/Quilo4_Database/db_reserved_space")" = 102400 ] || fail "$2 has no reserve file"
}

# The players' file-system tool mounts a file system at the mount point it is given, and the
# unmount takes one away at once, open files or not, as a pulled device's goes.
player_tools() {
    printf '#!/bin/sh\necho "ifuse $*" >> "%s/tools.log"\nexec %s -t tmpfs -o mode=0755 ifuse "$1"\n' \
        "$tree" "$(command -v mount)" > "$tree/tools/ifuse"
    printf '#!/bin/sh\necho "umount $*" >> "%s/tools.log"\nfor last; do :; done\nexec %s -l "$last"\n' \
        "$tree" "$(command -v umount)" > "$tree/tools/umount"
    chmod +x "$tree/tools/ifuse" "$tree/tools/umount"
}

# small_quarantine: for a unit whose end is timed. After a flood AddressSanitizer's quarantine of
# freed memory is full, and every free of the teardown would first recycle as much of it,
# seconds of the sanitizer's own on a loaded machine: with a small quarantine the time measured
# is the unit's.
small_quarantine() {
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=8:allocator_release_to_os_interval_ms=-1"
}

# power_off NAME: the power button and "Shutdown" on its question; the unit must end on its own
# with 0 within 60 s, without the forced shutdown or the teardown watchdog, leaving at least
# 4 s of the forced shutdown's 10 unused (the end's own line; NAME.out its log): the library's
# end is due 4 s from the shutdown's start, and what follows it takes well under a second.
power_off() {
    press click power
    press turn knob 1
    press click enter
    await_end "$1"
}

# await_end NAME: the unit, powered off, must end on its own as power_off says.
await_end() {
    local end=$((SECONDS + 60))
    while kill -0 "$unit" 2> /dev/null; do
        [ $SECONDS -lt $end ] || fail "the unit did not power off: $(tail -20 "$tree/$1.out")"
        sleep 0.2
    done
    wait "$unit"
    local rc=$?
    [ $rc = 0 ] || fail "the unit ended with $rc: $(tail -30 "$tree/$1.err")"
    grep -q "Teardown did not finish" "$tree/$1.out" && fail "the teardown watchdog ended the unit"
    grep -q "ForceShutdownCmd received" "$tree/$1.out" && fail "the forced shutdown came: $(grep '^DB: .* after the shutdown command' "$tree/$1.out" | sort | uniq -c)"
    local margin
    margin=$(sed -n 's/^BGN: The end took [0-9]* ms from the shutdown.s start, \(-\{0,1\}[0-9]*\) ms before the forced shutdown\.$/\1/p' "$tree/$1.out")
    [ -n "$margin" ] || fail "no end's time in the log"
    echo "$1: the end left $margin ms before the forced shutdown"
    [ "$margin" -ge 4000 ] || fail "the end left only $margin ms before the forced shutdown: $(grep -e '^BGN' -e '^DB: The library has ended' "$tree/$1.out")"
}

case_burst() {
    local player=0123456789abcdef0123456789abcdef01234567 drive_uuid=6b1f0c2e-3d4a-4e5f-8a9b-0c1d2e3f4a5b
    local drive=$tree/drive
    player_tools
    no_drive=1 mount_table=/proc/self/mounts start_unit burst
    wait_for 300 "the interface" test -s "$tree/backlight"
    wait_for 60 "the update pipe" test -p "$tree/update-notify"
    local before
    before=$(snapshot)

    local i
    for i in $(seq 200); do
        echo "add 1 1292 $player"
        echo "remove 1 1292 $player"
    done > "$tree/usbmux-events"
    quiet_lines=
    wait_for 600 "the library to take the player's removals" removals_taken "$tree/burst.out" 200
    # The drive: mounted, announced, and pulled as soon as the listener has taken it.
    for i in $(seq 200); do
        mount -t tmpfs -o mode=0755 /dev/sdz1 "$drive" || fail "the drive could not be mounted"
        echo "add /dev/sdz1 ID_FS_UUID=$drive_uuid ID_FS_LABEL=BURST" > "$tree/udev-events"
        wait_for 60 "the listener to take add $i" at_least "$tree/burst.out" "Hash /dev/sdz1 = " "$i"
        umount -l "$drive" || fail "the drive could not be unmounted"
        echo "remove /dev/sdz1" > "$tree/udev-events"
    done
    # Every removal has reached the library: 200 of the player, 200 of the drive.
    quiet_lines=
    wait_for 600 "the library to take every removal" removals_taken "$tree/burst.out" 400
    [ "$(count "$tree/burst.out" "UDEV: Usbmuxd: Remove dev handle")" = 200 ] || fail "the listener missed a player's removal"

    grep -q "LCD: pop-up 38: " "$tree/burst.out" && fail "a device that went was called broken"
    [ -z "$(ls -A "$tree/mnt")" ] || fail "mount points were left: $(ls "$tree/mnt" | head) $(find "$tree/mnt" | head)"
    grep -qF " $tree/" /proc/self/mounts && fail "still mounted: $(grep -F " $tree/" /proc/self/mounts | head -3)"
    [ "$(snapshot)" = "$before" ] || fail "the unit's own tree changed: $(diff <(echo "$before") <(snapshot) | head -20)"
    local uuid inserted cancelled rows
    for uuid in "$player" "$drive_uuid"; do
        [ "$(sql "SELECT count(*) FROM Devices WHERE dev_id_str = '$uuid' AND status != 0;")" = 0 ] ||
            fail "a gone device is still in the library: $(sql "SELECT * FROM Devices WHERE dev_id_str = '$uuid';")"
        rows=$(sql "SELECT count(*) FROM Devices WHERE dev_id_str = '$uuid';")
        [ "$rows" -le 1 ] || fail "$rows rows for one device"
    done
    # A row stays only for a device whose set-up began on its file system.
    inserted=$(count "$tree/burst.out" "DB: Inserting Device - ")
    cancelled=$(grep -c -e "is not mounted any more (.*): its set-up is cancelled" -e "was stopped before its set-up began" \
        "$tree/burst.out")
    if [ "$inserted" = "$cancelled" ]; then
        [ "$(sql "SELECT count(*) FROM Devices WHERE is_demo_device = 0;")" = 0 ] ||
            fail "rows of devices never set up: $(sql "SELECT * FROM Devices WHERE is_demo_device = 0;")"
    fi

    # One more of each, that stays.
    local ready
    ready=$(count "$tree/burst.out" "DB: New device loaded and ready")
    echo "add 1 1292 $player" > "$tree/usbmux-events"
    wait_for 300 "the player set up" at_least "$tree/burst.out" "DB: New device loaded and ready" "$((ready + 1))"
    mountpoint -q "$tree/mnt/ipod1" || fail "the player is not at the first mount point: $(ls "$tree/mnt")"
    expect_set_up "$tree/mnt/ipod1" "the player"
    [ "$(sql "SELECT name, status FROM Devices WHERE dev_id_str = '$player';")" = "iPhone 3G #1|5" ] ||
        fail "the player's row: $(sql "SELECT * FROM Devices WHERE dev_id_str = '$player';")"
    mount -t tmpfs -o mode=0755 /dev/sdz1 "$drive" || fail "the drive could not be mounted"
    echo "add /dev/sdz1 ID_FS_UUID=$drive_uuid ID_FS_LABEL=BURST" > "$tree/udev-events"
    wait_for 300 "the drive set up" at_least "$tree/burst.out" "DB: New device loaded and ready" "$((ready + 2))"
    expect_set_up "$drive" "the drive"
    [ "$(sql "SELECT name, status FROM Devices WHERE dev_id_str = '$drive_uuid';")" = "BURST|5" ] ||
        fail "the drive's row: $(sql "SELECT * FROM Devices WHERE dev_id_str = '$drive_uuid';")"
    quit_unit deckhost
}

# The middle of the screen, where a pop-up shows, below the list's first row (which takes the
# focus ring once a pop-up closes).
popup_area="180x56+150+118"
# popup_sum: the checksum of that area in the last screenshot.
popup_sum() { region_sum "$last" "$popup_area"; }

# close_popup: back closes the pop-up showing; the screen settles on what shows next.
close_popup() {
    press click back
    settle
}

case_flood() {
    local uuid=6b1f0c2e-3d4a-4e5f-8a9b-0c1d2e3f4a5b
    small_quarantine
    start_unit flood
    wait_for 300 "the drive in use" grep -q "DB: New device loaded and ready" "$tree/flood.out"
    # The screen behind the notices is the song list, not the start-up picture (whose wide band
    # lies lower) that a loaded machine may still show when the drive is in use.
    past_start_up() {
        local rows
        settled || return 1
        rows=$(band "$last")
        [ -z "$rows" ] || [ "${rows%% *}" -lt 130 ]
    }
    wait_for 120 "the song list" past_start_up
    local behind
    behind=$(popup_sum)
    # The drive pulled and put back 20 times, each taken by the library before the next: 20
    # unsafe removals, one notice; once it is closed, the screen behind shows.
    local i
    for i in $(seq 20); do
        echo "remove /dev/sdz1" > "$tree/udev-events"
        wait_for 120 "removal $i taken" at_least "$tree/flood.out" "DB: Device removal message received." "$i"
        echo "add /dev/sdz1 ID_FS_UUID=$uuid ID_FS_LABEL=SONGS" > "$tree/udev-events"
        wait_for 120 "the drive back in use ($i)" at_least "$tree/flood.out" "DB: New device loaded and ready" "$((i + 1))"
    done
    wait_for 120 "the notices" at_least "$tree/flood.out" "LCD: pop-up 2 merged" 19
    settle
    [ "$(popup_sum)" != "$behind" ] || fail "no pop-up shows for the removals"
    close_popup
    [ "$(popup_sum)" = "$behind" ] || fail "after the removals' notice another shows: $(grep 'LCD: pop-up' "$tree/flood.out" | tail -3)"

    # 2,000 announcements of one update file: one question.
    [ -p "$tree/update-notify" ] || fail "no update pipe"
    for i in $(seq 2000); do echo "update:/media/usb/deck_4.2.update"; done > "$tree/update-notify"
    wait_for 120 "the announcements read" at_least "$tree/flood.out" "Update file: /media/usb/deck_4.2.update" 2000
    wait_for 120 "the question" grep -qF "LCD: pop-up 47: " "$tree/flood.out"
    settle
    [ "$(popup_sum)" != "$behind" ] || fail "no pop-up shows for the update"
    close_popup
    [ "$(popup_sum)" = "$behind" ] || fail "after the update's question another shows: $(grep 'LCD: pop-up' "$tree/flood.out" | tail -3)"
    # Keys answer: the queue screen and back.
    press_and_settle click queue
    press_and_settle click browse

    # Both floods at once, 200 remove/add pairs and 2,000 announcements of another file; the
    # power button does what it always does.
    for i in $(seq 2000); do echo "update:/media/usb/deck_4.3.update"; done > "$tree/update-notify" &
    local writer=$!
    for i in $(seq 200); do
        echo "remove /dev/sdz1"
        echo "add /dev/sdz1 ID_FS_UUID=$uuid ID_FS_LABEL=SONGS"
    done > "$tree/udev-events"
    wait "$writer"
    power_off flood
    grep -qF "queue @lcd_in_q is full" "$tree/flood.err" && fail "a thread waited on the interface"
    grep -F "waiting because queue" "$tree/flood.err" | grep -ve ": thread udev$" &&
        fail "a thread that serves a key, the screen or the engine waited on a full queue"
    grep -q "queue send failed error = .*@lcd_in_q" "$tree/flood.out" && fail "messages to the screen were lost"
    return 0
}

case_readonly() {
    # The card write-protected: the application folder read-only for the runs.
    mount --bind "$tree/app" "$tree/app" && mount -o remount,bind,ro "$tree/app" || fail "no read-only card"
    local run_number
    for run_number in $(seq 12); do
        start_unit "start$run_number"
        wait_for 120 "the notice in start $run_number" grep -qF "LCD: pop-up 9: The library cannot save anything" \
            "$tree/start$run_number.out"
        settle
        local shown=$now
        close_popup
        [ "$now" != "$shown" ] || fail "start $run_number: no pop-up was on the screen"
        quit_unit "start $run_number"
        stop_board
    done
}

# popup_shows: true while the last screenshot shows a pop-up: the middle of the screen mostly in
# the pop-ups' colour, with text on it.
popup_shows() {
    [ "$(pixels "$last" "160x60+160+106" "r == $popup_r && g == $popup_g && b == $popup_b")" -gt 2000 ] &&
        [ "$(pixels "$last" "200x120+140+76" 'r > 200 && g > 200 && b > 200')" -gt 50 ]
}

# damaged_start NAME: a start on a write-protected card with two drives whose databases are no
# databases at all; returns once the card's and both drives' notices reached the interface and
# the screen settled.
# popup_colour: popup_r, popup_g and popup_b, the pop-ups' background in the theme.
popup_colour() {
    local colour
    colour=$(sed -n '/^style "lcd-popup"/,/^}/s/^ *bg\[NORMAL\] *= *"#\([0-9a-fA-F]\{6\}\)".*/\1/p' \
        "$tree/deckhost/resources/themes/GrayRed480x272/gtk-2.0/gtkrc")
    [ -n "$colour" ] || fail "no pop-up colour in the theme"
    popup_r=$((16#${colour:0:2})) popup_g=$((16#${colour:2:2})) popup_b=$((16#${colour:4:2}))
}

damaged_start() {
    popup_colour
    local second=$tree/drive2 folder
    mkdir -p "$second" "$tree/sys/block/sdy/queue/iosched"
    touch "$tree/sys/block/sdy/queue/"{scheduler,iosched/quantum,iosched/back_seek_max,iosched/back_seek_penalty} \
        "$tree/sys/block/sdy/queue/iosched/"{fifo_expire_sync,slice_sync}
    for folder in "$tree/drive" "$second"; do
        mkdir -p "$folder/Quilo4_Database"
        head -c 8192 /dev/urandom | base64 > "$folder/Quilo4_Database/Korvel_DJ_DB.db"
        drive_mounted "$folder"
    done
    printf '/dev/sdy1 %s ext4 rw,relatime 0 0\n' "$second" >> "$tree/mounts"
    # The card write-protected: the application folder read-only for the run.
    mount --bind "$tree/app" "$tree/app" && mount -o remount,bind,ro "$tree/app" || fail "no read-only card"
    start_unit "$1"
    (echo "add /dev/sdy1 ID_FS_UUID=0c9a8b7d-6e5f-4a3b-9c2d-1e0f9a8b7c6d ID_FS_LABEL=MUSIC idVendor=0781 idProduct=5567" \
        > "$tree/udev-events") &
    pids+=($!)
    # The three notices reach the interface.
    notices() {
        [ "$(grep -c -e "LCD: pop-up 9: The library cannot save anything" -e "LCD: pop-up 9: SONGS: " \
            -e "LCD: pop-up 9: MUSIC: " "$tree/$1.out")" -ge 3 ]
    }
    wait_for 300 "the card's and both drives' notices" notices "$1"
    settle
}

# expect_three_notices NAME: the screen shows the three notices one after another, each once,
# each until back closes it; then nothing more.
expect_three_notices() {
    local shown=() sum
    while popup_shows; do
        [ ${#shown[@]} -lt 5 ] || fail "pop-ups without end: $(grep 'LCD: pop-up' "$tree/$1.out")"
        sum=$(region_sum "$last" "200x120+140+76")
        for seen in "${shown[@]}"; do
            [ "$seen" != "$sum" ] || fail "one notice shown twice: $(grep 'LCD: pop-up' "$tree/$1.out")"
        done
        shown+=("$sum")
        close_popup
    done
    [ ${#shown[@]} = 3 ] || fail "${#shown[@]} pop-ups on screen, not the 3 notices: $(grep 'LCD: pop-up' "$tree/$1.out")"
    grep "LCD: pop-up 9: " "$tree/$1.out"
    grep -q "LCD: pop-up .* dropped" "$tree/$1.out" && fail "a notice was dropped: $(grep 'LCD: pop-up' "$tree/$1.out")"
}

case_damaged() {
    damaged_start damaged
    expect_three_notices damaged
    quit_unit deckhost
}

# The power key over the first notice, then back, pressed and let go: back closes the question
# alone; the notice it covered shows again, and all three show in their turn.
case_power_back() {
    damaged_start power_back
    popup_shows || fail "no notice on screen: $(grep 'LCD: pop-up' "$tree/power_back.out")"
    local notice
    notice=$(region_sum "$last" "200x120+140+76")
    press_and_settle click power
    [ "$(region_sum "$last" "200x120+140+76")" != "$notice" ] || fail "the power key's question did not show"
    close_popup
    [ "$(region_sum "$last" "200x120+140+76")" = "$notice" ] ||
        fail "back after power did not bring back the notice it covered: $(grep 'LCD: pop-up' "$tree/power_back.out")"
    expect_three_notices power_back
    quit_unit deckhost
}

# lock_left_edge: how many pixels of the pop-ups' colour lie at the left edge of a notice's
# window in the last screenshot: a notice covers it, the lock's narrower pop-up does not.
lock_left_edge() {
    pixels "$last" "20x30+148+125" "r == $popup_r && g == $popup_g && b == $popup_b"
}
# lock_shows / notice_shows: what the middle of the screen shows in the last screenshot.
lock_shows() { popup_colour_pixels_over 1000 && [ "$(lock_left_edge)" -lt 50 ]; }
notice_shows() { popup_colour_pixels_over 1000 && [ "$(lock_left_edge)" -gt 400 ]; }
popup_colour_pixels_over() {
    [ "$(pixels "$last" "160x60+160+106" "r == $popup_r && g == $popup_g && b == $popup_b")" -gt "$1" ]
}

# The panel locked from the settings (their first side button), and the drive in use pulled a
# moment later: the lock's pop-up stays on the screen, also once it gives way to its shorter
# one, and keys, the browse knob and the power key change nothing while the panel is locked.
# Back and enter together unlock it: the drive's notice shows then, and back closes it; the
# power button then ends the unit.
case_locked() {
    popup_colour
    start_unit locked
    wait_for 300 "the drive in use" grep -q "DB: New device loaded and ready" "$tree/locked.out"
    wait_for 120 "the song list" past_start_up
    press_and_settle click settings
    local settings=$now
    press_and_settle click f15
    lock_shows || fail "no lock on the screen (see $last)"
    echo "remove /dev/sdz1" > "$tree/udev-events"
    wait_for 120 "the removal" grep -q "DB: Device removal message received." "$tree/locked.out"
    # The lock's first pop-up gives way to its shorter one 5 s after the lock.
    local first=$now
    wait_for 120 "the lock's second pop-up" changed_from "$first"
    lock_shows || fail "the lock's pop-up gave way to another (see $last)"
    local locked=$now
    local what
    for what in "click back" "click browse" "click queue" "click power" "turn knob 1" "click enter"; do
        # shellcheck disable=SC2086
        press $what
    done
    sleep 2
    settle
    [ "$now" = "$locked" ] || fail "the locked screen changed (see $last)"
    grep -q "BGN: Sending Shutdown message." "$tree/locked.out" && fail "a locked panel's power key began a shutdown"
    press press back
    press press enter
    press release enter
    press release back
    previous_sum=
    wait_for 120 "the screen after the unlock" changed_from "$locked"
    notice_shows || fail "the drive's notice does not show after the unlock (see $last)"
    close_popup
    [ "$now" = "$settings" ] || fail "after the notice the settings do not show (see $last)"
    power_off locked
}

# Bursts of fader moves, far more than the engine's ring takes in a period, before and during a
# power-off, the last ones after the engine has ended: nothing that carries a key, the engine's
# commands or the end waits on the engine's ring, and the unit ends on its own with 4 s of the
# forced shutdown left.
case_panel_flood() {
    small_quarantine
    start_unit pflood
    wait_for 300 "the drive in use" grep -q "DB: New device loaded and ready" "$tree/pflood.out"
    wait_for 120 "the song list" past_start_up
    # 1,000 moves of both level faders in one write.
    local burst i
    burst=$(for i in $(seq 500); do printf 'B0 10 %02X B1 11 %02X ' $((i % 128)) $((127 - i % 128)); done)
    press hex $burst
    press click power
    press turn knob 1
    press hex $burst
    press click enter
    # More while the end runs, unheeded: the panel goes on as a DJ's hands would.
    for i in $(seq 8); do
        echo "hex $burst" >&"$panel_fd"
        sleep 0.25
    done
    await_end pflood
    grep -F "waiting because queue" "$tree/pflood.err" &&
        fail "a thread waited on a full queue: $(grep -F 'waiting because queue' "$tree/pflood.err" | sort | uniq -c)"
    return 0
}

case_players_end() {
    local player=0123456789abcdef0123456789abcdef01234567
    player_tools
    small_quarantine
    no_drive=1 mount_table=/proc/self/mounts start_unit players
    wait_for 300 "the interface" test -s "$tree/backlight"
    wait_for 60 "the update pipe" test -p "$tree/update-notify"
    local i
    for i in $(seq 100); do
        echo "add 1 1292 $player"
        echo "remove 1 1292 $player"
    done > "$tree/usbmux-events"
    wait_for 120 "the first player mounted" grep -q "^UDEV: Found .* in mount table" "$tree/players.out"
    power_off players
    grep -q "^UDEV: [0-9]* player events dropped at the end" "$tree/players.out" ||
        fail "no player event was left for the end: $(grep -c 'UDEV: ifuse' "$tree/players.out") handled"
    # At most the one in flight as the listener heard of the end.
    local late
    late=$(sed -n '/^BGN: Sending Shutdown message/,$p' "$tree/players.out" | grep -c "^UDEV: ifuse .* launched")
    [ "$late" -le 1 ] || fail "$late file-system tools started after the shutdown began"
    grep -qF " $tree/" /proc/self/mounts && fail "still mounted: $(grep -F " $tree/" /proc/self/mounts | head -3)"
    [ -z "$(ls -A "$tree/mnt")" ] || fail "mount points were left: $(ls "$tree/mnt" | head)"
    return 0
}

"case_$case_name"
echo "PASS ($case_name)"
