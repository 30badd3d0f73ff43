#!/bin/sh
# A drive unmounted lazily while a scan checks its rows: the scan deletes no row, and the drive
# database checks "ok" once the drive is back. Then a drive on a 1 MB tmpfs: unanalysed songs
# of 327,680 ms (1 MiB of analysis) switch its analysis off with pop-up 16, 1,000 ms leave it on.
# Needs root, unshare, mkfs.ext4 and loop devices;
# without them the test is skipped (exit 77).
# usage: scan_umount.sh TOOLS_DIR TEMPLATE_DIR
set -eu
tools=${1:?usage: scan_umount.sh TOOLS_DIR TEMPLATE_DIR}
templates=${2:?}
[ "$(id -u)" = 0 ] || { echo "skipped: needs root"; exit 77; }
command -v unshare >/dev/null && command -v mkfs.ext4 >/dev/null || { echo "skipped: needs unshare and mkfs.ext4"; exit 77; }
if [ -z "${SCAN_UMOUNT_INNER:-}" ]; then
    # A container may refuse mount namespaces even to root.
    unshare --mount --propagation private true 2>/dev/null || { echo "skipped: no mount namespace"; exit 77; }
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    truncate -s 96M "$work/drive.img"
    mkfs.ext4 -q -F "$work/drive.img"
    mkdir "$work/mnt"
    # The mounts live and die with a mount namespace of the test's own.
    status=0
    SCAN_UMOUNT_INNER="$work" unshare --mount --propagation private "$0" "$tools" "$templates" || status=$?
    exit "$status"
fi
work=$SCAN_UMOUNT_INNER
mnt="$work/mnt"
mount -o loop "$work/drive.img" "$mnt" 2>/dev/null || { echo "skipped: no loop device"; exit 77; }
export LC_ALL=en_US.UTF-8 DECKHOST_APP_DIR="$work/app"
ddb="$mnt/Quilo4_Database/Korvel_DJ_DB.db"
mkdir -p "$DECKHOST_APP_DIR"
"$tools/genlib" --files 1500 "$mnt" "$templates" >/dev/null
"$tools/dbctl" scan "$mnt" >/dev/null 2>&1
before=$("$tools/dbctl" sql "$ddb" 'SELECT count(*) FROM Songs;')
# Every file changed: the check phase catalogues each again, long enough to pull the drive.
find "$mnt/Music" -type f -exec touch -d '2030-01-01' {} +
"$tools/dbctl" scan "$mnt" >"$work/scan.out" 2>&1 &
scan=$!
sleep 1
umount -l "$mnt"
status=0
wait "$scan" || status=$?
mount -o loop "$work/drive.img" "$mnt"
after=$("$tools/dbctl" sql "$ddb" 'SELECT count(*) FROM Songs;')
check=$("$tools/dbctl" check "$ddb")
umount "$mnt"
[ "$after" = "$before" ] || { cat "$work/scan.out"; echo "FAIL: $before songs before, $after after (scan status $status)"; exit 1; }
[ "$check" = ok ] || { echo "FAIL: check: $check"; exit 1; }

tiny="$work/tiny"
mkdir "$tiny"
mount -t tmpfs -o size=1m tmpfs "$tiny"
"$tools/genlib" --files 2 "$tiny" "$templates" >/dev/null
rm -rf "$tiny/Playlists" "$tiny/Videos" "$tiny/RECYCLER" "$tiny/\$RECYCLE.BIN" "$tiny/Music/Quilo4_Database"
switch() {
    "$tools/dbctl" sql "$tiny/Quilo4_Database/Korvel_DJ_DB.db" "UPDATE Songs SET playtime=0; UPDATE Songs SET playtime=$1 WHERE songid=(SELECT min(songid) FROM Songs WHERE is_bad=0);" >/dev/null
    "$tools/dbctl" scan "$tiny" 2>/dev/null | grep -o 'analysis=[01]\|popup 16 .*' | tr '\n' ' '
}
"$tools/dbctl" scan "$tiny" >/dev/null 2>&1
on=$(switch 1000)
off=$(switch 327680)
umount "$tiny"
[ "$on" = "analysis=1 " ] && [ "$off" = "analysis=0 popup 16 tiny " ] || { echo "FAIL: tmpfs analysis switch: $on / $off"; exit 1; }
echo "ok: $after songs kept (scan status $status, $(grep -o "scan: .*" "$work/scan.out"))"
