#!/usr/bin/env bash
# Portable players through the whole unit: the built deckhost with its interface on a private X
# server (Xvfb), panelsim as its front panel, players announced by the multiplexer's event pipe
# and mounted by a stand-in of the players' file-system tool that fills the mount point with a
# player's files and adds its mount table line (its unmount stand-in empties the mount point and
# takes the line away, as a pulled player's file system goes).
#
# A hostile player whose track database is a named pipe is plugged: its set-up names the refused
# file and ends without waiting on the pipe. It is pulled. A large player (20,000 tracks, a
# playlist of 150,000 members) is plugged: the time its tracks take to reach its database is
# told, and it is pulled while its long playlist is read; the import stops at the next member, so
# that the library lets go of it at once. A sound player plugged next is set up: its three tracks
# reach the library. The run ends by the panel's quit, with neither the forced shutdown nor the
# teardown watchdog.
#
#   deckhost_player_test.sh <staged tree> <work folder> <LSan suppressions> <deckhost>
#                           <developer tools folder> <source folder>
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
tree=$work/tree
players=$work/players
row=set-up

fail() {
    echo "FAIL ($row): $*" >&2
    exit 1
}

# shellcheck source=../support/unit_harness.sh
. "$source/tests/support/unit_harness.sh"

hostile=0123456789abcdef0123456789abcdef01234567
sound=89abcdef0123456789abcdef0123456789abcdef
large=456789abcdef0123456789abcdef0123456789ab
large_tracks=20000

if [ $inner = 0 ]; then
    needs_namespaces
    needs_tools Xvfb
    rm -rf "$work"
    mkdir -p "$work" "$players"
    unit_tree "$stage" "$unit_build"
    # The players' files, by UUID: the hostile one's track database a named pipe.
    "$tools/make-player-db" "$players/$sound" || fail "no sound player"
    "$tools/make-player-db" "$players/$hostile" || fail "no hostile player"
    "$tools/make-player-db" "$players/$large" --large $large_tracks 150000 || fail "no large player"
    # Without song files of its own, no song of the library is the hostile player's.
    rm -rf "$players/$hostile/iPod_Control/iTunes/iTunesDB" "$players/$hostile/iPod_Control/Music"
    mkfifo "$players/$hostile/iPod_Control/iTunes/iTunesDB" || fail "no pipe"
    # ifuse MOUNTPOINT -o nonempty -u UUID: a file system of its own at the mount point (the unit
    # sets up only what is mounted where it was announced) holding the player's files;
    # umount MOUNTPOINT. Both run in the journey's own mount namespace.
    cat > "$tree/tools/ifuse" << EOF
#!/bin/sh
echo "ifuse \$*" >> "$tree/tools.log"
$(command -v mount) -t tmpfs -o mode=0755 ifuse "\$1" || exit 1
cp -a "$players/\$5/." "\$1/"
echo "ifuse \$1 fuse.ifuse rw,nosuid,nodev 0 0" >> "$tree/mounts"
EOF
    cat > "$tree/tools/umount" << EOF
#!/bin/sh
echo "umount \$*" >> "$tree/tools.log"
for last; do :; done
$(command -v umount) -l "\$last"
grep -v "^ifuse \$last " "$tree/mounts" > "$tree/mounts.new"
mv "$tree/mounts.new" "$tree/mounts"
EOF
    # Past the first start (no language question), no demo video.
    unit_settings "32 0" "30 0"
    unshare --ipc --pid --fork --mount-proc --mount --net bash "$0" --inner "$stage" "$work" "$suppressions" \
        "$unit_build" "$tools" "$source"
    exit $?
fi

# Inside the namespaces: a private /tmp, the X server, panelsim and deckhost.
# shellcheck source=../support/private_tmp.sh
. "$source/tests/support/private_tmp.sh"
private_tmp "$work" "$tools" "$stage" || fail "no private /tmp"
export LSAN_OPTIONS="suppressions=$suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
pids=()
trap stop_all EXIT

count() { grep -c -e "$1" "$tree/run.out"; }
sql() { dbctl sql "$tree/app/local.db" "$1" 2> /dev/null; }
mount_point=$tree/mnt/ipod1

start_x
start_unit run
wait_for 300 "the drive in use" grep -q "DB: New device loaded and ready" "$tree/run.out"

row=hostile
echo "add 1 1291 $hostile" > "$tree/usbmux-events"
wait_for 60 "the hostile player's set-up" grep -qxF "DB: Inserting Device - $mount_point" "$tree/run.out"
wait_for 60 "the refusal of its track database" grep -qxF \
    "CNT_IPOD: $mount_point/iPod_Control/iTunes/iTunesDB is not read: it is no regular file" "$tree/run.out"
echo "remove 1 1291 $hostile" > "$tree/usbmux-events"
wait_for 60 "the hostile player gone" grep -qF "UDEV: $mount_point no longer in mount table." "$tree/run.out"

row=large
inserted=$(count "^DB: Inserting Device - $mount_point\$")
echo "add 3 1291 $large" > "$tree/usbmux-events"
plugged=$SECONDS
set_up() { [ "$(count "^DB: Inserting Device - $mount_point\$")" -gt "$inserted" ]; }
wait_for 60 "the large player's set-up" set_up
# Its tracks are committed before its playlists are read: all of them in its database, the
# long playlist is being read.
large_db=$mount_point/Quilo4_Database/Korvel_DJ_DB.db
stored() { [ "$(dbctl sql "$large_db" "SELECT count(*) FROM Songs;" 2> /dev/null)" = $large_tracks ]; }
wait_for 600 "the large player's tracks in its database" stored
echo "large: $large_tracks tracks stored $((SECONDS - plugged)) s after the player was plugged"
gone=$(count "^UDEV: $mount_point no longer in mount table.")
echo "remove 3 1291 $large" > "$tree/usbmux-events"
pulled=$SECONDS
unmounted() { [ "$(count "^UDEV: $mount_point no longer in mount table.")" -gt "$gone" ]; }
wait_for 60 "the large player gone" unmounted
inserted=$(count "^DB: Inserting Device - $mount_point\$")

row=sound
echo "add 2 1291 $sound" > "$tree/usbmux-events"
wait_for 60 "the sound player's set-up" set_up
# The library took the sound player once it had let go of the large one: it stopped at the next
# member, not at the end of the 150,000.
[ $((SECONDS - pulled)) -le 20 ] || fail "the library let go of the pulled player $((SECONDS - pulled)) s after the pull"
tracks() {
    [ "$(sql "SELECT group_concat(title, '|') FROM (SELECT title FROM Songs WHERE file_path LIKE
              '/iPod_Control/Music/%' ORDER BY title);")" = "Song One|Song Two|~~Unknown~~" ]
}
wait_for 120 "the sound player's tracks in the library" tracks

row=quit
quit_unit deckhost
grep -q -e "Teardown did not finish" -e "ForceShutdownCmd received" "$tree/run.out" &&
    fail "the end was forced: $(grep -e "Teardown did not" -e "ForceShutdown" "$tree/run.out")"
echo "PASS"
