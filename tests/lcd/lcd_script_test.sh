#!/usr/bin/env bash
# lcd_script on a private X server: a script of keys, knob turns and messages checked by its
# expectations (and one that must fail), and the pop-up gallery's pictures.
#
#   lcd_script_test.sh <case> <lcd_script> <work folder>
#
#   script    keys, knob and pop-ups traced as expected; a picture of the screen
#   status    a loaded deck's status bar; F10 changes nothing on the browse screen
#   fails     an expectation that is not met ends the script with status 1
#   gallery   popup_00.png .. popup_52.png, each of its pop-up's size, in a folder it makes
#   settings  the settings screen: an option stored, the clock set through the tool folder's
#             date and hwclock, a brightness step; the first-run clock under faketime
#   home      the home screen a load brings up: its buttons, automatic mixing, a picture
set -u

case_name=$1
tool=$2
work=$3

fail() {
    echo "FAIL ($case_name): $*" >&2
    exit 1
}

xvfb_run="$(cd "$(dirname "$0")/../support" && pwd)/xvfb_run.sh"
command -v Xvfb > /dev/null || {
    echo "SKIP ($case_name): no Xvfb"
    exit 77
}

rm -rf "$work"
mkdir -p "$work"
run() {
    "$xvfb_run" "$tool" "$@"
}

# Width and height of a PNG, from its header.
png_size() {
    local bytes
    bytes=$(od -An -tu1 -j16 -N8 "$1" | tr -s ' ')
    set -- $bytes
    echo "$(($1 * 16777216 + $2 * 65536 + $3 * 256 + $4))x$(($5 * 16777216 + $6 * 65536 + $7 * 256 + $8))"
}

case $case_name in
script)
    cat > "$work/script" << SCRIPT
# The home key lights its panel button.
key F5
expect mLEDChange 7 1 7
# A question closed with Escape answers "No" (row 1) for its drive.
msg mDisplayPopupCmd 14 data_id=3
key Escape
expect mPopupResponse 14 3 1
# The knob moves the option list one row a turn, whatever its detents; the push chooses.
msg mDisplayPopupCmd 3 data_id=0
knob +2
knob +1
key 0
expect mPopupResponse 3 0 2
# The gain dial sends each change; the tempo dial only its choice.
msg mDisplayPopupCmd 49
key Down 3
expect mGainAbsReq 0 6
key Right
expect mPopupResponse 49 0 0
deck B bpm=128
msg mDisplayPopupCmd 29
key Down 50
key KP_Enter
expect mBPMChange 1 128 3
# The update pop-up names the update by its first two pieces.
msg mDisplayPopupCmd 47 text=Quilo4_3.1.5.update
wait 200
shot $work/update.png
key Escape
expect mPopupResponse 47 0 1
labels
SCRIPT
    run "$work/script" > "$work/out" 2>&1
    status=$?
    [ "$status" -eq 0 ] || {
        cat "$work/out"
        fail "lcd_script ended with $status"
    }
    grep -q '^mPopupResponse 14 {param=null data_id=3 hl_row=1 data1=0 data2=0}$' "$work/out" ||
        fail "no answer to the closed question"
    grep -q '^labels: 1=' "$work/out" || fail "no labels line"
    [ "$(png_size "$work/update.png")" = "480x272" ] || fail "screen picture is $(png_size "$work/update.png")"
    ;;
home)
    cat > "$work/script" << SCRIPT
deck A pos=60000 len=200000 beat=5.5
msg mLoadConfirm 0 track=5
wait 300
labels
key F16
expect mPlayModeChange 1
status
shot $work/home.png
SCRIPT
    run "$work/script" > "$work/out" 2>&1
    status=$?
    [ "$status" -eq 0 ] || {
        cat "$work/out"
        fail "lcd_script ended with $status"
    }
    # Song 5 is not analysed and deck B is empty: neither "Edit BPM" shows.
    grep -qxF 'labels: 1=HotCues 2=AutoDJ 3=  4=Next A 5=Keylock 6=Snap 7=  8=Next B' "$work/out" ||
        fail "home labels: $(grep '^labels:' "$work/out")"
    grep -qxF 'icon: autodj=/gtk-2.0/Auto_DJ_Icon.png' "$work/out" || fail "automatic mixing not shown"
    [ "$(png_size "$work/home.png")" = "480x272" ] || fail "screen picture is $(png_size "$work/home.png")"
    ;;
fails)
    printf 'key F5\nexpect mLEDChange 7 1 8\n' > "$work/script"
    run "$work/script" > "$work/out" 2>&1
    status=$?
    [ "$status" -eq 1 ] || fail "status $status, not 1"
    grep -q 'lcd_script: line 2: expected message not traced' "$work/out" || fail "no failure line"
    printf 'knob forward\n' > "$work/bad"
    run "$work/bad" > "$work/out" 2>&1
    [ $? -eq 1 ] || fail "a bad line does not fail"
    ;;
status)
    # A loaded deck's status bar; then F10 on the browse screen, which must change nothing.
    cat > "$work/script" << SCRIPT
deck A pos=60000 len=200000 speed=1.02 bpm=128 type=3
msg mLoadConfirm 0 track=5
status
key F6
wait 150
status
labels
rows
key F10
wait 150
status
labels
rows
SCRIPT
    run "$work/script" > "$work/out" 2>&1
    status=$?
    [ "$status" -eq 0 ] || {
        cat "$work/out"
        fail "lcd_script ended with $status"
    }
    for line in 'status: A bpm=130.56 white' 'status: A tempo=2.00% white' 'status: A time=02:20 white' \
        'status: A title=Song 5 white' 'status: B title=empty plain' 'icon: play_A=/gtk-2.0/Pause_Icon_Green.png'; do
        grep -qxF "$line" "$work/out" || fail "no line \"$line\""
    done
    screen() {
        grep -E '^(status|icon|labels|rows|row [0-9]+|line|shown|focus):' "$work/out" | sed -n "$1"
    }
    lines=$(grep -cE '^(status|icon|labels|rows|row [0-9]+|line|shown|focus):' "$work/out")
    per=$(((lines - 20) / 2))
    [ "$per" -gt 20 ] || fail "only $lines lines of screen"
    [ "$(screen "21,$((20 + per))p")" = "$(screen "$((21 + per)),\$p")" ] || {
        diff <(screen "21,$((20 + per))p") <(screen "$((21 + per)),\$p")
        fail "F10 changed the screen"
    }
    ;;
settings)
    # Stand-ins for the tools that log their arguments, each quoted.
    mkdir -p "$work/tools"
    for standin in date hwclock dd; do
        cat > "$work/tools/$standin" << 'TOOL'
#!/bin/sh
line=$(basename "$0")
for a in "$@"; do line="$line \"$a\""; done
echo "$line" >> "$(dirname "$0")/../tools.log"
# The picture copies are real.
[ "$(basename "$0")" = dd ] && exec dd "$@" 2> /dev/null
exit 0
TOOL
        chmod +x "$work/tools/$standin"
    done
    printf '200\n' > "$work/backlight"
    : > "$work/fb0"
    export DECKHOST_TOOL_DIR=$work/tools DECKHOST_BACKLIGHT=$work/backlight DECKHOST_FB0=$work/fb0
    # Up and down keys are held off for three status-bar updates: each waits 300 ms. AutoCue's
    # edit page opens on the stored option (1), so one Down chooses 2.
    cat > "$work/script" << SCRIPT
key F14
key Right
key Right
key Down
wait 300
key Right
expect mSettingChangeAutoCue 0 2
store 5 2
msg mSettingConfirmAutoCue 0 value=2
settings
key Left
key Down
wait 300
key Down
wait 300
key Down
wait 300
key Right
key Down
wait 300
key Down
wait 300
key Down
wait 300
key Right
settings
key Right
key Right
key Right
key Right
key Right
key Right
settings
key Left
key Down
wait 300
key Right
store 25 200
key Down
wait 300
key Down
wait 300
key Down
wait 300
key Down
wait 300
key Down
wait 300
key Down
wait 300
key Down
wait 300
key Down
wait 300
key Right
key Down
wait 300
expect mSettingChangeScreenBrightness 0 205
settings
store 17 1
msg mSettingConfirmLanguage 0 value=1
key F14
settings
labels
key Down
wait 300
key Down
wait 300
key Down
wait 300
key Right
key Down
wait 300
key Down
wait 300
key Down
wait 300
key Down
wait 300
key Down
wait 300
key Right
labels
key Escape
wait 300
key Left
key Up
wait 300
key Up
wait 300
key Up
wait 300
key Right
key Down
wait 300
key Down
wait 300
settings
store 28 5
key Left
key Down
wait 300
key Down
wait 300
key Down
wait 300
key Down
wait 300
key Down
wait 300
key Down
wait 300
key Down
wait 300
key Right
key Down
wait 300
key Right
expect mShutdownReq 1
wait 1500
SCRIPT
    run "$work/script" > "$work/out" 2>&1
    status=$?
    [ "$status" -eq 0 ] || {
        cat "$work/out"
        fail "lcd_script ended with $status"
    }
    grep -qxF 'set 3: Headphone Split [White/Black] | Cue at user CUE point. [#ec0000/Black]' "$work/out" ||
        fail "option 2 is not the stored one after the confirm"
    grep -qxF 'settings: view 9943' "$work/out" || fail "no clock edit page"
    grep -qE '^date "-s" "20[0-9]{2}-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]"$' "$work/tools.log" ||
        fail "no date line: $(cat "$work/tools.log")"
    [ "$(sed -n 2p "$work/tools.log")" = 'hwclock "--systohc"' ] || fail "no hwclock after date: $(cat "$work/tools.log")"
    grep -qxF 'settings: view 43' "$work/out" || fail "not back on the clock entry"
    # Controller mode: the shutdown request, and a second later its picture in the framebuffer.
    res=$(sed -n 's/^dd "if=\(.*\)\/themes\/.*quilofour_midi_screen_init.rgb565" .*/\1/p' "$work/tools.log")
    [ -n "$res" ] || fail "no picture copy: $(cat "$work/tools.log")"
    grep -qF "\"of=$work/fb0\" \"bs=960\" \"count=272\"" "$work/tools.log" || fail "copy: $(grep '^dd' "$work/tools.log")"
    cmp "$work/fb0" "$res/themes/GrayRed480x272/gtk-2.0/quilofour_midi_screen_init.rgb565" || fail "framebuffer differs"
    grep -qxF 'slider: 205' "$work/out" || fail "the slider is not at 205"
    [ "$(cat "$work/backlight")" = 205 ] || fail "backlight holds $(cat "$work/backlight")"
    # In French every row of the category level and of an option list, options included.
    for line in 'set 1: Réglages audio [White/#ec0000] | Cue automatique [White/Black]' \
        'set 8: Contrôleur MIDI [White/Black] |   [White/Black]' \
        'set 1: Cue automatique [White/Black] | Activé [White/Black]' \
        'set 3: Casque partagé [White/#ec0000] |   [White/Black]' \
        'set 2: Longueur de boucle auto [White/Black] | Désactivé [#ec0000/Black]'; do
        grep -qxF "$line" "$work/out" || fail "no line \"$line\""
    done
    french=$(sed -n '/^settings: view 12$/,$p' "$work/out" | grep '^set ')
    for english in 'Audio Settings' 'Auto Cue' 'Headphone Split' ' On ' ' Off '; do
        grep -qF "$english" <<< "$french" && fail "English text \"$english\" in French"
    done
    # In French the side buttons, and the factory reset's question with its options.
    for line in 'labels: 1=Verrou 2=  3=  4=Éjecter 5=Éteindre 6=  7=  8= ' 'popup: 12' \
        "popup text: Revenir aux réglages d'usine ?" 'popup row 1: Continuer' 'popup row 2: Annuler'; do
        grep -qxF "$line" "$work/out" || fail "no line \"$line\": $(grep -E '^(labels|popup)' "$work/out")"
    done
    grep -E '^(labels|popup)' "$work/out" | grep -qE 'Lock|Eject|Power|Restore|Proceed|Cancel' &&
        fail "English in French: $(grep -E '^(labels|popup)' "$work/out")"
    # A clock that was never set starts at 2011-05-02 13:00:00, at the first first-run confirm only.
    if command -v faketime > /dev/null; then
        : > "$work/tools.log"
        printf 'msg mSettingConfirmFirstRun 0 value=0\nmsg mSettingConfirmFirstRun 0 value=0\n' > "$work/first"
        # libfaketime comes before the sanitizer's runtime in a sanitized build.
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
            faketime '2009-03-04 05:06:07' "$xvfb_run" "$tool" "$work/first" \
            > "$work/out" 2>&1 || { cat "$work/out"; fail "first-run script failed"; }
        [ "$(cat "$work/tools.log")" = "$(printf 'date "-s" "2011-05-02 13:00:00"\nhwclock "--systohc"')" ] ||
            fail "first-run clock: $(cat "$work/tools.log")"
    fi
    ;;
gallery)
    # A folder that is not there yet is made, with its parents.
    pictures=$work/pictures/gallery
    run --popup-gallery "$pictures" > "$work/out" 2>&1
    status=$?
    [ "$status" -eq 0 ] || {
        cat "$work/out"
        fail "gallery ended with $status"
    }
    count=$(ls "$pictures"/popup_*.png | wc -l)
    [ "$count" -eq 53 ] || fail "$count pictures, not 53"
    # Every pop-up at its size in the pop-up table (width x height), written out here on its own.
    sizes="
    00:200x120 01:200x120 02:180x70 03:200x140 04:200x110 05:200x110 06:230x110 07:230x110
    08:180x100 09:180x70 10:180x90 11:180x70 12:200x120 13:200x120 14:200x120 15:200x120 16:200x120
    17:200x120 18:200x160 19:200x160 20:180x120 21:180x120 22:200x120 23:180x120 24:200x120
    25:200x120 26:200x120 27:200x120 28:200x80 29:200x80 30:200x120 31:200x200 32:200x140 33:200x180
    34:200x180 35:200x120 36:100x60 37:100x40 38:200x120 39:200x120 40:200x150 41:200x120 42:200x150
    43:200x110 44:200x150 45:200x110 46:200x110 47:240x150 48:180x70 49:200x80 50:200x80 51:240x80
    52:240x80"
    [ "$(echo $sizes | wc -w)" -eq 53 ] || fail "the size table has $(echo $sizes | wc -w) entries"
    for expected in $sizes; do
        size=$(png_size "$pictures/popup_${expected%%:*}.png")
        [ "$size" = "${expected#*:}" ] || fail "popup_${expected%%:*}.png is $size, not ${expected#*:}"
    done
    ;;
*)
    fail "unknown case"
    ;;
esac
echo "PASS ($case_name)"
