#!/usr/bin/env bash
# The whole unit on a stranger's drive where named pipes, links to files off the drive and
# folders linked off the drive stand in the places of the files it opens: the built deckhost
# with its interface on a private X server (Xvfb), panelsim as its front panel, the drive
# attached by its event, the real analysis program and hash tool. One start carries every row,
# each on a song of its own or, for the deck's loads, one after the other on the song at the top
# of the list.
#
#   set-up      reserve-pipe        the reserve file the set-up writes is a pipe
#               hashlist-wfv-pipe   a computer's hash list names a song whose waveform is a pipe
#               hashlist-wfv-link   ... whose waveform is a link off the drive
#               takeover-wfv-pipe   the background analysis finds analysis files for a song's hash
#                                   whose waveform is a pipe
#               takeover-wfv-link   ... a link off the drive
#   deck load   wfv-pipe wfv-link   the loaded song's waveform (read by the interface)
#               sek-pipe sek-link   its seek table (read by deck A's decoder thread)
#               sar-pipe sar-link   its result file (both)
#               folder-link         the folder of its analysis files
#               song-pipe song-link the song itself
#
# Each row checks what is seen: the run goes on as on a clean drive (the drive comes into use,
# every other song is analysed, each load is answered, the screen answers the panel after it),
# the line that names the refused file and why, and every file off the drive byte for byte as
# it was and unread (access times set two days back, which relatime would move on any read).
# The run ends by the panel's quit, with neither the forced shutdown nor the teardown watchdog.
#
#   deckhost_confine_test.sh <staged tree> <work folder> <LSan suppressions> <deckhost>
#                            <developer tools folder> <source folder> [row...]
#
# Given rows, only those are planted (to see one row alone).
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
drive=$tree/drive
outside=$work/outside
keep=$work/keep
row=set-up

fail() {
    echo "FAIL ($row): $*" >&2
    exit 1
}
wanted() { [ "$only" = "  " ] || [[ "$only" == *" $1 "* ]]; }

# shellcheck source=../support/unit_harness.sh
. "$source/tests/support/unit_harness.sh"

analysis_dir=$drive/Quilo4_Database/analysis
# files_of <hash>: the base path of the hash's analysis files.
files_of() { echo "$analysis_dir/${1:0:2}/${1:2}"; }
hash_of() { md5sum < "$1" | cut -c1-32; }

if [ $inner = 0 ]; then
    needs_namespaces
    needs_tools Xvfb import convert sox lame md5sum
    [ -x "$stage/trackscan/mx35r/trackscan" ] || fail "no staged analysis program in $stage"
    rm -rf "$work"
    mkdir -p "$work" "$outside" "$keep"
    needs_access_times "$work"
    unit_tree "$stage" "$unit_build"
    ln -s "$(command -v md5sum)" "$tree/tools/md5sum"
    mkdir -p "$drive/Quilo4_Database"
    # The songs, each of its own tempo so that no two share a hash; the deck's song sorts first.
    bpm=100
    for song in a_deck t_pipe t_link l_pipe l_link; do
        "$source/scripts/sample_song" "$drive/$song.mp3" 4 $bpm > /dev/null || fail "no song"
        bpm=$((bpm + 4))
    done
    # One analysis, as the analysis program leaves it, copied wherever a row needs valid files.
    mkdir -p "$work/scratch"
    cp "$drive/a_deck.mp3" "$work/scratch/"
    unshare --ipc "$stage/trackscan/mx35r/trackscan" "$work/scratch/a_deck.mp3" "$work/scratch" \
        "$(hash_of "$work/scratch/a_deck.mp3")" -g0 -p4 > "$work/scratch.log" 2>&1 || fail "no analysis: $(tail -3 "$work/scratch.log")"
    valid=$(files_of "$(hash_of "$work/scratch/a_deck.mp3")" | sed "s|^$analysis_dir|$work/scratch/Quilo4_Database/analysis|")
    [ -f "$valid.sar" ] && [ -f "$valid.wfv" ] || fail "the analysis left no files"

    # plant_wfv <hash> <pipe|link> <name off the drive>: a valid result file for the hash and a
    # waveform that is a pipe or a link to a valid one off the drive.
    plant_wfv() {
        local base
        base=$(files_of "$1")
        mkdir -p "$(dirname "$base")"
        cp "$valid.sar" "$base.sar"
        if [ "$2" = pipe ]; then
            mkfifo "$base.wfv"
        else
            cp "$valid.wfv" "$outside/$3.wfv"
            ln -s "$outside/$3.wfv" "$base.wfv"
        fi
    }
    wanted reserve-pipe && mkfifo "$drive/Quilo4_Database/db_reserved_space"
    wanted takeover-wfv-pipe && plant_wfv "$(hash_of "$drive/t_pipe.mp3")" pipe
    wanted takeover-wfv-link && plant_wfv "$(hash_of "$drive/t_link.mp3")" link takeover
    # The hash list names the songs by hashes of its own, whose files are planted.
    list=
    for song in l_pipe l_link; do
        wanted "hashlist-wfv-${song#l_}" || continue
        hash=$(printf 'hash list %s' "$song" | md5sum | cut -c1-32)
        plant_wfv "$hash" "${song#l_}" hashlist
        list="$list/$song.mp3	$hash		$(stat -c %s "$drive/$song.mp3")	0
"
    done
    [ -n "$list" ] && printf 'Hash Helper v1\n%s' "$list" > "$drive/Quilo4_Database/hashes.dat"
    # Past the first start (no language question), no demo video.
    unit_settings "32 0" "30 0"
    unshare --ipc --pid --fork --mount-proc --mount --net bash "$0" --inner "$stage" "$work" "$suppressions" \
        "$unit_build" "$tools" "$source" "$@"
    exit $?
fi

# Inside the namespaces: a private /tmp, the X server, panelsim and deckhost.
# shellcheck source=../support/private_tmp.sh
. "$source/tests/support/private_tmp.sh"
private_tmp "$work" "$tools" "$stage" || fail "no private /tmp"
export LSAN_OPTIONS="suppressions=$suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
pids=()
trap stop_all EXIT

# Every file off the drive two days unread, and its snapshot to compare with.
watch_outside
expect_line() {
    grep -qF -- "$1" "$tree/run.out" || fail "no line \"$1\": $(grep -e '^Drive:' -e 'refused' "$tree/run.out" | tail -5)"
}

sql() { dbctl sql "$tree/app/local.db" "$1" 2> /dev/null; }
analysed() { [ "$(sql 'SELECT COUNT(*) FROM Songs WHERE is_analysed=1;')" = 5 ]; }

start_x
start_unit run

# The set-up rows: the drive comes into use, every song is analysed (those whose planted files
# were refused by the analysis program), and what was refused is named.
row=set-up
wait_for 300 "the drive in use" grep -q "DB: New device loaded and ready" "$tree/run.out"
wait_for 600 "every song analysed" analysed
expect_outside_untouched
for row in reserve-pipe hashlist-wfv-pipe hashlist-wfv-link takeover-wfv-pipe takeover-wfv-link; do
    wanted $row || continue
    case $row in
        reserve-pipe) expect_line "Drive: $drive/Quilo4_Database/db_reserved_space is refused: it is no regular file" ;;
        hashlist-wfv-*)
            song=l_${row#hashlist-wfv-}
            hash=$(printf 'hash list %s' "$song" | md5sum | cut -c1-32)
            expect_line "Drive: $(files_of "$hash").wfv is refused: $([ "$song" = l_pipe ] && echo "it is no regular file" || echo "it is a symbolic link")"
            ;;
        takeover-wfv-*)
            song=t_${row#takeover-wfv-}
            expect_line "Drive: $(files_of "$(hash_of "$drive/$song.mp3")").wfv is refused: $([ "$song" = t_pipe ] && echo "it is no regular file" || echo "it is a symbolic link")"
            ;;
    esac
done

# The deck's rows, on the song at the top of the list, each load from the list onto deck A.
list_shown() { settled && selected_row; }
wait_for 120 "the browse list" list_shown
browse=$now
deck_hash=$(dbctl sql "$drive/Quilo4_Database/Korvel_DJ_DB.db" \
    "SELECT analysis_hash FROM Songs WHERE file_path='/a_deck.mp3';" 2> /dev/null)
[ "$deck_hash" = "$(hash_of "$drive/a_deck.mp3")" ] || fail "the deck's song was not analysed: '$deck_hash'"
deck_files=$(files_of "$deck_hash")

# plant_deck <row>: puts the row's plant in place, the real file kept aside; sets planted (the
# path the refusal names) and why.
plant_deck() {
    local kind=${1##*-} file
    case $1 in
        wfv-* | sek-* | sar-*) file=$deck_files.${1%%-*} ;;
        song-*) file=$drive/a_deck.mp3 ;;
        folder-*) file=$(dirname "$deck_files") ;;
    esac
    planted=$file
    mv "$file" "$keep/real"
    if [ "$kind" = pipe ]; then
        mkfifo "$file"
        why="it is no regular file"
    else
        cp -r "$keep/real" "$outside/$1"
        ln -s "$outside/$1" "$file"
        why="it is a symbolic link"
        watch_outside
    fi
}
unplant_deck() {
    rm -f "$planted"
    mv "$keep/real" "$planted"
}
count() { grep -c -e "$1" "$tree/run.out"; }
answered() {
    [ "$(count "SND: Deck 0: Load [0-9]* ERROR")" -gt "$errors" ] || [ "$(count "^Deck A Loaded")" -gt "$loads" ]
}
for row in wfv-pipe wfv-link sek-pipe sek-link sar-pipe sar-link folder-link song-pipe song-link; do
    wanted "$row" || continue
    plant_deck "$row"
    errors=$(count "SND: Deck 0: Load [0-9]* ERROR")
    loads=$(count "^Deck A Loaded")
    popups=$(count "LCD: pop-up ")
    press click hot3_a
    wait_for 60 "deck A's answer to the load" answered
    expect_outside_untouched
    if [ "$row" = folder-link ]; then
        expect_line "DB: $planted on the drive at $drive is refused: $why"
    else
        expect_line "Drive: $planted is refused: $why"
    fi
    # A load that failed says so on screen; the pop-up goes with the panel's enter.
    if [ "$(count "SND: Deck 0: Load [0-9]* ERROR")" -gt "$errors" ]; then
        popped() { [ "$(count "LCD: pop-up ")" -gt "$popups" ]; }
        wait_for 60 "the load error on screen" popped
        press click enter
    fi
    # The screen answers the panel: the list (a load shows the decks), the play queue, the list.
    press click browse
    wait_for 60 "the list after the load" shows "$browse"
    press click queue
    wait_for 60 "the play queue on screen" changed_from "$browse"
    press click browse
    wait_for 60 "the list again" shows "$browse"
    unplant_deck
done

row=quit
quit_unit deckhost
grep -q -e "Teardown did not finish" -e "ForceShutdownCmd received" "$tree/run.out" &&
    fail "the end was forced: $(grep -e "Teardown did not" -e "ForceShutdown" "$tree/run.out")"
echo "PASS"
