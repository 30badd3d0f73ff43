#!/bin/sh
# A drive unmounted lazily while a scan checks its rows: the scan ends with -4 (the drive's
# identity changed), deletes no row, and the drive database checks "ok" once the drive is back.
# Then a drive on a 1 MB tmpfs: unanalysed songs of 327,680 ms (1 MiB of analysis) switch its
# analysis off with pop-up 16, 1,000 ms leave it on.
# Needs root, unshare, mkfs.ext4, loop devices, script (util-linux) and python3;
# without them the test is skipped (exit 77).
# usage: scan_umount.sh TOOLS_DIR TEMPLATE_DIR
set -eu
tools=${1:?usage: scan_umount.sh TOOLS_DIR TEMPLATE_DIR}
templates=${2:?}
[ "$(id -u)" = 0 ] || { echo "skipped: needs root"; exit 77; }
for tool in unshare mkfs.ext4 script python3; do
    command -v "$tool" >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done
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
# Another connection holds the drive database's write lock, so the scan waits in its first
# statement after taking the drive's identity (clearing the marks before the checks), printing
# "waiting for Sqlite". The drive is unmounted then and the lock let go: every check runs on
# the unmounted drive. script(1) gives dbctl a terminal, so its lines come out as printed.
python3 - "$ddb" "$work/locked" "$work/release" <<'EOF' &
import os, sqlite3, sys, time
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.execute("BEGIN IMMEDIATE")
open(sys.argv[2], "w").close()
for _ in range(6000):
    if os.path.exists(sys.argv[3]):
        break
    time.sleep(0.01)
con.execute("COMMIT")
EOF
holder=$!
waitfor() { # waitfor COMMAND...: true once it succeeds, false after 60 s
    i=0
    while ! "$@"; do
        i=$((i + 1))
        [ "$i" -le 600 ] || return 1
        sleep 0.1
    done
}
waitfor test -e "$work/locked" || { echo "FAIL: the lock holder did not start"; exit 1; }
script -qfec "'$tools/dbctl' scan '$mnt'" "$work/scan.out" </dev/null >/dev/null 2>&1 &
scan=$!
waited=0
waitfor grep -q 'waiting for Sqlite' "$work/scan.out" || waited=1
umount -l "$mnt"
touch "$work/release"
wait "$holder" || true
status=0
wait "$scan" || status=$?
mount -o loop "$work/drive.img" "$mnt"
after=$("$tools/dbctl" sql "$ddb" 'SELECT count(*) FROM Songs;')
check=$("$tools/dbctl" check "$ddb")
umount "$mnt"
result=$(tr -d '\r' <"$work/scan.out" | grep -o '^scan: .*' || true)
[ "$waited" = 0 ] || { cat "$work/scan.out"; echo "FAIL: the scan never waited for the lock"; exit 1; }
[ "$after" = "$before" ] || { cat "$work/scan.out"; echo "FAIL: $before songs before, $after after (scan status $status)"; exit 1; }
[ "$result" = "scan: -4" ] && [ "$status" = 1 ] || { cat "$work/scan.out"; echo "FAIL: the scan ended with '$result' (status $status), not -4"; exit 1; }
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
echo "ok: $after songs kept, $result"
