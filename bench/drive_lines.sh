#!/usr/bin/env bash
# How long a drive takes to come into use when it holds a playlist of one 2 MB line, a playlist
# of 1 MB whose lines walk a folder link back to the drive's root ("loop -> ."), or a hash
# list of 20,000 lines naming the same song and hash, beside the same drive without them. Each
# run starts the whole deckhost (release, interface on a private Xvfb, the unit's tree of the
# journeys' harness) in namespaces of its own with the drive attached; the time is taken from the
# start of the drive's set-up ("Setting up generic storage device") and from the program's start
# to "DB: New device loaded and ready". The drive's song was analysed by a first
# run, so its analysis files are there and the hash list has something to take up; each timed run
# is a unit that never saw the drive (both databases new); the playlist is also set beside the
# same playlist without its long line. `dbctl scan` of the drive with and without the playlist
# is timed as well, and with the link-loop playlist. The goal is each crafted drive within twice
# the clean drive's time; with the link-loop playlist within three times and 5 s.
#
#   bench/drive_lines.sh [BUILD_DIR]   (default build/release, whose staged tree is built; as root)
set -uo pipefail
fail() {
    echo "drive_lines: $*" >&2
    exit 1
}

if [ "${1:-}" = --inner ]; then
    # One run: $tree/NAME.elapsed gets "setup_ms start_ms", the ms from the drive's set-up and
    # from the program's start to the first line holding LINE. No panel: the control module
    # plays without one on a host build.
    tree=$2 until=$3 name=$4
    mount -t tmpfs tmpfs /tmp || fail "no private /tmp"
    export DISPLAY=:7
    Xvfb :7 -screen 0 480x272x24 -nolisten tcp > /dev/null 2>&1 &
    while [ ! -S /tmp/.X11-unix/X7 ]; do sleep 0.05; done
    start=$(date +%s%N)
    env DECKHOST_TOOL_DIR="$tree/tools" DECKHOST_FB0="$tree/fb0" DECKHOST_FB1="$tree/fb1" \
        DECKHOST_LOCK_FILE="$tree/quilo.lock" DECKHOST_UDEV_EVENTS="$tree/udev-events" \
        DECKHOST_UDEV_DEVICES="$tree/devices" DECKHOST_USBMUX_EVENTS="$tree/usbmux-events" \
        DECKHOST_MOUNTS="$tree/mounts" DECKHOST_SYSFS_ROOT="$tree/sys" DECKHOST_PLAYER_MOUNTS="$tree/mnt/ipod" \
        DECKHOST_UPDATE_FIFO="$tree/update-notify" DECKHOST_UPDATE_LINK="$tree/requested-fwupdate" \
        DECKHOST_BACKLIGHT="$tree/backlight" DECKHOST_CAPTURE_DIR="$tree/capture" DECKHOST_RT_SCHED=0 \
        DECKHOST_PCM_PLAYBACK=sim: DECKHOST_PCM_CAPTURE=sim: DECKHOST_APP_DIR="$tree/app" \
        "$tree/deckhost/bin/deckhost" -v > "$tree/$name.out" 2> "$tree/$name.err" &
    pid=$!
    setup=""
    tries=60000
    while [ $tries -gt 0 ] && kill -0 $pid 2> /dev/null && ! grep -qs -- "$until" "$tree/$name.out"; do
        [ -n "$setup" ] || ! grep -qs "Setting up generic storage device" "$tree/$name.out" || setup=$(date +%s%N)
        sleep 0.01
        tries=$((tries - 1))
    done
    end=$(date +%s%N)
    kill -QUIT $pid
    wait $pid || fail "$name ended with $?: $(tail -5 "$tree/$name.err")"
    grep -q -- "$until" "$tree/$name.out" || fail "no line \"$until\" in $name: $(tail -5 "$tree/$name.out")"
    echo "$(((end - ${setup:-$start}) / 1000000)) $(((end - start) / 1000000))" > "$tree/$name.elapsed"
    exit 0
fi

cd "$(dirname "$0")/.." || exit 1
source=$PWD
build=${1:-build/release}
if [ "$build" = build/release ] && [ -z "${NO_BUILD:-}" ]; then
    cmake --preset release > /dev/null
    cmake --build --preset release -j3 --target deckhost_stage dbctl > /dev/null || exit 1
fi
stage=$(cd "$build/stage" && pwd)
tools=$(cd "$build/tools" && pwd)
# The unit sets up only a drive that is a file system of its own: the bench runs in a mount
# namespace of its own, where the drive is a tmpfs that every run shares.
if [ "$(id -u)" = 0 ] && [ "${DRIVE_NAMESPACE:-}" != 1 ]; then
    NO_BUILD=1 DRIVE_NAMESPACE=1 exec unshare --mount bash "$source/bench/drive_lines.sh" "$build"
fi
# Not under /tmp: each run gets a /tmp of its own.
work=$(mktemp -d -p /var/tmp)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
export LC_ALL=en_US.UTF-8
tree=$work/tree
# shellcheck source=../tests/support/unit_harness.sh
. "$source/tests/support/unit_harness.sh"
needs_namespaces
needs_tools Xvfb sox lame python3
unit_tree "$stage"
echo "/dev/sdz1 ID_FS_UUID=1234-ABCD ID_FS_LABEL=LINES" > "$tree/devices"
printf '#!/bin/sh\nexec "%s" "$@"\n' "$(command -v md5sum)" > "$tree/tools/md5sum"
chmod +x "$tree/tools/md5sum"
drive=$tree/drive
drive_mounted "$drive"
mkdir -p "$drive/Music"
"$source/scripts/sample_song" "$drive/Music/song.mp3" 6 > /dev/null || fail "no song"
hash=$(md5sum < "$drive/Music/song.mp3" | cut -c1-32)
size=$(stat -c %s "$drive/Music/song.mp3")

# timed LINE NAME: a unit that never saw the drive, until LINE; sets setup_ms and start_ms.
timed() {
    rm -f "$drive/Quilo4_Database/Korvel_DJ_DB.db"* "$tree/app/local.db"*
    unit_settings "32 0" "30 0"
    unshare --ipc --pid --fork --mount-proc --mount --net bash "$source/bench/drive_lines.sh" --inner \
        "$tree" "$1" "$2" || fail "the run $2 failed"
    read -r setup_ms start_ms < "$tree/$2.elapsed"
}

playlist() { # [short]: the same entries without the long line
    python3 -c "import sys; sys.stdout.write('#EXTM3U\n/Music/song.mp3\n' + ('' if sys.argv[1] else 'a/' * (1 << 20) + 'song.mp3\n') + 'song.mp3\n')" \
        "${1:-}" > "$drive/Music/list.m3u"
}
# 1 MB of lines each 33 folders through the loop deep (as deep as a kept path may be) to a song
# that is not at the root, so that every shorter tail of the line is tried too.
loops() { # [off]: the playlist and the link gone
    rm -f "$drive/loop" "$drive/loops.m3u"
    [ "${1:-}" = off ] && return
    ln -s . "$drive/loop"
    python3 -c "import sys; sys.stdout.write('#EXTM3U\n' + ('loop/' * 33 + 'song.mp3\n') * ((1 << 20) // 174))" \
        > "$drive/loops.m3u"
}
hash_list() {
    python3 -c "import sys; sys.stdout.write('Hash Helper v1\n' + 'Music/song.mp3\t$hash\tx\t$size\t0\n' * 20000)" \
        > "$drive/Quilo4_Database/hashes.dat"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
seconds() { awk -v a="$1" 'BEGIN { printf "%.2f", a / 1000 }'; }
report() { # NAME CRAFTED_SETUP CRAFTED_START CLEAN_SETUP CLEAN_START
    printf '%-34s set-up %6s s (clean %s s, %sx)   from the start %6s s (clean %s s, %sx)\n' "$1" \
        "$(seconds "$2")" "$(seconds "$4")" "$(ratio "$2" "$4")" "$(seconds "$3")" "$(seconds "$5")" "$(ratio "$3" "$5")"
}

timed "Analysis of .* completed" analysed
[ -f "$drive/Quilo4_Database/analysis/${hash:0:2}/${hash:2}.sar" ] || fail "the song was not analysed"
ready="DB: New device loaded and ready"
timed "$ready" clean
clean_setup=$setup_ms clean_start=$start_ms
playlist
timed "$ready" playlist
list_setup=$setup_ms list_start=$start_ms
grep -q "Skipping line 3 of playlist" "$tree/playlist.err" || fail "the long line was not refused"
playlist short
timed "$ready" short
short_setup=$setup_ms short_start=$start_ms
rm -f "$drive/Music/list.m3u"
loops
timed "$ready" loops
loops_setup=$setup_ms loops_start=$start_ms
loops off
hash_list
timed "$ready" hashes
hashes_setup=$setup_ms hashes_start=$start_ms
[ ! -e "$drive/Quilo4_Database/hashes.dat" ] || fail "the hash list was not read"
timed "$ready" clean2
clean2_setup=$setup_ms clean2_start=$start_ms
echo "deckhost, a drive with one analysed song (clean: $(seconds "$clean_setup") and $(seconds "$clean2_setup") s from the set-up):"
report "playlist of one 2 MB line" "$list_setup" "$list_start" "$clean_setup" "$clean_start"
report "  against the playlist without it" "$list_setup" "$list_start" "$short_setup" "$short_start"
report "link-loop playlist of 1 MB" "$loops_setup" "$loops_start" "$clean_setup" "$clean_start"
report "hash list of 20,000 repeated lines" "$hashes_setup" "$hashes_start" "$clean2_setup" "$clean2_start"

# dbctl scan of the drive: clean, then with the playlist (a unit that never saw it each time).
scan_ms() {
    rm -f "$drive/Quilo4_Database/Korvel_DJ_DB.db"* "$work/app/local.db"*
    mkdir -p "$work/app"
    local start
    start=$(date +%s%N)
    DECKHOST_APP_DIR=$work/app "$tools/dbctl" scan "$drive" > "$work/scan.out" 2>&1 || fail "$(tail -5 "$work/scan.out")"
    echo $((($(date +%s%N) - start) / 1000000))
}
scan_clean=$(scan_ms)
playlist
scan_list=$(scan_ms)
grep -q "Skipping line 3 of playlist" "$work/scan.out" || fail "dbctl scan: the long line was not refused"
echo "dbctl scan: clean $(seconds "$scan_clean") s, with the playlist of one 2 MB line $(seconds "$scan_list") s ($(ratio "$scan_list" "$scan_clean")x)"
rm -f "$drive/Music/list.m3u"
loops
scan_loops=$(scan_ms)
loops off
echo "dbctl scan: with the link-loop playlist of 1 MB $(seconds "$scan_loops") s ($(ratio "$scan_loops" "$scan_clean")x)"
