#!/usr/bin/env bash
# The whole unit as a DJ walks it: the built deckhost with its interface on a private X server
# (Xvfb, 480x272x24), its front panel played by panelsim through a control pipe, a drive of two
# generated songs attached through the mount table and a drive event (as scripts/run attaches
# one), the unit's own analysis program and the simulated sound card. Each case walks one journey
# and checks what the screen shows (screenshots read back pixel by pixel), what the library holds
# and what lies on the drive:
#
#   unit_journey_test.sh <case> <staged tree> <work folder> <LSan suppressions> <deckhost>
#                        <developer tools folder> <source folder>
#
#   settings_exits  browse -> settings: the browse key shows the song list again as it was left,
#                   the play-queue key shows the queue as the queue key shows it from the list
#   session_delete  a short session recorded on the drive, chosen in the sessions list and
#                   deleted: gone from the list, from the library and from the drive
#   analysed_bpm    the songs' list on screen with the tempo "N/A" in red while the analysis
#                   waits; once the analysis runs, both tempos appear in white
#   deck_bpm        an analysed song's tempo in the status bar, loaded from the song information,
#                   the list and the play queue, and while both decks play
#   song_info       the song information screen draws its texts in the theme's colour
#   export_fails    the play queue saved under a name the library cannot record: the pop-up of
#                   the failure on screen, no playlist file, and the busy icon gone
#
# Every wait is for something seen (a file, a row, a line, a picture that changes or settles),
# bounded generously for a loaded two-processor machine under AddressSanitizer; nothing relies on
# a fixed sleep. Each run has message queues, processes, /tmp and abstract sockets of its own
# (unshare), so neither the X server's display nor the queue names meet anything else.
set -u
ulimit -c 0

if [ "${1:-}" = --inner ]; then
    inner=1
    shift
else
    inner=0
fi
case_name=$1
stage=$2
work=$3
suppressions=$4
unit_build=$5
tools=$6
source=$7
tree=$work/tree

fail() {
    echo "FAIL ($case_name): $*" >&2
    exit 1
}

if [ $inner = 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIP ($case_name): needs root"
        exit 77
    fi
    unshare --ipc --pid --fork --mount-proc --mount --net true 2> /dev/null || {
        echo "SKIP ($case_name): no namespaces of its own"
        exit 77
    }
    for tool in Xvfb import convert sox md5sum; do
        command -v $tool > /dev/null || {
            echo "SKIP ($case_name): no $tool"
            exit 77
        }
    done
    rm -rf "$work"
    mkdir -p "$tree/tools" "$tree/sys/block" "$tree/mnt" "$tree/drive" "$tree/app" "$tree/shots"
    cp -r "$stage/deckhost" "$stage/trackscan" "$tree/"
    cp "$unit_build" "$tree/deckhost/bin/deckhost"
    for tool in dd killall Xfbdev modprobe uuidgen ifuse umount pkill mountpoint sync; do
        printf '#!/bin/sh\necho "$(basename "$0") $*" >> "%s/tools.log"\n' "$tree" > "$tree/tools/$tool"
    done
    # The hash the background analysis takes of each song is the system's own, once the journey
    # lets the analysis start (analysed_bpm holds it back until the list shows; 300 s at most).
    printf '#!/bin/sh\nn=0\nwhile [ ! -e "%s/analysis-go" ] && [ $n -lt 3000 ]; do sleep 0.1; n=$((n + 1)); done\nexec "%s" "$@"\n' \
        "$tree" "$(command -v md5sum)" > "$tree/tools/md5sum"
    chmod +x "$tree/tools/"*
    [ "$case_name" = analysed_bpm ] || : > "$tree/analysis-go"
    mkfifo "$tree/udev-events" "$tree/usbmux-events" "$tree/panel"
    : > "$tree/fb0"
    : > "$tree/fb1"
    for n in 1 2; do
        "$source/scripts/sample_song" "$tree/drive/song_$n.wav" 8 $((118 + 4 * n)) > /dev/null ||
            fail "sample_song"
    done
    printf '/dev/sdz1 %s ext4 rw,relatime 0 0\n' "$(printf '%s' "$tree/drive" | sed 's/ /\\040/g')" > "$tree/mounts"
    mkdir -p "$tree/sys/block/sdz/queue/iosched"
    touch "$tree/sys/block/sdz/queue/"{scheduler,iosched/quantum,iosched/back_seek_max,iosched/back_seek_penalty} \
        "$tree/sys/block/sdz/queue/iosched/"{fifo_expire_sync,slice_sync}
    # Past the first start (no language question over the screen), the demo video off (its
    # countdown takes the panel's first press).
    "$tools/dbctl" init "$tree/app" > /dev/null || fail "dbctl init"
    for setting in 32 30; do
        DECKHOST_APP_DIR="$tree/app" "$tools/dbctl" setting set $setting 0 > /dev/null || fail "dbctl setting"
    done
    unshare --ipc --pid --fork --mount-proc --mount --net bash "$0" --inner "$@"
    exit $?
fi

# Inside the namespaces: a private /tmp (a work folder under /tmp is bound back at its path).
mount --rbind /tmp /mnt || fail "mount"
mount -t tmpfs tmpfs /tmp || fail "mount"
for path in "$work" "$tools" "$stage"; do
    case $path in /tmp/?*) ;; *) continue ;; esac
    first=${path#/tmp/}
    first=${first%%/*}
    [ -e "/tmp/$first" ] && continue
    mkdir "/tmp/$first" && mount --rbind "/mnt/$first" "/tmp/$first" || fail "mount"
done

export DISPLAY=:7
export LSAN_OPTIONS="suppressions=$suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
pids=()
panel_fd=
finish() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; done
}
trap finish EXIT

# wait_for <seconds> <what> <command...>: until the command succeeds, every 0.2 s.
wait_for() {
    local limit=$1 what=$2
    shift 2
    local end=$((SECONDS + limit))
    while ! "$@"; do
        kill -0 "$unit" 2> /dev/null || fail "deckhost ended while waiting for $what: $(tail -30 "$tree/run.err")"
        [ $SECONDS -lt $end ] || fail "waited $limit s for $what"
        sleep 0.2
    done
}

Xvfb :7 -screen 0 480x272x24 -nolisten tcp > "$tree/xvfb.log" 2>&1 &
pids+=($!)
tries=200
while [ $tries -gt 0 ] && [ ! -S /tmp/.X11-unix/X7 ]; do sleep 0.05; tries=$((tries - 1)); done
[ -S /tmp/.X11-unix/X7 ] || fail "no X server: $(cat "$tree/xvfb.log")"

"$tools/panelsim" --control "$tree/panel" > "$tree/panelsim.log" 2>&1 &
pids+=($!)
tries=200
while [ $tries -gt 0 ] && ! grep -q '^panelsim: panel line ' "$tree/panelsim.log"; do sleep 0.05; tries=$((tries - 1)); done
panel_line=$(sed -n 's/^panelsim: panel line //p' "$tree/panelsim.log")
[ -n "$panel_line" ] || fail "panelsim did not start: $(cat "$tree/panelsim.log")"
exec {panel_fd}> "$tree/panel"

env DECKHOST_TOOL_DIR="$tree/tools" DECKHOST_FB0="$tree/fb0" DECKHOST_FB1="$tree/fb1" \
    DECKHOST_LOCK_FILE="$tree/quilo.lock" DECKHOST_UDEV_EVENTS="$tree/udev-events" \
    DECKHOST_USBMUX_EVENTS="$tree/usbmux-events" DECKHOST_MOUNTS="$tree/mounts" DECKHOST_SYSFS_ROOT="$tree/sys" \
    DECKHOST_PLAYER_MOUNTS="$tree/mnt/ipod" DECKHOST_UPDATE_FIFO="$tree/update-notify" \
    DECKHOST_UPDATE_LINK="$tree/requested-fwupdate" DECKHOST_BACKLIGHT="$tree/backlight" \
    DECKHOST_CAPTURE_DIR="$tree/drive" DECKHOST_PCM_PLAYBACK=sim: DECKHOST_PCM_CAPTURE=sim: \
    DECKHOST_APP_DIR="$tree/app" DECKHOST_RT_SCHED=0 DECKHOST_PANEL_TTY="$panel_line" \
    "$tree/deckhost/bin/deckhost" -v > "$tree/run.out" 2> "$tree/run.err" &
unit=$!
pids+=($unit)
# The drive's event, written once the unit reads its pipe.
(echo "add /dev/sdz1 ID_FS_UUID=6b1f0c2e-3d4a-4e5f-8a9b-0c1d2e3f4a5b ID_FS_LABEL=SONGS idVendor=0781 idProduct=5567" \
    > "$tree/udev-events") &
pids+=($!)

# press <panelsim command>: played on the panel once panelsim has taken it.
commands=0
press() {
    commands=$((commands + 1))
    echo "$*" >&$panel_fd
    local end=$((SECONDS + 30))
    until grep -qE "^panelsim: (done|failed|bad line) $commands\$" "$tree/panelsim.log"; do
        [ $SECONDS -lt $end ] || fail "panelsim did not take \"$*\": $(tail -5 "$tree/panelsim.log")"
        sleep 0.05
    done
    grep -qx "panelsim: done $commands" "$tree/panelsim.log" || fail "panelsim: \"$*\" failed"
}

# The screen's regions (x y w h): the main pane, and the side buttons beside it.
pane="422x204+29+68"
left_buttons="25x272+0+0"
right_buttons="25x272+455+0"
shots=0
# shot: a screenshot, its name in $last.
shot() {
    shots=$((shots + 1))
    last=$tree/shots/$(printf '%03d' $shots).png
    import -window root "$last" 2> /dev/null || fail "import: no screenshot"
}
# region_sum <picture> <region...>: a checksum of the regions' pixels.
region_sum() {
    local picture=$1
    shift
    local region
    for region in "$@"; do convert "$picture" -crop "$region" +repage -depth 8 rgb:- ; done | md5sum | cut -d' ' -f1
}
# The screen as the user sees it: the main pane and the side buttons (the status bar above has
# an animated icon).
screen_sum() {
    region_sum "$1" "$pane" "$left_buttons" "$right_buttons"
}
# settled: true once two screenshots in a row show the same screen; its checksum in $now.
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
# settle [seconds]: waits for the screen to stop changing; $now, $last.
settle() {
    previous_sum=
    wait_for "${1:-120}" "a settled screen" settled
}
# changed_from <sum>: true once the screen settled on something else.
changed_from() {
    settled && [ "$now" != "$1" ]
}
# shows <sum>: true once the screen shows exactly the screen of that checksum.
shows() {
    shot
    [ "$(screen_sum "$last")" = "$1" ]
}
# press_and_settle <command>: a panel press whose effect changes the screen; waits for the new one.
press_and_settle() {
    local before=$now
    press "$@"
    previous_sum=
    wait_for 120 "the screen to change after \"$*\"" changed_from "$before"
}

# pixels <picture> <region> <awk condition on r g b>: how many pixels of the region meet it.
pixels() {
    convert "$1" -crop "$2" +repage -depth 8 txt:- |
        awk -F'[(),:]+' 'NR > 1 { r = $4; g = $5; b = $6; if ('"$3"') n++ } END { print n + 0 }'
}
# Colours by their look, not their exact shade: the selected row's band, a reddish text (a tempo
# not known), a white text (a tempo known).
saturated='r - g > 80 && r - b > 80'
red_text='r > 200 && r - g > 80 && r - b > 80'
white_text='r > 200 && g > 200 && b > 200'

sql() {
    "$tools/dbctl" sql "$tree/app/local.db" "$1" 2> /dev/null
}
songs_listed() {
    [ "$(sql 'SELECT COUNT(*) FROM Songs WHERE session=0')" = 2 ]
}
songs_analysed() {
    [ "$(sql 'SELECT COUNT(*) FROM Songs WHERE session=0 AND is_analysed=1')" = 2 ]
}

# The selected row's band, the only strongly coloured area of a list: the y of its first and of
# its last line, or nothing.
band() {
    convert "$1" -crop 400x204+40+68 +repage -depth 8 txt:- |
        awk -F'[(),:]+' 'NR > 1 && $4 - $5 > 80 && $4 - $6 > 80 { n[$2]++ }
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
    set -- $rows
    [ "$1" -lt 130 ] && [ $(($2 - $1)) -lt 20 ] && [ "$(pixels "$last" "400x$(($2 - $1 + 1))+40+$1" "$saturated")" -gt 2000 ]
}

# The browse screen of the drive's two songs: the library has them and the list shows them.
wait_for 300 "the interface" test -s "$tree/backlight"
wait_for 300 "the drive's songs in the library" songs_listed
list_shown() {
    settled && selected_row
}
wait_for 120 "the browse list" list_shown

case_settings_exits() {
    wait_for 300 "the songs' analysis" songs_analysed
    settle
    local browse=$now
    # The queue as its key shows it from the song list.
    press_and_settle click queue
    local queue=$now
    cp "$last" "$tree/before.png"
    press click browse
    wait_for 120 "the song list again" shows "$browse"
    press_and_settle click settings
    local settings=$now
    press click browse
    wait_for 120 "the song list after the browse key in settings" shows "$browse"
    press click settings
    wait_for 120 "the settings screen again" shows "$settings"
    press click queue
    wait_for 120 "the play queue after its key in settings" shows "$queue"
}

case_session_delete() {
    settle
    press_and_settle click record                 # the drives to record to
    press click enter                             # the only one
    local sessions=$tree/drive/Quilo4_Sessions
    recording() {
        local file
        file=$(ls "$sessions"/*.wav 2> /dev/null | head -n1)
        [ -n "$file" ] && [ "$(stat -c %s "$file")" -gt 200000 ]
    }
    wait_for 120 "a session of a second on the drive" recording
    local file
    file=$(ls "$sessions"/*.wav | head -n1)
    press click record                            # stop
    stored() {
        [ "$(sql 'SELECT COUNT(*) FROM Songs WHERE session=1')" = 1 ]
    }
    wait_for 120 "the session in the library" stored
    settle
    # The sort choice, down to its last row (Sessions): one knob detent a move.
    press_and_settle click f15
    local turn
    for turn in 1 2 3 4 5 6 7; do press_and_settle turn knob 1; done
    press_and_settle click enter
    selected_row || fail "the sessions list shows no row (see $last)"
    # Delete (side button 6), then Confirm: the question starts on Cancel.
    press_and_settle click hot1_b
    press_and_settle turn knob -1
    press click enter
    gone() {
        [ ! -e "$file" ] && [ "$(sql 'SELECT COUNT(*) FROM Songs WHERE session=1')" = 0 ]
    }
    wait_for 120 "the session gone from the drive and the library" gone
    list_empty() {
        settled && ! selected_row
    }
    wait_for 120 "the session gone from the list" list_empty
    [ -e "$tree/drive/song_1.wav" ] && [ -e "$tree/drive/song_2.wav" ] || fail "the songs went too"
}

case_analysed_bpm() {
    # The list with both songs, their tempos not known: "N/A" in red. The second row, not
    # selected, is read: a selected row draws its texts in the selection's colours.
    not_known() {
        settled && [ "$(pixels "$last" "50x40+346+97" "$red_text")" -gt 10 ]
    }
    wait_for 120 "the songs' list with N/A" not_known
    local rows
    rows=$(band "$last")
    [ -n "$rows" ] || fail "no selected row in the list (see $last)"
    set -- $rows
    # Below the band, past the focus line under it.
    local bpm="50x$(($2 - $1))+346+$(($2 + 2))"
    [ "$(pixels "$last" "$bpm" "$red_text")" -gt 5 ] || fail "no N/A in red on the second row (see $last)"
    [ "$(pixels "$last" "$bpm" "$white_text")" -lt 5 ] || fail "a tempo before the analysis (see $last)"
    : > "$tree/analysis-go"
    wait_for 300 "the songs' analysis" songs_analysed
    known() {
        shot
        [ "$(pixels "$last" "$bpm" "$white_text")" -gt 10 ] && [ "$(pixels "$last" "$bpm" "$red_text")" -lt 5 ]
    }
    wait_for 120 "the tempo in the list" known
}

case_deck_bpm() {
    wait_for 300 "the songs' analysis" songs_analysed
    settle
    # The status bar's tempo of a deck (x of its value): the song's, in white, never a red
    # "N/A".
    tempo_shown() {
        shot
        [ "$(pixels "$last" "60x16+$1+50" "$white_text")" -gt 10 ] && [ "$(pixels "$last" "60x16+$1+50" "$red_text")" -lt 5 ]
    }
    local deck_a=92 deck_b=332 loads
    # From the song information screen, from the list, and from the play queue.
    press_and_settle click enter
    press click hot3_a
    wait_for 120 "the tempo of deck A loaded from the song information" tempo_shown $deck_a
    # The browse key leads back to the song information, its back key to the list.
    press click browse
    settle
    press click back
    settle
    press click hot3_b
    wait_for 120 "the tempo of deck B loaded from the list" tempo_shown $deck_b
    press click browse
    settle
    press click hot2_b                            # ToPlaylst
    queued() {
        [ "$(sql 'SELECT COUNT(*) FROM RBox')" -ge 1 ]
    }
    wait_for 120 "the song in the play queue" queued
    press_and_settle click queue
    loads=$(grep -c "Deck A Loaded" "$tree/run.out")
    press click hot3_a
    reloaded() {
        [ "$(grep -c "Deck A Loaded" "$tree/run.out")" -gt "$loads" ] && tempo_shown $deck_a
    }
    wait_for 120 "the tempo of deck A loaded from the play queue" reloaded
    # Playing keeps them.
    press click play_a
    press click play_b
    wait_for 120 "deck A's tempo while playing" tempo_shown $deck_a
    tempo_shown $deck_b || fail "no tempo on deck B while playing (see $last)"
}

case_song_info() {
    wait_for 300 "the songs' analysis" songs_analysed
    settle
    press_and_settle click enter
    # The title, artist and album lines, above the cover: text in the theme's colour.
    local theme
    theme=$(sed -n 's/^ *fg\[NORMAL\] *= *"#\([0-9a-fA-F]\{6\}\)".*/\1/p' \
        "$tree/deckhost/resources/themes/GrayRed480x272/gtk-2.0/gtkrc" | head -n1)
    [ -n "$theme" ] || fail "no text colour in the theme"
    local r=$((16#${theme:0:2})) g=$((16#${theme:2:2})) b=$((16#${theme:4:2}))
    local near="(r - $r) ^ 2 < 600 && (g - $g) ^ 2 < 600 && (b - $b) ^ 2 < 600"
    [ "$(pixels "$last" "420x45+30+68" "$near")" -gt 50 ] ||
        fail "no text in the theme's colour #$theme on the song information screen (see $last)"
}

case_export_fails() {
    wait_for 300 "the songs' analysis" songs_analysed
    settle
    # The library will refuse the playlist: a row of the local database holds the id that the
    # drive's first playlist takes.
    sql "INSERT INTO Playlists (id, file_path, title) SELECT (id << 22) | 1, '/x.m3u', 'x' FROM Devices;" ||
        fail "no row put in the way"
    press click hot2_b                            # ToPlaylst: the selected song joins the queue
    queued() {
        [ "$(sql 'SELECT COUNT(*) FROM RBox')" -ge 1 ]
    }
    wait_for 120 "the song in the play queue" queued
    press_and_settle click queue
    press_and_settle click hot2_a                 # Save: the drives
    press_and_settle click hot3_b                 # Select: the name's character wheel
    local wheel=$now
    press click hot3_b                            # Save, under the wheel's "A"
    # The library's answer: a pop-up of the pop-ups' colour with its text, over the middle of the
    # screen.
    local popup
    popup=$(sed -n '/^style "lcd-popup"/,/^}/s/^ *bg\[NORMAL\] *= *"#\([0-9a-fA-F]\{6\}\)".*/\1/p' \
        "$tree/deckhost/resources/themes/GrayRed480x272/gtk-2.0/gtkrc")
    [ -n "$popup" ] || fail "no pop-up colour in the theme"
    local r=$((16#${popup:0:2})) g=$((16#${popup:2:2})) b=$((16#${popup:4:2}))
    answered() {
        changed_from "$wheel" &&
            [ "$(pixels "$last" "200x120+140+76" "r == $r && g == $g && b == $b")" -gt 15000 ] &&
            [ "$(pixels "$last" "200x120+140+76" "$white_text")" -gt 100 ]
    }
    wait_for 120 "the pop-up of the failed export" answered
    [ ! -e "$tree/drive/Quilo4_Playlists/A.m3u" ] || fail "a playlist file was left"
    # The pop-up closed, the status bar's icon is no longer the busy one (a white disc).
    press_and_settle click back
    [ "$(pixels "$last" "28x28+240+45" "$white_text")" -lt 5 ] || fail "the busy icon is still shown (see $last)"
}

"case_$case_name"
press quit
kill -QUIT $unit 2> /dev/null
wait $unit
rc=$?
[ $rc = 0 ] || fail "deckhost ended with $rc: $(tail -30 "$tree/run.err")"
# Passed: the program copies and the screenshots go (a failure keeps them for a look).
rm -rf "$tree/deckhost" "$tree/trackscan" "$tree/shots"
exit 0
