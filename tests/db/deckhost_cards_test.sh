#!/usr/bin/env bash
# The whole unit started on cards that hold no usable local.db, one start a card: the built
# deckhost with its interface on a private X server (Xvfb), panelsim as its front panel, a drive
# of one short song attached by its event, the real analysis program and hash tool. On every
# card the drive is taken: its database is made on it, its song analysed (the drive's database
# holds the song's hash once the unit has quit) and listed on screen (once the start's pop-ups
# are answered, the song list shows its row selected), the DJ is told once what was wrong in
# words that fit it (or nothing, for a card the unit never used), the program quits as usual,
# and the card is left as the table says.
#
#   card               the card's library folder holds        told
#   flipped            the DJ's local.db, one bit of an index's damaged (kept: the DJ's name)
#                      collation name flipped (EURO -> EURN)
#   none               nothing                                 nothing
#   empty              an empty local.db                       damaged, nothing kept
#   garbage            a local.db of text                      damaged, nothing kept
#   folder_missing     (no folder at all)                      the folder was missing
#   file_in_place      (a file in the folder's place)          nothing saved: not a folder
#   link               local.db a link to the DJ's database    a link (kept: the DJ's name)
#                      elsewhere on the card
#   fifo               local.db a named pipe                   a link or not a file
#   ro_none, ro_empty, ro_garbage, ro_folder_missing, ro_file_in_place
#                      the same on a write-protected card      nothing saved (and why)
#   ro_late            nothing, on a write-protected card;     nothing saved
#                      the drive arrives once the analysis
#                      scheduler has ended a pass that found
#                      no song
#   ro_log             the DJ's local.db, its last commits     nothing saved (kept: the DJ's
#                      (the DJ's name, past the first start)   name and settings, from the log)
#                      in its log with no index (-shm) beside
#                      it, on a write-protected card
#
# On a card that can be written the library's database is on it afterwards (anything that stood
# in local.db's place kept aside beside it, a link's target byte for byte as it was); on a
# write-protected one nothing on the card changes.
#
#   deckhost_cards_test.sh <staged tree> <work folder> <LSan suppressions> <deckhost>
#                          <developer tools folder> <source folder> [card...]
#
# Given cards, only those run. Each run has message queues, processes, mounts, /tmp and
# abstract sockets of its own (unshare).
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
shift 6
only=" $* "
tree=$work/tree
card_name=setup

fail() {
    echo "FAIL ($card_name): $*" >&2
    exit 1
}

# shellcheck source=../support/unit_harness.sh
. "$source/tests/support/unit_harness.sh"

card=$tree/card
app_dir=$card/app
ldb=$app_dir/local.db
ddb=$tree/drive/Quilo4_Database/Korvel_DJ_DB.db

if [ $inner = 0 ]; then
    needs_namespaces
    needs_tools Xvfb import convert sox lame md5sum sqlite3 python3
    [ -x "$stage/trackscan/mx35r/trackscan" ] || fail "no staged analysis program in $stage"
    rm -rf "$work"
    unit_tree "$stage" "$unit_build"
    ln -s "$(command -v md5sum)" "$tree/tools/md5sum"
    mkdir -p "$tree/drive/Music"
    "$source/scripts/sample_song" "$tree/drive/Music/song.mp3" 6 > /dev/null || fail "sample_song"
    unshare --ipc --pid --fork --mount-proc --mount --net bash "$0" --inner "$stage" "$work" "$suppressions" \
        "$unit_build" "$tools" "$source" "$@"
    exit $?
fi

# shellcheck source=../support/private_tmp.sh
. "$source/tests/support/private_tmp.sh"
private_tmp "$work" "$tools" "$stage" "$source" || fail "no private /tmp"
export LSAN_OPTIONS="suppressions=$suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}" LC_ALL=en_US.UTF-8
pids=()
unit=
trap 'stop_all; umount "$card" 2> /dev/null' EXIT
start_x

hash=$(md5sum < "$tree/drive/Music/song.mp3" | cut -c1-32)

# snapshot <folder>: every entry with its type, size, time, link target and checksum.
snapshot() {
    (cd "$1" && find . -printf '%p %y %s %T@ %l\n' | sort && find . -type f -exec md5sum {} + | sort)
}

# dj_library <file> <name>: the DJ's library past its first start, named, made by the library.
dj_library() {
    local folder
    folder=$(mktemp -d -p "$card")
    dbctl init "$folder" > /dev/null || fail "dbctl init"
    DECKHOST_APP_DIR="$folder" dbctl djname set "$2" > /dev/null || fail "dbctl djname"
    for setting in "32 0" "30 0"; do
        # shellcheck disable=SC2086
        DECKHOST_APP_DIR="$folder" dbctl setting set $setting > /dev/null || fail "dbctl setting"
    done
    mv "$folder/local.db" "$1" && rm -rf "$folder" || fail "no library at $1"
}

# flip_bit <file> <text> <offset> <bit>: one bit of the byte at offset in the one place the file
# holds the text.
flip_bit() {
    python3 - "$@" << 'EOF' || fail "cannot flip a bit of $1"
import sys
path, text, offset, bit = sys.argv[1], sys.argv[2].encode(), int(sys.argv[3]), int(sys.argv[4])
data = bytearray(open(path, "rb").read())
at = data.find(text)
if at < 0 or data.find(text, at + 1) >= 0:
    sys.exit("the text is not in the file once")
data[at + offset] ^= bit
open(path, "wb").write(data)
EOF
}

# What each card holds before the start.
plant_flipped() {
    mkdir "$app_dir"
    dj_library "$ldb" "DJ Flip"
    flip_bit "$ldb" "index_title ON Songs ( title COLLATE EURO" 40 1
}
plant_none() { mkdir "$app_dir"; }
plant_empty() { mkdir "$app_dir" && : > "$ldb"; }
plant_garbage() {
    mkdir "$app_dir" && for _ in $(seq 200); do echo "no database, only lines of text"; done > "$ldb"
}
plant_folder_missing() { :; }
plant_file_in_place() { echo "a file where the library's folder belongs" > "$app_dir"; }
plant_link() {
    mkdir "$app_dir"
    dj_library "$card/elsewhere.db" "DJ Linked"
    ln -s "$card/elsewhere.db" "$ldb"
    target_sum=$(md5sum < "$card/elsewhere.db")
}
plant_fifo() { mkdir "$app_dir" && mkfifo "$ldb"; }
plant_late() { mkdir "$app_dir"; }
# The DJ's library whose last commits (its name, past the first start) lie in its log alone:
# written by dbctl while a reader holds the database open, so that no checkpoint takes them into
# the file and no close deletes the log; copied without the log's index.
plant_log() {
    mkdir "$app_dir"
    local folder
    folder=$(mktemp -d -p "$card")
    dbctl init "$folder" > /dev/null || fail "dbctl init"
    python3 - "$folder/local.db" "$ldb" "$tools/dbctl" << 'EOF' || fail "no library with its commits in its log"
import os, shutil, sqlite3, subprocess, sys
library, copy, dbctl = sys.argv[1:4]
reader = sqlite3.connect(library)
reader.execute("SELECT COUNT(*) FROM sqlite_master").fetchall()
env = dict(os.environ, DECKHOST_APP_DIR=os.path.dirname(library))
for words in (["djname", "set", "DJ Logged"], ["setting", "set", "32", "0"], ["setting", "set", "30", "0"]):
    subprocess.run([dbctl] + words, env=env, check=True, stdout=subprocess.DEVNULL)
shutil.copyfile(library, copy)
shutil.copyfile(library + "-wal", copy + "-wal")
reader.close()
# The file alone does not hold them.
alone = sqlite3.connect("file:" + copy + "?immutable=1", uri=True)
if alone.execute("SELECT value FROM Config WHERE value = 'DJ Logged'").fetchall():
    sys.exit("the commits reached the file")
EOF
    rm -rf "$folder"
    [ -s "$ldb-wal" ] && [ ! -e "$ldb-shm" ] || fail "the log is not there alone: $(ls -l "$app_dir")"
}

# The drive's song analysed, as the unit reports it. The drive's database is not opened while
# the unit runs: a reader beside it makes files in the drive's database folder (an empty
# database, when it looks before the unit has made one; its own log and index beside the
# unit's), and the last reader to close one checkpoints and deletes the log.
analysed() { grep -qF "DB: 1 songs are analysed." "$tree/$card_name.out"; }
# The drive's own database, once the unit has quit: the song's analysis stored.
stored_on_drive() {
    [ "$(sqlite3 -readonly "$ddb" "SELECT analysis_hash FROM Songs WHERE file_path = '/Music/song.mp3';" 2>&1)" = "$hash" ] ||
        fail "the drive's database does not hold the song's analysis: $(sqlite3 -readonly "$ddb" "SELECT file_path, analysis_hash FROM Songs;" 2>&1)"
}
# list_row: true when the last screenshot shows the song list with a selected row as wide as
# the list (a pop-up's choices are narrower), one row high: most of its pixels, around the
# row's text, red.
list_row() {
    local lines
    lines=$(list_red_rows "$last" | awk '$2 >= 300 { rows++ } END { print rows + 0 }')
    [ "$lines" -ge 8 ] && [ "$lines" -le 20 ]
}
# answer_popups <count> <notice, or "">: the pop-ups of the start answered with the panel's
# enter, one by one as each shows (the start's notice, the language question of a library that
# is new): each enter waits for the screen to change, so that a busy machine's late redraw is not
# answered twice.
# The language chosen, a library on its defaults runs the demo's countdown, which holds the panel
# until its video ends (here at once: the card has no video); a key pressed meanwhile is not
# taken, so the next enter waits for that end.
answer_popups() {
    local i demo_waited= notice=$2
    # A library already analysed leaves no wait before this: keys pressed while the start-up
    # picture shows are not the interface's yet.
    wait_for 120 "the screen after the start-up picture" past_start_up
    # The card's notice can come after the song list has settled; an enter pressed before it
    # is shown goes to the list, and one pressed as it shows answers it before a screenshot
    # sees it. So the first enter waits for the notice and a screen settled after it.
    if [ -n "$notice" ]; then
        wait_for 60 "the card's notice" grep -q "LCD: pop-up 9: " "$tree/$card_name.out"
        settle
    fi
    for ((i = 0; i < $1; i++)); do
        press_and_settle click enter
        if [ -z "$demo_waited" ] && grep -q "^LCD is sending restore default request message" "$tree/$card_name.out"; then
            wait_for 60 "the end of the demo's countdown" grep -q "^VID: Terminated" "$tree/$card_name.out"
            settle
            demo_waited=1
        fi
    done
}
# shows_list_row: a new screenshot shows the song list (list_row).
shows_list_row() {
    shot
    list_row
}
dj_name() { DECKHOST_APP_DIR="$app_dir" dbctl djname get 2> /dev/null; }

# card <name> <writable|readonly> <notice, or "" for none> [carried]: carried, the DJ's library
# was kept and asks no language question.
card() {
    card_name=$1
    local mode=$2 notice=$3 popups=1
    [ -n "$notice" ] && popups=$((popups + 1))
    [ "${4:-}" = carried ] && popups=$((popups - 1))
    case "$only" in "  " | *" $card_name "*) ;; *) return 0 ;; esac
    rm -rf "$card" "$tree/drive/Quilo4_Database"
    mkdir -p "$card"
    "plant_${card_name#ro_}"
    local before
    before=$(snapshot "$card")
    if [ "$mode" = readonly ]; then
        mount --bind "$card" "$card" && mount -o remount,bind,ro "$card" || fail "no write-protected card"
    fi
    drive_after=
    [ "$card_name" = ro_late ] && drive_after="DB: 0 songs on all devices with analysis enabled."
    start_unit "$card_name"
    wait_for 300 "the drive's song analysed" analysed
    answer_popups "$popups" "$notice"
    wait_for 60 "the song list on screen" shows_list_row
    local told
    told=$(grep -o "LCD: pop-up 9: .*" "$tree/$card_name.out" | grep -v "SONGS: ")
    if [ -n "$notice" ]; then
        [ "$told" = "LCD: pop-up 9: $notice" ] || fail "told: '$told'"
    else
        [ -z "$told" ] || fail "told: '$told'"
    fi
    grep -q "LCD: pop-up 38" "$tree/$card_name.out" && fail "the drive was called broken"
    quit_unit "deckhost on the card $card_name"
    stop_board
    stored_on_drive
    if [ "$mode" = readonly ]; then
        [ "$(snapshot "$card")" = "$before" ] || fail "the write-protected card changed"
        umount "$card" || fail "the card stays mounted"
    fi
    [ "$mode" = readonly ] || "expect_$card_name"
    echo "ok: $card_name"
}

# A library on the card afterwards, holding the DJ's name given.
on_card() {
    [ -f "$ldb" ] && [ ! -L "$ldb" ] || fail "no local.db on the card: $(ls -l "$app_dir")"
    [ "$(dj_name)" = "$1" ] || fail "the DJ's name reads '$(dj_name)'"
    [ "$(dbctl check "$ldb")" = ok ] || fail "local.db is not whole"
}
# kept_aside <type>: what stood in local.db's place is beside it, of the type find names.
kept_aside() {
    [ "$(find "$ldb.corrupt-1" -maxdepth 0 -printf %y 2> /dev/null)" = "$1" ] ||
        fail "not kept aside: $(ls -l "$app_dir")"
}
expect_flipped() {
    on_card "DJ Flip"
    kept_aside f
}
expect_none() { on_card Quilo4; }
expect_empty() {
    on_card Quilo4
    kept_aside f
}
expect_garbage() {
    on_card Quilo4
    kept_aside f
}
expect_folder_missing() { on_card Quilo4; }
expect_file_in_place() {
    [ "$(cat "$app_dir")" = "a file where the library's folder belongs" ] || fail "the file in the folder's place changed"
}
expect_link() {
    on_card "DJ Linked"
    kept_aside l
    [ "$(readlink "$ldb.corrupt-1")" = "$card/elsewhere.db" ] || fail "the link names another file"
    [ "$(md5sum < "$card/elsewhere.db")" = "$target_sum" ] || fail "the file the link names changed"
}
expect_fifo() {
    on_card Quilo4
    kept_aside p
}

damaged_nothing="The library was damaged and made anew. Nothing of the old one could be kept."
cannot_save="The library cannot save anything: its card is write-protected or full."
card flipped writable "The library was damaged and made anew. Kept: settings." carried
card none writable ""
card empty writable "$damaged_nothing"
card garbage writable "$damaged_nothing"
card folder_missing writable "The library's folder was missing from the card; the library was made anew."
card file_in_place writable "The library cannot save anything: its folder on the card is not a folder."
card link writable "The library's file was a link or not a file; the library was made anew. Kept: settings." carried
card fifo writable "The library's file was a link or not a file; the library was made anew. Nothing of the old one could be kept."
card ro_none readonly "$cannot_save"
card ro_empty readonly "$cannot_save $damaged_nothing"
card ro_garbage readonly "$cannot_save $damaged_nothing"
card ro_folder_missing readonly "The library cannot save anything: its folder on the card is missing."
card ro_file_in_place readonly "The library cannot save anything: its folder on the card is not a folder."
card ro_late readonly "$cannot_save"
card ro_log readonly "$cannot_save" carried
rm -rf "$tree/deckhost" "$tree/trackscan" "$tree/shots"
echo "PASS"
