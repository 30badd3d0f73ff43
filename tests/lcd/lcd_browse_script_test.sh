#!/usr/bin/env bash
# The browse screen on genlib's libraries, driven by lcd_script_library on a private X server:
# the window over the songs, the play queue's load and move, the search and its refusal without
# a drive, and the buttons per view.
#
#   lcd_browse_script_test.sh <case> <lcd_script_library> <genlib> <work folder>
set -u

case_name=$1
tool=$2
genlib=$3
work=$4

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

# Makes a library of $1 songs in $work/lib (with the extras unless $2 is "plain"; with the extras
# on a demo drive when it is "demo").
library() {
    local flags=(--extras)
    [ "${2:-}" = plain ] && flags=()
    [ "${2:-}" = demo ] && flags=(--extras --demo)
    "$genlib" --ldb "$1" "$work/lib" "${flags[@]}" > "$work/genlib.out" 2>&1 || fail "genlib: $(cat "$work/genlib.out")"
}

run() {
    DECKHOST_APP_DIR="$work/lib" "$xvfb_run" "$tool" "$work/script" > "$work/out" 2>&1
    status=$?
    [ "$status" -eq 0 ] || {
        cat "$work/out"
        fail "lcd_script ended with $status"
    }
}

# The n-th line starting with $1 (n from 1).
nth() {
    grep "^$1" "$work/out" | sed -n "${2}p"
}

expect_line() {
    local got
    got=$(nth "$1" "$2")
    [ "$got" = "$3" ] || fail "$1 number $2 is '$got', not '$3'"
}

keys() {
    local key=$1 n=$2
    for _ in $(seq "$n"); do echo "key $key"; done
}

case $case_name in
songs)
    # 26 songs are 26 rows; the page keys wrap at the ends.
    library 26
    {
        echo rows
        keys Down 19
        echo rows
        echo "key Page_Down"
        echo rows
        echo "key Page_Down"
        echo rows
        echo "key Page_Up"
        echo rows
        echo "key End"
        echo "key Home"
        echo rows
        # A refresh from the library keeps the selected song.
        keys Down 3
        echo "msg mRefreshScreenData 0"
        echo rows
    } > "$work/script"
    run
    expect_line "line:" 7 "line: Song 4/26"
    expect_line "line:" 1 "line: Song 1/26"
    expect_line "rows:" 1 "rows: 10"
    expect_line "line:" 2 "line: Song 20/26"
    expect_line "line:" 3 "line: Song 26/26"
    expect_line "line:" 4 "line: Song 1/26"
    expect_line "line:" 5 "line: Song 26/26"
    expect_line "line:" 6 "line: Song 1/26"
    # Every window of ten rows shows all ten above the position line, and the list has the focus
    # from the start (its selected row is drawn as chosen, not grey).
    [ "$(grep '^shown:' "$work/out" | sort -u)" = "shown: 10" ] || fail "rows hidden: $(grep '^shown:' "$work/out" | tr '\n' ' ')"
    [ "$(grep '^focus:' "$work/out" | sort -u)" = "focus: yes" ] || fail "the list lost the focus: $(grep '^focus:' "$work/out" | tr '\n' ' ')"
    ;;
wrap)
    # Up from row 1 of 500 shows the last ten rows with the last selected.
    library 500 plain
    printf 'key Up\nrows\nkey Down\nrows\n' > "$work/script"
    run
    expect_line "line:" 1 "line: Song 500/500"
    expect_line "rows:" 1 "rows: 10"
    expect_line "line:" 2 "line: Song 1/500"
    ;;
queue)
    library 26
    cat > "$work/script" << 'SCRIPT'
key F7
rows
labels
# Load B on a queue row: its song and its entry (genlib's entries are 101.. at positions 1..).
key Down
key F22
expect mLoadReq 1 4194312 102
# Move the fourth entry after the sixth: the entry in the id, the target position in the body.
key Down
key Down
key F21
labels
key Down
key Down
key F21
expect mMoveRBoxEntry 104 6
labels
# A move onto a played row stays in progress.
key Up
key F21
key Up
key Up
key F21
labels
key Left
labels
# Load B on a song row: no entry.
key F6
key F22
expect mLoadReq 1 4194325 0
SCRIPT
    run
    expect_line "line:" 1 "line: Song 1/6"
    expect_line "rows:" 1 "rows: 6"
    expect_line "labels:" 1 "labels: 1=Playlists 2=Resort 3=Save 4=Load A 5=Search 6=Delete 7=Move 8=Load B"
    expect_line "labels:" 2 "labels: 1=Playlists 2=Resort 3=Save 4=Load A 5=Search 6=Delete 7=Insert 8=Load B"
    expect_line "labels:" 3 "labels: 1=Playlists 2=Resort 3=Save 4=Load A 5=Search 6=Delete 7=Move 8=Load B"
    expect_line "labels:" 4 "labels: 1=Playlists 2=Resort 3=Save 4=Load A 5=Search 6=Delete 7=Insert 8=Load B"
    expect_line "labels:" 5 "labels: 1=Playlists 2=Resort 3=Save 4=Load A 5=Search 6=Delete 7=Move 8=Load B"
    [ "$(grep -c '^mMoveRBoxEntry' "$work/out")" -eq 1 ] || fail "a move onto a played row was sent"
    ;;
empty_queue)
    # No queue: one message row and no Save.
    library 26 plain
    printf 'key F7\nrows\nlabels\n' > "$work/script"
    run
    expect_line "row 1:" 1 "row 1:  | Active Playlist is Empty |  |  |  |"
    expect_line "line:" 1 "line: Song 0/0"
    expect_line "labels:" 1 "labels: 1=Playlists 2=Resort 3=  4=Load A 5=Search 6=Delete 7=Move 8=Load B"
    ;;
demo_drive)
    # A queue but only the demo drive: no Save, and its button opens no drive list.
    library 26 demo
    printf 'key F7\nrows\nlabels\nkey F17\nrows\n' > "$work/script"
    run
    expect_line "rows:" 1 "rows: 6"
    expect_line "labels:" 1 "labels: 1=Playlists 2=Resort 3=  4=Load A 5=Search 6=Delete 7=Move 8=Load B"
    expect_line "line:" 2 "line: Song 1/6"
    ;;
playlists)
    # The playlists whole, a playlist's songs, and back.
    library 26
    cat > "$work/script" << 'SCRIPT'
key F7
key F15
rows
labels
key Down
key Down
key Right
rows
labels
key End
key Left
rows
# Reopened where it was left: rows 3 to 12 with the last selected.
key Right
rows
# Active: to the play queue. The queue key comes back to the list view left last: the playlists
# after leaving them for the songs.
key Left
key F15
rows
key F15
key F6
key F7
rows
SCRIPT
    run
    expect_line "line:" 1 "line: Playlist 1/3"
    expect_line "labels:" 1 "labels: 1=Active 2=Sort 3=<< 4=>> 5=Search 6=Replace 7=ToPlaylst 8= "
    expect_line "line:" 2 "line: Song 1/12"
    expect_line "labels:" 2 "labels: 1=Back 2=<< 3=>> 4=Load A 5=Search 6=  7=ToPlaylst 8=Load B"
    expect_line "line:" 3 "line: Playlist 3/3"
    expect_line "line:" 4 "line: Song 12/12"
    expect_line "rows:" 4 "rows: 10"
    [ "$(nth "row 1:" 4 | cut -d: -f2-)" = "$(nth "row 3:" 2 | cut -d: -f2-)" ] || fail "the reopened window does not start on row 3"
    expect_line "line:" 5 "line: Song 1/6"
    expect_line "line:" 6 "line: Playlist 3/3"
    ;;
search)
    # A search by title prefix: the results and their buttons.
    library 26
    printf 'key F8\nlabels\nkey d\nkey a\nkey F20\nrows\nlabels\n' > "$work/script"
    run
    expect_line "labels:" 1 "labels: 1=  2=  3=  4=  5=Search 6=Go 7=  8= "
    expect_line "labels:" 2 "labels: 1=Sort 2=<< 3=>> 4=Load A 5=Search 6=NewSrch 7=ToPlaylst 8=Load B"
    grep -q '^row 1: Dance' "$work/out" || fail "no Dance row"
    grep -q '^line: Song 1/[1-9]' "$work/out" || fail "no results"
    ;;
export)
    # The queue saved to the drive under a typed name.
    library 26
    cat > "$work/script" << 'SCRIPT'
key F7
key F17
rows
labels
key F22
labels
key m
key i
key x
key F22
expect mExportPlaylistCmd 1
labels
SCRIPT
    # The name sent is the library's to free, and no library thread runs here to take it.
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" run
    expect_line "line:" 1 "line: Device 1/1"
    nth "row 1:" 1 | grep -q '^row 1: Generated | [0-9]* |' || fail "no drive row: $(nth "row 1:" 1)"
    expect_line "labels:" 1 "labels: 1=  2=  3=  4=Cancel 5=  6=  7=  8=Select"
    expect_line "labels:" 2 "labels: 1=  2=  3=  4=Cancel 5=  6=  7=  8=Save"
    expect_line "labels:" 3 "labels: 1=Playlists 2=Resort 3=Save 4=Load A 5=Search 6=Delete 7=Move 8=Load B"
    ;;
jump)
    # A letter jump passes the row's whole first character: the library answers a character
    # past Latin-1 with the end of the list.
    library 26
    {
        echo "key End"
        keys Up 4
        echo rows
        echo "key F17"
        echo rows
        echo "key Home"
        echo "key F17"
        echo rows
        echo "key F16"
        echo rows
    } > "$work/script"
    run
    expect_line "line:" 1 "line: Song 22/26"
    expect_line "row 6:" 1 "row 6: Москва | Привет Łódź | 116.5 | 02:18 |  |"
    expect_line "line:" 2 "line: Song 26/26"
    grep "^line:" "$work/out" | sed -n 3p | grep -qv "Song 1/26" || fail "a forward jump from row 1 stayed"
    expect_line "line:" 4 "line: Song 1/26"
    ;;
views)
    # The sort pop-up's answers: the sessions, then songs by tempo with their 10-BPM jumps.
    library 26
    cat > "$work/script" << 'SCRIPT'
msg mPopupResponse 31 hl_row=7
rows
labels
msg mPopupResponse 31 hl_row=2
rows
labels
key F17
rows
SCRIPT
    run
    expect_line "line:" 1 "line: Session 1/3"
    expect_line "labels:" 1 "labels: 1=Sort 2=<< 3=>> 4=Load A 5=Search 6=Delete 7=ToPlaylst 8=Load B"
    # The song selected in the title order before the sessions, found in the tempo order.
    expect_line "line:" 2 "line: Song 25/26"
    expect_line "labels:" 2 "labels: 1=Sort 2=<< -10 3=+10 >> 4=Load A 5=Search 6=  7=ToPlaylst 8=Load B"
    [ "$(nth "line:" 3)" != "line: Song 25/26" ] || fail "the tempo jump did not move"
    ;;
no_drive)
    # Without a drive the search does not open.
    mkdir -p "$work/lib"
    printf 'key F8\nlabels\n' > "$work/script"
    run
    grep -q '^popup: 35$' "$work/out" || fail "no pop-up 35"
    ;;
*)
    fail "unknown case"
    ;;
esac
echo "PASS ($case_name)"
