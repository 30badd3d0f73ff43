#!/usr/bin/env bash
# The videos on the whole unit: the built deckhost on a private X server, panelsim as its front
# panel, a drive attached by its event and the fake media player (tools/fakeplayer) in the
# player's place, logging its arguments and the first bytes of the file it was given. The unit
# opens each video itself and hands the player the open file ("/proc/self/fd/3" in the player),
# never a path of the drive to open again.
#
#   video_journey_test.sh <case> <staged tree> <work folder> <LSan suppressions> <deckhost>
#                         <developer tools folder> <source folder>
#
#   player      the Video Player: the settings key, its category, the drive's video in its list,
#               played: the player reads the video's bytes through the file handed to it; a stop
#               key ends it and the settings key answers
#   fifo        the demo setting on and the Video Player's saved link pointing at the drive's
#               video, where a pipe now stands: the demo loop plays the default video at once,
#               the pipe stays a pipe, the stop key and the settings key answer
#   link        the same with a link to a file off the drive in the video's place: that file
#               stays unread (its access time two days back) and unchanged
#   node        the same with a device node in the video's place
#
# The demo's countdown is held (FAKEPLAYER_HOLD) until the drive is in use, so that the demo
# loop opens the link on a drive the unit works on. Every wait is for something seen, bounded
# generously for a loaded two-processor machine under AddressSanitizer. Each run has message
# queues, processes, /tmp and abstract sockets of its own (unshare).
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
outside=$work/outside

fail() {
    echo "FAIL ($case_name): $*" >&2
    exit 1
}

# shellcheck source=../support/unit_harness.sh
. "$source/tests/support/unit_harness.sh"

if [ $inner = 0 ]; then
    needs_namespaces
    needs_tools Xvfb import convert md5sum
    rm -rf "$work"
    mkdir -p "$work" "$outside"
    touch "$work/probe" && touch -a -d '2 days ago' "$work/probe" && cat "$work/probe" > /dev/null
    if [ "$(stat -c %X "$work/probe")" -lt $(($(date +%s) - 86400)) ]; then
        echo "SKIP ($case_name): reads do not move access times on $(findmnt -n -o TARGET -T "$work") (noatime)"
        exit 77
    fi
    unit_tree "$stage" "$unit_build"
    ln -s "$tools/fakeplayer" "$tree/tools/mplayer"
    mkdir -p "$tree/app/resources/video"
    printf 'the default video' > "$tree/app/resources/video/default.avi"
    printf 'the countdown video' > "$tree/app/resources/video/countdown.avi"
    printf 'the clip on the drive' > "$tree/drive/clip.avi"
    printf 'a file off the drive' > "$outside/secret.avi"
    if [ "$case_name" = player ]; then
        # Past the first start, no demo.
        unit_settings "32 0" "30 0"
    else
        # Past the first start, the demo on; the Video Player's link names the drive's video,
        # where the drive now holds the case's plant.
        unit_settings "32 0" "30 1"
        ln -s "$tree/drive/clip.avi" "$tree/app/video_link.slink"
        rm "$tree/drive/clip.avi"
        case $case_name in
            fifo) mkfifo "$tree/drive/clip.avi" ;;
            link) ln -s "$outside/secret.avi" "$tree/drive/clip.avi" ;;
            node)
                mknod "$tree/drive/clip.avi" c 1 3 2> /dev/null && head -c 0 "$tree/drive/clip.avi" 2> /dev/null || {
                    echo "SKIP ($case_name): no device node that opens can be made here"
                    exit 77
                }
                ;;
            *) fail "no case $case_name" ;;
        esac
    fi
    unshare --ipc --pid --fork --mount-proc --mount --net bash "$0" --inner "$@"
    exit $?
fi

# Inside the namespaces: a private /tmp, the X server, panelsim and deckhost.
# shellcheck source=../support/private_tmp.sh
. "$source/tests/support/private_tmp.sh"
private_tmp "$work" "$tools" "$stage" || fail "no private /tmp"
export LSAN_OPTIONS="suppressions=$suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export FAKEPLAYER_LOG=$tree/player.log FAKEPLAYER_LENGTH_MS=300 FAKEPLAYER_HOLD=$tree/videos-may-end
pids=()
trap stop_all EXIT

# Every file off the drive two days unread.
aged=$(($(date +%s) - 2 * 86400))
touch -a -d "@$aged" "$outside/secret.avi"
expect_outside_untouched() {
    [ "$(stat -c %X "$outside/secret.avi")" = "$aged" ] || fail "the file off the drive was read"
    [ "$(cat "$outside/secret.avi")" = 'a file off the drive' ] || fail "the file off the drive was changed"
}
player_lines() { grep -c " $1" "$tree/player.log" 2> /dev/null; }
# The player was handed every video open, never a path.
expect_handed() {
    grep -q " args .*$tree" "$tree/player.log" && fail "the player was given a path: $(grep ' args ' "$tree/player.log")"
    [ "$(grep -c ' args .* /proc/self/fd/3$' "$tree/player.log")" = "$(grep -c ' args ' "$tree/player.log")" ] ||
        fail "the player was not handed its file: $(grep ' args ' "$tree/player.log")"
}
# A video that a stop key ends, then the settings key answers on the screen.
stop_and_answer() {
    local finished
    finished=$(grep -c "VID: Terminated, sending mVideoFinished (0)" "$tree/run.out")
    press click back
    ended() { [ "$(grep -c "VID: Terminated, sending mVideoFinished (0)" "$tree/run.out")" -gt "$finished" ]; }
    wait_for 60 "the video's end after the stop key" ended
    grep -q " cmd quit$" "$tree/player.log" || fail "the stop key told the player nothing: $(cat "$tree/player.log")"
    settle
    press_and_settle click settings
}

start_x
start_unit run
wait_for 300 "the drive in use" grep -q "DB: New device loaded and ready" "$tree/run.out"

case $case_name in
    player)
        # The chosen video plays until it is stopped.
        wait_for 300 "the interface" test -s "$tree/backlight"
        wait_for 120 "the screen after the start-up picture" past_start_up
        # The settings, down to the Video Player (category 6), its list, the drive's video.
        press_and_settle click settings
        for _ in 1 2 3 4 5 6; do press_and_settle turn knob 1; done
        press_and_settle click enter
        press click enter
        playing() { grep -q " read the clip on the drive$" "$tree/player.log"; }
        wait_for 60 "the chosen video in the player" playing
        expect_handed
        stop_and_answer
        ;;
    fifo | link | node)
        # The countdown plays (the unit's own file), held until the drive is in use; then the
        # demo loop opens the link.
        wait_for 120 "the countdown" grep -q " read the countdown video$" "$tree/player.log"
        : > "$tree/videos-may-end"
        playing() { grep -q " read the default video$" "$tree/player.log"; }
        wait_for 60 "the demo loop on the default video" playing
        grep -q "VID: Selected file missing, playing default." "$tree/run.out" ||
            fail "no line for the missing video: $(grep VID "$tree/run.out")"
        why="it is no regular file"
        [ "$case_name" = link ] && why="it is a symbolic link"
        grep -qF "Drive: $tree/drive/clip.avi is refused: $why" "$tree/run.out" ||
            fail "no line refusing the planted video: $(grep -e Drive: -e VID "$tree/run.out")"
        expect_handed
        grep -q " read the clip\| read a file off" "$tree/player.log" && fail "the player read the planted file"
        stop_and_answer
        case $case_name in
            fifo) [ -p "$tree/drive/clip.avi" ] || fail "the pipe was replaced" ;;
            link) [ -L "$tree/drive/clip.avi" ] || fail "the link was replaced" ;;
            node) [ -c "$tree/drive/clip.avi" ] || fail "the device node was replaced" ;;
        esac
        ;;
esac
expect_outside_untouched
quit_unit deckhost
rm -rf "$tree/deckhost" "$tree/trackscan" "$tree/shots"
echo PASS
