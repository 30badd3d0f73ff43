#!/usr/bin/env bash
# deckhost's peak memory with a stranger's drive: once with a drive holding one song, once with
# the same song carrying a 20 MB ID3 title, once with the plain song beside files whose containers
# nest and repeat without end (an MP4 of 20,000 nested atoms, a WAV whose ID3 chunk nests 30,000
# chapters, a WAV of 2,000,000 empty chunks), and once each with the plain song on a drive whose
# database holds an index on an expression asking for 300 MB per row written, or a row with a
# 200 MB title. Each run starts the whole program (interface on a
# private Xvfb, the real analysis program), waits until the drive is scanned, merged and its song
# analysed and shown, and reads the program's peak resident memory (VmHWM) before it quits. The
# figures, the time from the start to the end of the analysis and the differences are printed;
# the goal is a difference within 20 MB.
#
#   bench/deckhost_tag_memory.sh [BUILD_DIR]   (default build/release, whose staged tree is built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
if [ "$build" = build/release ] && [ -z "${NO_BUILD:-}" ]; then
    cmake --preset release > /dev/null
    cmake --build --preset release -j3 --target deckhost_stage > /dev/null
fi
stage=$(cd "$build/stage" && pwd)
for tool in Xvfb sox lame python3 unshare sqlite3; do
    command -v "$tool" > /dev/null || { echo "needs $tool" >&2; exit 1; }
done
# Not under /tmp: each run gets a /tmp of its own.
work=$(mktemp -d -p /var/tmp)
trap 'rm -rf "$work"' EXIT

scripts/sample_song "$work/plain.mp3" 6
# The same audio behind an ID3v2.4 tag whose title is 20 MB of text.
python3 - "$work/plain.mp3" "$work/huge.mp3" << 'EOF'
import sys
audio = open(sys.argv[1], 'rb').read()
title = b'\x03' + b'T' * (20 << 20)
def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
frame = b'TIT2' + syncsafe(len(title)) + b'\x00\x00' + title
artist = b'\x03Band'
frame += b'TPE1' + syncsafe(len(artist)) + b'\x00\x00' + artist
open(sys.argv[2], 'wb').write(b'ID3\x04\x00\x00' + syncsafe(len(frame)) + frame + audio)
EOF

# Beside the plain song: files the tag reader must not take whole.
make=tests/support/hostile_containers.py
mkdir -p "$work/hostile"
python3 "$make" deep-mp4 "$work/hostile/deep.m4a" 20000
python3 "$make" chapter-wav "$work/hostile/chapters.wav" 30000
python3 "$make" chunk-wav "$work/hostile/chunks.wav" 2000000

# peak <song file> [SQL] [other files]: the program's VmHWM in kB with a drive holding that song
# (and the others), with a database the unit's script made and SQL then changed when SQL is not
# empty, and the ms from its start to the end of the analysis, as "kB ms".
peak() {
    local tree=$work/tree drive=$work/drive
    rm -rf "$tree" "$drive"
    mkdir -p "$tree/tools" "$tree/sys/block/sdz/queue/iosched" "$tree/mnt" "$tree/app" "$drive/Music"
    cp -r "$stage/deckhost" "$stage/trackscan" "$tree/"
    for tool in killall Xfbdev modprobe uuidgen ifuse umount pkill mountpoint; do
        printf '#!/bin/sh\nexit 0\n' > "$tree/tools/$tool"
    done
    for tool in dd sync md5sum; do printf '#!/bin/sh\nexec "%s" "$@"\n' "$(command -v "$tool")" > "$tree/tools/$tool"; done
    chmod +x "$tree/tools/"*
    touch "$tree/sys/block/sdz/queue/scheduler"
    mkfifo "$tree/udev-events" "$tree/usbmux-events"
    : > "$tree/fb0"
    : > "$tree/fb1"
    echo "/dev/sdz1 $drive vfat rw,noatime 0 0" > "$tree/mounts"
    echo "/dev/sdz1 ID_FS_UUID=1234-ABCD ID_FS_LABEL=STRANGER" > "$tree/devices"
    cp "$1" "$drive/Music/song.mp3"
    if [ -n "${2:-}" ]; then
        mkdir -p "$drive/Quilo4_Database"
        sqlite3 "$drive/Quilo4_Database/Korvel_DJ_DB.db" < "$stage/deckhost/resources/db/ddb_schema_create.sql"
        sqlite3 "$drive/Quilo4_Database/Korvel_DJ_DB.db" "$2"
    fi
    [ $# -le 2 ] || cp "${@:3}" "$drive/Music/"
    # shellcheck disable=SC2016
    local inner='
        mount -t tmpfs tmpfs /tmp || exit 90
        tree=$1 drive=$2
        # The unit sets up only a drive that is a file system of its own: a tmpfs holding the
        # drive folder'"'"'s files, in this run'"'"'s mount namespace.
        mkdir "$tree/drivefs" && mount -t tmpfs -o mode=0755 /dev/sdz1 "$tree/drivefs" &&
            cp -a "$drive/." "$tree/drivefs/" && mount --move "$tree/drivefs" "$drive" || exit 91
        export DISPLAY=:7
        Xvfb :7 -screen 0 480x272x24 -nolisten tcp > /dev/null 2>&1 &
        while [ ! -S /tmp/.X11-unix/X7 ]; do sleep 0.05; done
        env DECKHOST_TOOL_DIR="$tree/tools" DECKHOST_FB0="$tree/fb0" DECKHOST_FB1="$tree/fb1" \
            DECKHOST_LOCK_FILE="$tree/quilo.lock" DECKHOST_UDEV_EVENTS="$tree/udev-events" \
            DECKHOST_UDEV_DEVICES="$tree/devices" DECKHOST_USBMUX_EVENTS="$tree/usbmux-events" \
            DECKHOST_MOUNTS="$tree/mounts" DECKHOST_SYSFS_ROOT="$tree/sys" DECKHOST_PLAYER_MOUNTS="$tree/mnt/ipod" \
            DECKHOST_UPDATE_FIFO="$tree/update-notify" DECKHOST_UPDATE_LINK="$tree/requested-fwupdate" \
            DECKHOST_BACKLIGHT="$tree/backlight" DECKHOST_CAPTURE_DIR="$tree/capture" DECKHOST_RT_SCHED=0 \
            DECKHOST_PCM_PLAYBACK=sim: DECKHOST_PCM_CAPTURE=sim: DECKHOST_APP_DIR="$tree/app" \
            "$tree/deckhost/bin/deckhost" -v > "$tree/run.out" 2>&1 &
        pid=$!
        start=$(date +%s%N)
        tries=1200
        while [ $tries -gt 0 ] && ! grep -q -e "^Analysis of .* completed" -e "^Analysis of .* failed" "$tree/run.out"; do
            sleep 0.1
            tries=$((tries - 1))
        done
        echo $((($(date +%s%N) - start) / 1000000)) > "$tree/elapsed"
        # The interface shows the merged song a moment later.
        sleep 3
        grep VmHWM "/proc/$pid/status" | tr -s " " | cut -d" " -f2 > "$tree/peak"
        kill -QUIT $pid
        wait $pid
    '
    unshare --ipc --pid --fork --mount-proc --mount --net bash -c "$inner" bash "$tree" "$drive"
    grep -q "^Analysis of .* completed" "$tree/run.out" || { echo "the analysis did not complete" >&2; exit 1; }
    echo "$(cat "$tree/peak") $(cat "$tree/elapsed")"
}

read -r plain plain_ms <<< "$(peak "$work/plain.mp3")"
read -r huge huge_ms <<< "$(peak "$work/huge.mp3")"
read -r hostile hostile_ms <<< "$(peak "$work/plain.mp3" "" "$work/hostile/"*)"
echo "deckhost peak (VmHWM): song with a plain tag ${plain} kB (analysed after ${plain_ms} ms); the same song with a 20 MB title ${huge} kB (${huge_ms} ms)"
echo "difference: $(((huge - plain) / 1024)) MB (goal: within 20 MB)"
echo "the plain song beside a deep MP4, nested chapters and 2 million chunks: ${hostile} kB (${hostile_ms} ms)"
echo "difference: $(((hostile - plain) / 1024)) MB (goal: within 20 MB)"
# The index is made on the empty table: the unit's own writes are what evaluate it.
read -r index index_ms <<< "$(peak "$work/plain.mp3" "CREATE INDEX boom ON Songs (length(hex(zeroblob(300000000 + regen_confirm * 0))));")"
read -r long long_ms <<< "$(peak "$work/plain.mp3" "INSERT INTO Songs (songid, file_path, title, is_bad, regen_confirm) VALUES (2, '/Music/gone.mp3', hex(zeroblob(100000000)), 0, 1);")"
echo "deckhost peak (VmHWM): drive database with an expression index ${index} kB (${index_ms} ms); with a 200 MB title ${long} kB (${long_ms} ms)"
echo "differences: $(((index - plain) / 1024)) MB and $(((long - plain) / 1024)) MB (goal: within 20 MB)"
