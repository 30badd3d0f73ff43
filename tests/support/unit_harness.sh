# Sourced by the whole-unit tests (bash): the built deckhost on a private X server, panelsim as
# its front panel, a drive (a tmpfs of its own, in the mount table) attached by a drive event. It
# gives the skips of a run that cannot have namespaces or tools, the unit's tree, the X server, panelsim
# and deckhost started, panel presses, waits for what is seen, the screen read back and a song's
# triggers blob read as numbers.
# The sourcing script sets tree (the unit's folder) and tools (the developer tools' folder) and
# defines fail MESSAGE (ends the run non-zero); case_name, where set, names the case in its SKIP
# lines. Every process started here joins pids: `trap stop_all EXIT` ends them with the run.
#
#   needs_namespaces; needs_tools Xvfb sox
#   unit_tree "$stage" "$build"; unit_settings "32 0" "30 0"
#   (inside the namespaces) start_x; start_unit run; wait_for 300 "the interface" test -s ...
#   press click browse; settle; press_and_settle click queue; quit_unit deckhost
# shellcheck shell=bash disable=SC2154

# needs_namespaces: exits 77 (a skip) unless the run is root and may have namespaces of its own.
needs_namespaces() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIP${case_name:+ ($case_name)}: needs root"
        exit 77
    fi
    unshare --ipc --pid --fork --mount-proc --mount --net true 2> /dev/null || {
        echo "SKIP${case_name:+ ($case_name)}: no namespaces of its own"
        exit 77
    }
}

# needs_tools TOOL...: exits 77 (a skip) unless every tool is on the PATH.
needs_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" > /dev/null || {
            echo "SKIP${case_name:+ ($case_name)}: no $tool"
            exit 77
        }
    done
}

# dbctl ARGUMENT...: the library's tool, as the journeys' set-up, checks and waits call it: without
# the sanitizers' leak check at its exit, which dbctl's own tests keep. The waits call it every few
# tenths of a second, and the check is a third of a sanitized call's processor time.
dbctl() {
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "$tools/dbctl" "$@"
}

# unit_tree STAGE [BUILD]: in $tree the staged deckhost and trackscan (BUILD as the deckhost),
# stand-in tools that only log to tools.log (md5sum is the script's to give), the event pipes,
# file framebuffers, the drive's folder with its mount table line and block device attributes,
# the library's folder and one for screenshots.
unit_tree() {
    mkdir -p "$tree/tools" "$tree/sys/block/sdz/queue/iosched" "$tree/mnt" "$tree/drive" "$tree/app" \
        "$tree/shots" || fail "no tree in $tree"
    cp -r "$1/deckhost" "$1/trackscan" "$tree/" || fail "no staged tree in $1"
    if [ -n "${2:-}" ]; then
        cp "$2" "$tree/deckhost/bin/deckhost" || fail "no deckhost $2"
    fi
    local tool
    for tool in dd killall Xfbdev modprobe uuidgen ifuse umount pkill mountpoint sync; do
        # shellcheck disable=SC2016
        printf '#!/bin/sh\necho "$(basename "$0") $*" >> "%s/tools.log"\n' "$tree" > "$tree/tools/$tool"
        chmod +x "$tree/tools/$tool"
    done
    mkfifo "$tree/udev-events" "$tree/usbmux-events" || fail "no event pipes"
    : > "$tree/fb0"
    : > "$tree/fb1"
    printf '/dev/sdz1 %s ext4 rw,relatime 0 0\n' "$(printf '%s' "$tree/drive" | sed 's/ /\\040/g')" > "$tree/mounts"
    touch "$tree/sys/block/sdz/queue/"{scheduler,iosched/quantum,iosched/back_seek_max,iosched/back_seek_penalty} \
        "$tree/sys/block/sdz/queue/iosched/"{fifo_expire_sync,slice_sync}
}

# unit_settings "ID VALUE"...: a library in $tree/app past its first start, holding these settings.
unit_settings() {
    dbctl init "$tree/app" > /dev/null || fail "dbctl init"
    local setting
    for setting in "$@"; do
        # shellcheck disable=SC2086
        DECKHOST_APP_DIR="$tree/app" dbctl setting set $setting > /dev/null || fail "dbctl setting $setting"
    done
}

# start_x: a private X server on DISPLAY :7 (480x272x24), up once its socket shows; 10 s at most.
start_x() {
    export DISPLAY=:7
    Xvfb :7 -screen 0 480x272x24 -nolisten tcp > "$tree/xvfb.log" 2>&1 &
    pids+=($!)
    local tries=200
    while [ $tries -gt 0 ] && [ ! -S /tmp/.X11-unix/X7 ]; do sleep 0.05; tries=$((tries - 1)); done
    [ -S /tmp/.X11-unix/X7 ] || fail "no X server: $(cat "$tree/xvfb.log")"
}

# stop_all: ends every process started here that is still running.
stop_all() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; done
}

# start_panel NAME OPTION...: panelsim with the options, its output in $tree/NAME.panel; sets
# board (its pid) and panel_line once it names the line it plays the panel on (10 s at most).
start_panel() {
    local name=$1
    shift
    # Emptied first: the line of an earlier panelsim of the same name names a line gone with it.
    : > "$tree/$name.panel"
    "$tools/panelsim" "$@" > "$tree/$name.panel" 2>&1 &
    board=$!
    pids+=("$board")
    local tries=200
    while [ $tries -gt 0 ] && ! grep -q '^panelsim: panel line ' "$tree/$name.panel"; do
        sleep 0.05
        tries=$((tries - 1))
    done
    panel_line=$(sed -n 's/^panelsim: panel line //p' "$tree/$name.panel")
    [ -n "$panel_line" ] || fail "panelsim did not start: $(cat "$tree/$name.panel")"
}

# drive_mounted [FOLDER]: the drive's folder ($tree/drive) becomes a file system of its own, as a
# drive the unit sets up must be: a tmpfs, mounted in the run's own mount namespace, holding what
# the folder held. A folder that is a mount point already stays as it is.
drive_mounted() {
    local drive=${1:-$tree/drive} fs
    mountpoint -q "$drive" && return 0
    fs=$(mktemp -d) || fail "no folder for the drive's file system"
    mount -t tmpfs -o mode=0755 drive "$fs" || fail "no file system for the drive (a mount namespace of its own?)"
    cp -a "$drive/." "$fs/" || fail "the drive's files could not be copied onto its file system"
    mount --move "$fs" "$drive" || fail "the drive's file system could not be put in place"
    rmdir "$fs"
}

# start_deckhost NAME: deckhost on panel_line, every device of it in $tree (its application
# folder app_dir when set, else $tree/app) and the sound card the simulated one (playback_device, when set, names its playback device with its options, such as
# WAV taps of the outputs), its output in $tree/NAME.out and NAME.err; sets unit (its pid). The
# drive is mounted (drive_mounted) and its event follows once deckhost reads its pipe; with
# no_drive set, neither; with drive_after set (a text), only once deckhost's log holds that
# text. mount_table, when set, names the mount table in place of $tree/mounts.
start_deckhost() {
    [ -n "${no_drive:-}" ] || drive_mounted
    # Emptied before the start: the background start empties them only once it is scheduled, and
    # a wait would meet the lines of an earlier run of the same name first.
    : > "$tree/$1.out"
    : > "$tree/$1.err"
    env DECKHOST_TOOL_DIR="$tree/tools" DECKHOST_FB0="$tree/fb0" DECKHOST_FB1="$tree/fb1" \
        DECKHOST_LOCK_FILE="$tree/quilo.lock" DECKHOST_UDEV_EVENTS="$tree/udev-events" \
        DECKHOST_USBMUX_EVENTS="$tree/usbmux-events" DECKHOST_MOUNTS="${mount_table:-$tree/mounts}" \
        DECKHOST_SYSFS_ROOT="$tree/sys" DECKHOST_PLAYER_MOUNTS="$tree/mnt/ipod" \
        DECKHOST_UPDATE_FIFO="$tree/update-notify" DECKHOST_UPDATE_LINK="$tree/requested-fwupdate" \
        DECKHOST_BACKLIGHT="$tree/backlight" DECKHOST_CAPTURE_DIR="$tree/drive" DECKHOST_PCM_PLAYBACK="${playback_device:-sim:}" \
        DECKHOST_PCM_CAPTURE=sim: DECKHOST_APP_DIR="${app_dir:-$tree/app}" DECKHOST_RT_SCHED=0 DECKHOST_PANEL_TTY="$panel_line" \
        "$tree/deckhost/bin/deckhost" -v > "$tree/$1.out" 2> "$tree/$1.err" &
    unit=$!
    pids+=("$unit")
    [ -n "${no_drive:-}" ] && return 0
    (
        if [ -n "${drive_after:-}" ]; then
            until grep -qF -- "$drive_after" "$tree/$1.out" 2> /dev/null; do sleep 0.1; done
        fi
        echo "add /dev/sdz1 ID_FS_UUID=6b1f0c2e-3d4a-4e5f-8a9b-0c1d2e3f4a5b ID_FS_LABEL=SONGS idVendor=0781 idProduct=5567" \
            > "$tree/udev-events"
    ) &
    pids+=($!)
}

# start_unit NAME: panelsim on the control pipe $tree/panel, deckhost on its panel line; sets run
# (NAME, which names the logs: NAME.panel, NAME.out, NAME.err), unit, board and panel_fd.
start_unit() {
    run=$1
    rm -f "$tree/panel"
    mkfifo "$tree/panel" || fail "no panel pipe"
    start_panel "$run" --control "$tree/panel"
    exec {panel_fd}> "$tree/panel"
    commands=0
    # A screen the last unit left is no sign that this one's screen has settled: its first
    # look takes two screenshots of its own.
    previous_sum=
    start_deckhost "$run"
}

# stop_board: the run's panelsim goes with its pipe.
stop_board() {
    exec {panel_fd}>&-
    kill "$board" 2> /dev/null
    wait "$board" 2> /dev/null
}

# quit_unit WHAT: the panel's quit, then SIGQUIT; fails unless deckhost ends with 0.
quit_unit() {
    press quit
    kill -QUIT "$unit" 2> /dev/null
    wait "$unit"
    local rc=$?
    [ $rc = 0 ] || fail "$1 ended with $rc: $(tail -30 "$tree/$run.err")"
}

# needs_access_times FOLDER: exits 77 (a skip) when reads in FOLDER do not move access times
# (a "noatime" mount), where an unchanged access time proves nothing.
needs_access_times() {
    touch "$1/probe" && touch -a -d '2 days ago' "$1/probe" && cat "$1/probe" > /dev/null
    if [ "$(stat -c %X "$1/probe")" -lt $(($(date +%s) - 86400)) ]; then
        echo "SKIP${case_name:+ ($case_name)}: reads do not move access times on $(findmnt -n -o TARGET -T "$1") (noatime)"
        exit 77
    fi
    rm -f "$1/probe"
}

# Files off the drive, in $outside (set by the sourcing script), that nothing may read or write.
# watch_outside: every file there two days unread (one fixed time) and a snapshot taken of every
# entry (type, size, modification time), of every file's access time, then of their checksums
# (whose reads move the access times: they are aged again after it). expect_outside_untouched:
# fails naming what changed since, and ages the files again.
age_outside() {
    find "$outside" -type f -exec touch -a -d "@$outside_aged" {} +
}
outside_snapshot() {
    (cd "$outside" && find . -printf '%p %y %s %T@\n' | sort && find . -type f -printf '%p %A@\n' | sort &&
        find . -type f -exec md5sum {} + | sort)
}
watch_outside() {
    outside_aged=$(($(date +%s) - 2 * 86400))
    age_outside
    outside_before=$(outside_snapshot)
    age_outside
}
expect_outside_untouched() {
    local after
    after=$(outside_snapshot)
    [ "$after" = "$outside_before" ] || fail "something off the drive was read or written:
$(diff <(echo "$outside_before") <(echo "$after"))"
    age_outside
}

# wait_for <seconds> <what> <command...>: until the command succeeds, while deckhost runs. The
# pause between tries is 0.2 s, or as long as the last try took, up to 0.5 s: a try is often a
# screenshot or a sanitized dbctl, a tenth of a second of processor time or more, and tried
# back to back on a busy machine the waits would take the processors from the unit they wait on.
wait_for() {
    local limit=$1 what=$2
    shift 2
    local end=$((SECONDS + limit)) began took
    while :; do
        began=${EPOCHREALTIME/./}
        "$@" && return 0
        took=$((${EPOCHREALTIME/./} - began))
        kill -0 "$unit" 2> /dev/null || fail "deckhost ended while waiting for $what: $(tail -30 "$tree/$run.err")"
        [ $SECONDS -lt $end ] || fail "waited $limit s for $what; the unit's last lines: $(tail -40 "$tree/$run.out" 2> /dev/null)"
        took=$((took < 200000 ? 200000 : took > 500000 ? 500000 : took))
        sleep "0.$(printf '%06d' "$took")"
    done
}

# press <panelsim command>: played on the panel once panelsim has taken it.
press() {
    commands=$((commands + 1))
    echo "$*" >&"$panel_fd"
    local end=$((SECONDS + 30))
    until grep -qE "^panelsim: (done|failed|bad line) $commands\$" "$tree/$run.panel"; do
        [ $SECONDS -lt $end ] || fail "panelsim did not take \"$*\": $(tail -5 "$tree/$run.panel")"
        sleep 0.05
    done
    grep -qx "panelsim: done $commands" "$tree/$run.panel" || fail "panelsim: \"$*\" failed"
}

# The screen's regions (x y w h): the main pane, and the side buttons beside it.
pane="422x204+29+68"
left_buttons="25x272+0+0"
right_buttons="25x272+455+0"
shots=0
# next_shot: the name of the next screenshot in $tree/shots, in $last.
next_shot() {
    shots=$((shots + 1))
    last=$tree/shots/$(printf '%03d' $shots).png
}
# shot: a screenshot into $tree/shots, its name in $last.
shot() {
    next_shot
    import -window root "$last" 2> /dev/null || fail "import: no screenshot"
}
# crop_sum <source> <picture to write, or nothing> <region...>: a checksum of the regions'
# pixels, one after another, in one ImageMagick run: the source (a picture, or x:root for the
# screen) is read once for all of them. The waits take a screenshot every few tenths of a
# second, and on a busy machine each run is processor time the unit under test goes without.
crop_sum() {
    local source=$1 write=$2
    shift 2
    local region crops=()
    for region in "$@"; do crops+=("(" -clone 0 -crop "$region" +repage ")"); done
    convert "$source" ${write:+-write "$write"} "${crops[@]}" -delete 0 -depth 8 rgb:- 2> /dev/null |
        md5sum | cut -d' ' -f1
}
# region_sum <picture> <region...>: a checksum of the picture's regions' pixels.
region_sum() {
    local picture=$1
    shift
    crop_sum "$picture" "" "$@"
}
# The screen as the user sees it: the main pane and the side buttons (the status bar above has an
# animated icon).
screen_regions=("$pane" "$left_buttons" "$right_buttons")
# shot_sum: a screenshot ($last) and the checksum of the screen it shows ($sum), taken, written
# and cropped in one ImageMagick run.
shot_sum() {
    next_shot
    sum=$(crop_sum x:root "$last" "${screen_regions[@]}")
    [ -s "$last" ] || fail "convert: no screenshot"
}
# settled: true once two screenshots in a row show the same screen; its checksum in $now.
settled() {
    local sum
    shot_sum
    if [ "$sum" = "${previous_sum:-}" ]; then
        now=$sum
        return 0
    fi
    previous_sum=$sum
    return 1
}
# settle [seconds]: waits for the screen to stop changing; $now, $last.
settle() {
    previous_sum=
    wait_for "${1:-120}" "a settled screen" settled
}
# past_start_up: true once the screen has settled on something other than the start-up picture
# (its red band across the middle). Keys pressed while it shows are not the interface's yet, and
# on a busy machine it can outlast the backlight's coming on by seconds.
past_start_up() {
    settled && [ "$(pixels "$last" 422x30+29+155 'r > 120 && g < 60 && b < 60')" -lt 1000 ]
}
# changed_from <sum>: true once the screen settled on something else.
changed_from() {
    settled && [ "$now" != "$1" ]
}
# shows <sum>: true once the screen shows exactly the screen of that checksum.
shows() {
    local sum
    shot_sum
    [ "$sum" = "$1" ]
}
# press_and_settle <command>: a panel press whose effect changes the screen; waits for the new one.
press_and_settle() {
    local before=$now
    press "$@"
    previous_sum=
    wait_for 120 "the screen to change after \"$*\"" changed_from "$before"
}

# rgb <picture> <region>: the region's pixels, an "r g b" line each, row after row. Raw bytes
# read by od: ImageMagick's own listing of pixels names each one's colour, a second of processor
# time for the list's area.
rgb() {
    convert "$1" -crop "$2" +repage -depth 8 rgb:- | od -An -v -tu1 -w3
}
# pixels <picture> <region> <awk condition on r g b>: how many pixels of the region meet it.
pixels() {
    rgb "$1" "$2" | awk '{ r = $1; g = $2; b = $3; if ('"$3"') n++ } END { print n + 0 }'
}
# list_red_rows <picture>: the lines of the list's area (400x204+40+68) that hold strongly red
# pixels, top to bottom: "y count", y from the area's top.
list_red_rows() {
    rgb "$1" 400x204+40+68 |
        awk '$1 - $2 > 80 && $1 - $3 > 80 { n[int((NR - 1) / 400)]++ }
             END { for (y = 0; y < 204; y++) if (y in n) print y, n[y] }'
}
# band <picture>: the selected row's band, the only strongly coloured area of a list: the y of
# its first and of its last line, or nothing.
band() {
    list_red_rows "$1" |
        awk '{ n[$1] = $2 }
             END { for (y = 0; y < 204; y++) {
                       on = n[y] > 150
                       if (on && top == "") top = y
                       if (!on && top != "") { print top + 68, y + 67; exit }
                   } }'
}
# selected_row: true while the last screenshot shows a list with a selected row: a band as wide
# as the list, one row high, under the list's header (the start-up picture has a wider band
# lower down).
selected_row() {
    local rows
    rows=$(band "$last")
    [ -n "$rows" ] || return 1
    # shellcheck disable=SC2086
    set -- $rows
    [ "$1" -lt 130 ] && [ $(($2 - $1)) -lt 20 ] &&
        [ "$(pixels "$last" "400x$(($2 - $1 + 1))+40+$1" 'r - g > 80 && r - b > 80')" -gt 2000 ]
}

# trigger_words <hex> <count>: the first words of a song's triggers blob (its hex), little-endian,
# where 0 and 4294967295 (not set) trade places; "unreadable: '<hex>'" for a shorter blob.
trigger_words() {
    local hex=$1 count=$2 words=() i w value
    if [ ${#hex} -lt $((count * 8)) ]; then
        echo "unreadable: '$hex'"
        return
    fi
    for ((i = 0; i < count; i++)); do
        w=${hex:$((i * 8)):8}
        value=$((16#${w:6:2}${w:4:2}${w:2:2}${w:0:2}))
        if [ "$value" -eq 0 ]; then value=4294967295; elif [ "$value" -eq 4294967295 ]; then value=0; fi
        words+=("$value")
    done
    echo "${words[*]}"
}
