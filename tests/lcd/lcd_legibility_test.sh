#!/usr/bin/env bash
# Legibility of the whole interface in one language: lcd_script_library on a genlib library
# (its extras give titles in Chinese, Japanese and Korean, and every tempo origin) walks every
# screen, side-button set and pop-up, and checks each as drawn ("legible", see
# tools/lcd_script/script_lines.h): every text whole in its room, with real glyphs, at a
# contrast of 4.5:1 on its background.
#
#   lcd_legibility_test.sh <language 0..3> <lcd_script_library> <genlib> <work folder>
#
# The song information screen is left out of the walk: its texts still take GTK's default
# black over the theme's colours, mended apart from this check.
set -u

lang=$1
tool=$2
genlib=$3
work=$4

fail() {
    echo "FAIL (language $lang): $*" >&2
    exit 1
}

xvfb_run="$(cd "$(dirname "$0")/../support" && pwd)/xvfb_run.sh"
command -v Xvfb > /dev/null || {
    echo "SKIP (language $lang): no Xvfb"
    exit 77
}

rm -rf "$work"
mkdir -p "$work"
"$genlib" --ldb 60 "$work/lib" --extras > "$work/genlib.out" 2>&1 || fail "genlib: $(cat "$work/genlib.out")"

keys() {
    local key=$1 n=$2
    for _ in $(seq "$n"); do echo "key $key"; done
}

# The side buttons are F15..F18 (left, top to bottom) and F19..F22 (right).
{
    echo "msg mSettingConfirmLanguage 0 value=$lang"
    echo "key F6"
    echo legible
    # The browse orders through the sort pop-up: title, artist, tempo, time, album, genre,
    # comments, sessions; each pop-up and each list checked.
    for row in 0 1 2 3 4 5 6 7; do
        echo "key F15"
        keys Down $row
        echo legible
        echo "key Right"
        echo "wait 300"
        echo legible
        echo "key F6"
    done
    # The search entry, its results and their sort pop-up.
    echo "key F8"
    echo "key d"
    echo "key a"
    echo legible
    echo "key F20"
    echo legible
    echo "key F15"
    echo legible
    echo "key Escape"
    # The play queue, its sort and delete pop-ups, the move; the playlists and one's songs.
    echo "key F7"
    echo legible
    echo "key F16"
    echo legible
    echo "key Escape"
    echo "key F20"
    echo legible
    echo "key Escape"
    echo "key F21"
    echo legible
    echo "key Left"
    echo "key F15"
    echo legible
    echo "key Right"
    echo legible
    # The home screen of a loaded deck, in hot-cue mode and with automatic mixing; the
    # waveform screen and its buttons.
    echo "deck A pos=60000 len=200000 speed=1.02 bpm=128 type=3"
    echo "msg mLoadConfirm 0 track=4194305"
    echo "msg mLEDChange 0 key=1 value=1"
    echo "wait 300"
    echo legible
    echo "key F15"
    echo legible
    echo "key F15"
    echo "key F16"
    echo legible
    echo "key F16"
    echo "key F5"
    echo "wait 200"
    echo legible
    echo "key F16"
    echo legible
    echo "key F16"
    # The settings screen: each category, its first entry's options and its edit page.
    echo "key F14"
    echo legible
    for category in 0 1 2 3 4 5 6 7 8 9; do
        echo "key Right"
        echo legible
        echo "key Right"
        echo legible
        echo "key Left"
        echo "key Left"
        echo "key Down"
    done
    echo "key F6"
    # Every pop-up, with a drive's name where it takes a text.
    for id in $(seq 0 52); do
        echo "msg mDisplayPopupCmd $id text=USB_Drive"
        echo legible
        echo "key Escape"
    done
} > "$work/script"

DECKHOST_APP_DIR="$work/lib" "$xvfb_run" "$tool" "$work/script" > "$work/out" 2>&1
status=$?
checks=$(grep -c '^legible: ' "$work/out")
grep '^illegible: ' "$work/out" | head -20 >&2
[ "$status" -eq 0 ] || fail "lcd_script ended with $status after $checks legible screens"
expected=$(grep -c '^legible$' "$work/script")
[ "$checks" -eq "$expected" ] || fail "$checks screens checked, not $expected"
echo "ok: $checks screens legible in language $lang"
