#!/usr/bin/env bash
# A DJ's session through the whole unit: the built deckhost with its interface on a private X
# server, panelsim as its front panel, a drive of generated songs attached.
#
#   card_fills     the application folder is a small tmpfs of its own (the card), the drive holds
#                  four songs and the background analysis is off. Two songs join the play queue
#                  with ToPlaylst; the card is filled to its last byte; two more songs join it.
#                  The press that meets the full card is not lost: the queue screen lists four
#                  entries. The DJ is told at once that nothing is saved: the notice is on screen
#                  before anything else is pressed, and once.
#   long_set_quit  the drive holds 100 songs, each analysed in the background by the real
#                  analysis program. As soon as the last one is analysed, the unit is asked to
#                  quit (SIGQUIT, the power-off's shutdown): its library ends and its teardown is
#                  over well within the supervisor's 10 s forced shutdown (their log lines), it
#                  exits with 0, and neither the forced shutdown nor the teardown watchdog shows in
#                  the log. Then the local.db the unit made is read by dbctl under the shell
#                  locales C.UTF-8 and C, whose order of the songs' titles differs from the unit's:
#                  "dbctl check" finds it healthy and "dbctl sql" sorts the titles in the unit's
#                  order.
#
#   deckhost_session_test.sh <case> <staged tree> <work folder> <LSan suppressions> <deckhost>
#                            <developer tools folder> <source folder>
#
# Every wait is for something seen (a line, a row, a screen that settles); each run has message
# queues, processes, mounts, /tmp and abstract sockets of its own (unshare).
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

# shellcheck source=../../support/unit_harness.sh
. "$source/tests/support/unit_harness.sh"

sql() {
    dbctl sql "$1" "$2" 2> /dev/null
}
ldb=$tree/app/local.db

# ---- card_fills ----

card_fills_outer() {
    needs_tools Xvfb import convert sox md5sum
    unit_tree "$stage" "$unit_build"
    for n in 1 2 3 4; do
        "$source/scripts/sample_song" "$tree/drive/song_$n.wav" 20 $((116 + 4 * n)) > /dev/null || fail "sample_song"
    done
    # Past the first start, the demo video off, the song list kept on screen when a song is
    # queued, and no background analysis: the presses are the library's only writes.
    unit_settings "32 0" "30 0" "20 1" "33 1"
}

drive_ready() {
    grep -q 'DB: New device loaded and ready.' "$tree/$run.out" &&
        [ "$(sql "$ldb" 'SELECT COUNT(*) FROM Songs WHERE session=0')" = 4 ]
}
queued_on_card() {
    [ "$(sql "$ldb" 'SELECT COUNT(*) FROM RBox')" = "$1" ]
}
notices() {
    grep -c "LCD: pop-up 9: The library cannot save anything" "$tree/$run.out"
}
# row_band: the selected row's band in the last screenshot ("top bottom"), when it shows one as
# wide as the list and one row high; nothing otherwise. Unlike selected_row, a row low in the list
# counts (the start-up picture is long gone).
row_band() {
    local rows
    rows=$(band "$last")
    [ -n "$rows" ] || return 0
    # shellcheck disable=SC2086
    set -- $rows
    [ $(($2 - $1)) -lt 20 ] && [ "$(pixels "$last" "400x$(($2 - $1 + 1))+40+$1" 'r - g > 80 && r - b > 80')" -gt 2000 ] &&
        echo "$rows"
}
# turn <detents>: the knob turned on a list, until the list shows its selected row moved and
# settled; the row's band in $moved_to.
turn() {
    listed() { settled && [ -n "$(row_band)" ]; }
    previous_sum=
    wait_for 60 "a list with its selected row, to turn by $1" listed
    local from
    from=$(row_band)
    press turn knob "$1"
    moved() { settled && moved_to=$(row_band) && [ -n "$moved_to" ] && [ "$moved_to" != "$from" ]; }
    previous_sum=
    wait_for 120 "the selected row to move by $1" moved
}

card_fills_inner() {
    # The card: a tmpfs of 3 MiB as the application folder, holding the library made outside.
    local app=$tree/app
    cp -a "$app" "$work/app.made" || fail "no copy of the library"
    mount -t tmpfs -o size=3m tmpfs "$app" || fail "no tmpfs for the card"
    cp -a "$work/app.made/." "$app/" || fail "the library does not fit on the card"
    start_x
    start_unit run
    wait_for 300 "the interface" test -s "$tree/backlight"
    wait_for 120 "the screen after the start-up picture" past_start_up
    wait_for 300 "the drive's songs in the library" drive_ready
    settle
    selected_row || press_and_settle click browse
    selected_row || fail "no song list on screen (see $last)"

    # Two songs in the queue while the card takes them.
    press click hot2_b
    wait_for 120 "the first song in the queue" queued_on_card 1
    turn 1
    press click hot2_b
    wait_for 120 "the second song in the queue" queued_on_card 2
    [ "$(notices)" = 0 ] || fail "told of a card that has room"

    # The card fills to its last byte.
    dd if=/dev/zero of="$app/filler" bs=4k > /dev/null 2>&1
    [ "$(df --output=avail -B1 "$app" | tail -n1 | tr -d ' ')" = 0 ] || fail "the card did not fill: $(df "$app")"

    # The third song meets the full card: the DJ is told at once, with nothing else pressed.
    turn 1
    press click hot2_b
    local popup
    popup=$(sed -n '/^style "lcd-popup"/,/^}/s/^ *bg\[NORMAL\] *= *"#\([0-9a-fA-F]\{6\}\)".*/\1/p' \
        "$tree/deckhost/resources/themes/GrayRed480x272/gtk-2.0/gtkrc")
    [ -n "$popup" ] || fail "no pop-up colour in the theme"
    local r=$((16#${popup:0:2})) g=$((16#${popup:2:2})) b=$((16#${popup:4:2}))
    # The notice: its line, and a box of the pop-ups' colour over the middle of the song list
    # (most of the 10,800 pixels looked at; the list shows none of that colour there).
    told() {
        [ "$(notices)" -ge 1 ] && settled &&
            [ "$(pixels "$last" "180x60+150+105" "r == $r && g == $g && b == $b")" -gt 8000 ]
    }
    wait_for 60 "the notice that nothing is saved, on screen" told
    press_and_settle click back

    # The fourth song joins the queue on the copy in memory.
    turn 1
    press click hot2_b

    # The queue screen: its rows, one below the other as the selected row goes down a detent,
    # are counted while they show text.
    press_and_settle click queue
    local first
    first=$(row_band)
    [ -n "$first" ] || fail "no queue on screen (see $last)"
    turn 1
    local top=${first%% *}
    local height=$((${moved_to%% *} - top))
    [ "$height" -gt 0 ] || fail "the queue's selected row does not go down: $first, then $moved_to"
    local rows=0
    while [ $rows -lt 10 ] &&
        [ "$(pixels "$last" "150x$((height - 1))+40+$((top + rows * height))" 'r > 150 && g > 150 && b > 150')" -gt 10 ]; do
        rows=$((rows + 1))
    done
    [ "$rows" = 4 ] || fail "the queue lists $rows entries after four presses (see $last)"
    [ "$(notices)" = 1 ] || fail "told $(notices) times that nothing is saved"
    grep -q "DB: The card cannot be written" "$tree/$run.out" || fail "the library never went over to its copy"
    quit_unit deckhost
    stop_board
}

# ---- long_set_quit ----

songs=100
# The supervisor's forced shutdown comes this long after the quit, the teardown watchdog as long
# after that: a quit that ends in time shows neither.
forced_after_ms=10000
# Titles whose order differs between the unit's locale and C: punctuation the unit's collation
# passes over, accented letters it sorts beside their base letters.
heads=("Apple" "_zebra" "Émile" "Fable" "'Oak" "éclair" "Eden" "-dash" "Zulu" "Ángel")

long_set_quit_outer() {
    needs_tools Xvfb sox md5sum
    unit_tree "$stage" "$unit_build"
    ln -s "$(command -v md5sum)" "$tree/tools/md5sum"
    "$source/scripts/sample_song" "$work/song.wav" 2 > /dev/null || fail "sample_song"
    local size i song
    size=$(stat -c %s "$work/song.wav")
    for i in $(seq $songs); do
        song="$tree/drive/${heads[$((i % ${#heads[@]}))]} $i.wav"
        cp "$work/song.wav" "$song"
        # Songs of their own: the last sample differs, so each is analysed.
        printf "$(printf '\\%03o\\%03o' $((i & 255)) $((i >> 8)))" |
            dd of="$song" bs=1 seek=$((size - 2)) conv=notrunc 2> /dev/null || fail "no song $i"
    done
    [ "$(md5sum "$tree/drive/"*.wav | cut -c1-32 | sort -u | wc -l)" = $songs ] || fail "songs alike"
    # Past the first start and the demo video off.
    unit_settings "32 0" "30 0"
}

analysed() {
    [ "$(sql "$ldb" 'SELECT COUNT(*) FROM Songs WHERE session=0 AND is_analysed=1')" = $songs ]
}

long_set_quit_inner() {
    # After a long session AddressSanitizer's quarantine of freed memory is full, and every free
    # of the teardown would first recycle as much of it, seconds of the sanitizer's own on a
    # loaded machine: with a small quarantine the time measured is the unit's.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=8:allocator_release_to_os_interval_ms=-1"
    start_x
    start_unit run
    wait_for 300 "the interface" test -s "$tree/backlight"
    wait_for 120 "the screen after the start-up picture" past_start_up
    wait_for 900 "the analysis of $songs songs" analysed

    # The quit, timed from the signal to the library's end and to the end of the teardown (its
    # last lines); the sanitizers' own work at the exit comes after and is not the unit's.
    local out=$tree/run.out begin library_ms= teardown_ms= now_ms
    begin=$(date +%s%N)
    kill -QUIT "$unit"
    while kill -0 "$unit" 2> /dev/null; do
        now_ms=$((($(date +%s%N) - begin) / 1000000))
        [ -z "$library_ms" ] && grep -q "^DB: The library has ended" "$out" && library_ms=$now_ms
        [ -z "$teardown_ms" ] && grep -q "^Sqlite memory usage" "$out" && teardown_ms=$now_ms
        sleep 0.1
    done
    wait "$unit"
    local rc=$?
    stop_board
    local late
    late=$(grep "after the shutdown command" "$out" | sort | uniq -c | head)
    [ $rc = 0 ] || fail "deckhost ended with $rc: $(tail -20 "$tree/run.err")"
    grep -q "Teardown did not finish" "$out" && fail "the teardown watchdog ended the program: $late"
    grep -q "ForceShutdownCmd received" "$out" && fail "the forced shutdown came: $late"
    [ -n "$library_ms" ] || fail "no end of the library in the log"
    [ -n "$teardown_ms" ] || fail "no end of the teardown in the log"
    [ "$teardown_ms" -lt $forced_after_ms ] ||
        fail "the library ended $library_ms ms after the quit, the teardown $teardown_ms ms after: $late"
    echo "the library ended $library_ms ms after the quit, the teardown $teardown_ms ms after"
}

# The local.db the unit made, read under other shell locales.
long_set_quit_after() {
    # Sorted afresh ("+title"), not read along the title index.
    local list="SELECT title FROM Songs WHERE session=0 ORDER BY +title COLLATE EURO;"
    local unit_order locale checked listed
    unit_order=$(LC_ALL=en_US.UTF-8 dbctl sql "$ldb" "$list") || fail "dbctl sql"
    [ "$(printf '%s\n' "$unit_order" | wc -l)" = $songs ] || fail "the library lists: $unit_order"
    [ "$unit_order" != "$(printf '%s\n' "$unit_order" | LC_ALL=C sort -f)" ] ||
        fail "the titles sort alike in C: no test of the locale"
    for locale in C.UTF-8 C; do
        checked=$(LC_ALL=$locale dbctl check "$ldb" 2>&1)
        [ "$checked" = ok ] || fail "dbctl check under $locale: $(printf '%s\n' "$checked" | head -5)"
        listed=$(LC_ALL=$locale dbctl sql "$ldb" "$list" 2>&1)
        [ "$listed" = "$unit_order" ] ||
            fail "dbctl sql under $locale sorts $(printf '%s\n' "$listed" | head -4 | tr '\n' '|')..., the unit $(printf '%s\n' "$unit_order" | head -4 | tr '\n' '|')..."
    done
}

if [ $inner = 0 ]; then
    needs_namespaces
    rm -rf "$work"
    "${case_name}_outer"
    unshare --ipc --pid --fork --mount-proc --mount --net bash "$0" --inner "$@" || exit $?
    if declare -F "${case_name}_after" > /dev/null; then "${case_name}_after"; fi
    # Passed: the program copies, the drive and the screenshots go (a failure keeps them).
    rm -rf "$tree/deckhost" "$tree/trackscan" "$tree/drive" "$tree/shots"
    echo "PASS ($case_name)"
    exit 0
fi

# Inside the namespaces: a private /tmp.
# shellcheck source=../../support/private_tmp.sh
. "$source/tests/support/private_tmp.sh"
private_tmp "$work" "$tools" "$stage" "$source" || fail "no private /tmp"
export LSAN_OPTIONS="suppressions=$suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
pids=()
unit=
trap stop_all EXIT
"${case_name}_inner"
exit 0
