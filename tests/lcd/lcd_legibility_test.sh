#!/usr/bin/env bash
# Legibility of the whole interface in one language: lcd_script_library on a genlib library
# (its extras give titles in Chinese, Japanese and Korean, and every tempo origin; every second
# song here gets a long title, artist, album, genre and comments) walks every screen, side-button
# set and pop-up, and checks each as drawn ("legible", see tools/lcd_script/script_lines.h):
# every text whole in its room, with real glyphs, at a contrast of 4.5:1 on its background, in
# the language in force (read against the catalogues), and a pop-up's cursor row standing out.
# The walk: the song lists in every order with their sort pop-ups, each list's song information
# screen over several songs, the search entry and its results, the play queue with its pop-ups,
# its export's drive list and name entry, the playlists, the home and waveform screens, every
# settings entry with its page (the DJ name's character wheel among them), and every pop-up.
#
#   lcd_legibility_test.sh <language 0..3> <lcd_script_library> <genlib> <dbctl> <work folder>
set -u

lang=$1
tool=$2
genlib=$3
dbctl=$4
work=$5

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
# Made in the unit's collation, as dbctl changes it below.
LC_ALL=en_US.UTF-8 "$genlib" --ldb 60 "$work/lib" --extras > "$work/genlib.out" 2>&1 || fail "genlib: $(cat "$work/genlib.out")"
# Long tags on every second song, alike in the local database (the lists) and on the drive (the
# song information).
long="UPDATE Songs SET title = title || ' (Extended Club Remix featuring Somebody With A Rather Long Name)',
    artist = artist || ' & The Orchestra Of Very Long Names Indeed',
    album = album || ': The Complete Collection, Deluxe Anniversary Edition',
    genre = 'Progressive Deep Tech House, Électro',
    comments = 'Recorded live at the Grand Hall; remastered with extra bass, a second mix and notes that run on'
    WHERE songid % 2 = 0;"
for db in "$work/lib/local.db" "$work/lib/genlib-drive/Quilo4_Database/Korvel_DJ_DB.db"; do
    "$dbctl" sql "$db" "$long" > /dev/null || fail "long tags in $db"
done

keys() {
    local key=$1 n=$2
    for _ in $(seq "$n"); do echo "key $key"; done
}

# The song information screen of the list's current row and of the rows below it: $1 rows.
info() {
    echo "key Right"
    echo "wait 200"
    echo legible
    for _ in $(seq $(($1 - 1))); do
        echo "key Down"
        echo legible
    done
    echo "key Left"
}

# The settings list holds an up or down key back for three status-bar refreshes.
settings_down() {
    echo "key Down"
    echo "wait 300"
    echo legible
}

# A settings entry's own page: "page" opens and leaves its edit page, "popup" its pop-up,
# "name" the DJ name's edit page and character wheel; "none" shows only the entry (the clock,
# brightness and About pages are the entry's own view, and MIDI Mode's right key starts the
# controller mode).
entry_page() {
    case $1 in
    page)
        echo "key Right"
        echo legible
        echo "key Left"
        ;;
    popup)
        echo "key Right"
        echo legible
        echo "key Escape"
        ;;
    name)
        echo "key Right"
        echo legible
        echo "key Right"
        echo legible
        keys w 19
        echo legible
        echo "key F18" # Cancel: back to the Set Name entry
        ;;
    none) ;;
    esac
}

# The entries of the settings categories with a list of their own, in order.
audio="page page page page page page page"
platter="page page page page"
crossfader="page page"
unit="page page page none name popup none"
display="page page page page page page page page none"
midi="page none"

# The side buttons are F15..F18 (left, top to bottom) and F19..F22 (right).
{
    echo "msg mSettingConfirmLanguage 0 value=$lang"
    echo "key F6"
    echo legible
    # The song information of several songs, long and short, of every tempo origin.
    info 8
    # The browse orders through the sort pop-up: title, artist, tempo, time, album, genre,
    # comments, sessions; each pop-up, each list and its song information checked.
    for row in 0 1 2 3 4 5 6 7; do
        echo "key F15"
        keys Down $row
        echo legible
        echo "key Right"
        echo "wait 300"
        echo legible
        info 2
        echo "key F6"
    done
    # The search entry, its results, their song information and their sort pop-up.
    echo "key F8"
    echo "key d"
    echo "key a"
    echo legible
    echo "key F20"
    echo legible
    info 2
    echo "key F15"
    echo legible
    echo "key Escape"
    # The play queue, its song information, its sort and delete pop-ups, the move; its export's
    # drive list and name entry; the playlists and one's songs with their song information.
    echo "key F7"
    echo legible
    info 2
    echo "key F16"
    echo legible
    echo "key Escape"
    echo "key F20"
    echo legible
    echo "key Escape"
    echo "key F21"
    echo legible
    echo "key Left"
    echo "key F17"
    echo legible
    echo "key F22"
    echo legible
    keys w 19
    echo legible
    echo "key F18"
    echo "key F15"
    echo legible
    echo "key Down" # past the empty playlist
    echo "key Right"
    echo legible
    info 2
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
    # The settings screen: every category, every entry and its page.
    echo "key F14"
    echo legible
    category=0
    for entries in "$audio" "$platter" "$crossfader" "$unit" "$display" devices videos "$midi"; do
        [ $category -gt 0 ] && settings_down
        case $entries in
        devices)
            # The drives and the first one's actions.
            echo "key Right"
            echo legible
            echo "key Right"
            echo legible
            echo "key Left"
            echo "key Left"
            ;;
        videos)
            # The video list; the left key leads back to its category.
            echo "key Right"
            echo "wait 200"
            echo legible
            echo "key Left"
            ;;
        *)
            echo "key Right"
            echo legible
            first=1
            for page in $entries; do
                [ $first = 1 ] || settings_down
                first=0
                entry_page "$page"
            done
            echo settings # the category's last entry: the walk has not lost its way
            echo "key Left"
            ;;
        esac
        category=$((category + 1))
    done
    echo "key F6"
    # Every pop-up, with a drive's name where it takes a text.
    for id in $(seq 0 52); do
        echo "msg mDisplayPopupCmd $id text=USB_Drive"
        echo legible
        echo "key Escape"
    done
    # The library's notices as it composes them (sys/msg/notice.h): sentences from the
    # catalogues ("\x1e" each), their arguments ("\x1f" each) and a list of catalogue words
    # ("\x1d" each), shown in the language in force with the drive's name kept.
    for notice in \
        '\x1eThe library cannot save anything: its card is write-protected or full.\x1eThe library was rebuilt for this version.\x1eKept: %s.\x1f\x1dsettings\x1dplaylists\x1dthe play queue' \
        '\x1e%s: Its database was made anew for this unit; its songs'"'"' cue points, loops and analysis were kept.\x1fUSB_Drive' \
        '\x1e%s: Its database was made anew for this unit; nothing of the old one could be kept.\x1fUSB_Drive\x1eNothing of the old one could be kept.' \
        '\x1eOnly the first 50000 files of %s were added.\x1fUSB_Drive\x1eFolders of %s nested deeper than 32 levels were not scanned.\x1fUSB_Drive' \
        '\x1e%s: The cue points, loops, gain and tempos of its songs could not be saved: it is missing, write-protected or full.\x1fUSB_Drive'; do
        echo "msg mDisplayPopupCmd 9 text=${notice// /\\x20}"
        echo labels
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
# Each notice showed as a notice, not as the plain text of a damaged one.
notices=$(grep -c '^popup text: .*USB_Drive' "$work/out")
[ "$notices" -eq 4 ] || fail "$notices of 4 drive notices shown: $(grep '^popup text: ' "$work/out" | tail -5)"
grep '^popup text: ' "$work/out" | grep -q '%s' && fail "a notice shown with its placeholder: $(grep '^popup text: .*%s' "$work/out")"
walked=$(grep '^settings: view' "$work/out" | sed 's/^settings: view //' | tr '\n' ' ')
[ "$walked" = "16 23 31 46 58 71 " ] || fail "the settings walk ended its categories at $walked"
echo "ok: $checks screens legible in language $lang"
