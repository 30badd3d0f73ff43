#!/bin/sh
# A drive that vanishes under the library, on a 256 MB ext4 image mounted from a loop device in
# a mount namespace of the test's own:
#   umount  the drive lazily unmounted while the library thread checks its rows;
#   tmpfs   a tmpfs mounted over the drive at the same moment;
#   eio     every read and write of dbtorture's workload failing from its 2000th operation on
#           (crashvfs), as a dying stick does.
# After each: no song row deleted, every database checks "ok", no drive left in a set-up status,
# and, where the library thread ran, the pulled drive told as removed unsafely (pop-up 2), never as
# a drive with a file-system error (pop-up 38): it went, it is not broken. Then a full 4 MB
# image: the drive's database finds no room, the reserve file is released once, and the scan's
# commits land.
# Needs root, unshare, mkfs.ext4 and loop devices; without them the test is skipped (exit 77).
# usage: vanish.sh TOOLS_DIR TEMPLATE_DIR
set -eu
tools=${1:?usage: vanish.sh TOOLS_DIR TEMPLATE_DIR}
templates=${2:?usage: vanish.sh TOOLS_DIR TEMPLATE_DIR}
[ "$(id -u)" = 0 ] || { echo "skipped: needs root"; exit 77; }
command -v unshare >/dev/null && command -v mkfs.ext4 >/dev/null || { echo "skipped: needs unshare and mkfs.ext4"; exit 77; }
if [ -z "${VANISH_INNER:-}" ]; then
    unshare --mount --propagation private true 2>/dev/null || { echo "skipped: no mount namespace"; exit 77; }
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    truncate -s 256M "$work/drive.img"
    mkfs.ext4 -q -F "$work/drive.img"
    truncate -s 4M "$work/full.img"
    mkfs.ext4 -q -F -b 1024 -m 0 "$work/full.img"
    status=0
    VANISH_INNER="$work" unshare --mount --propagation private "$0" "$tools" "$templates" || status=$?
    exit "$status"
fi
work=$VANISH_INNER
mnt="$work/mnt"
mkdir -p "$mnt"
mount -o loop "$work/drive.img" "$mnt" 2>/dev/null || { echo "skipped: no loop device"; exit 77; }
export LC_ALL=en_US.UTF-8 DECKHOST_RT_SCHED=0 DECKHOST_APP_DIR="$work/app"
dbctl="$tools/dbctl"
ddb="$mnt/Quilo4_Database/Korvel_DJ_DB.db"
failures=0
fail() {
    echo "FAIL [$name]: $1"
    failures=$((failures + 1))
}
sql() { "$dbctl" sql "$@" 2>/dev/null || true; }

# Umount and sync of the library thread are logging stand-ins.
stand="$work/tools"
mkdir -p "$stand" "$DECKHOST_APP_DIR"
for tool in umount sync; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/log"\n' "$tool" "$stand" >"$stand/$tool"
    chmod +x "$stand/$tool"
done
export DECKHOST_TOOL_DIR="$stand" DECKHOST_EXIT_SCRIPT="$work/exit.sh"

"$tools/genlib" --files 1500 "$mnt" "$templates" >/dev/null
printf 'add %s VANISH-1 STICK\nwait MSG mAllDevicesLoaded\n' "$mnt" >"$work/arrive"
timeout 300 "$dbctl" run "$work/arrive" >"$work/first.out" 2>&1 || { tail "$work/first.out"; echo "FAIL: the first set-up"; exit 1; }
before=$(sql "$ddb" 'SELECT count(*) FROM Songs;')

# The drive pulled away (how: umount or tmpfs) while the library thread checks every row again.
pulled() {
    name=$1
    find "$mnt/Music" -type f -exec touch -d "2030-01-0$2" {} +
    rm -f "$work/fifo"
    mkfifo "$work/fifo"
    timeout 300 "$dbctl" run "$work/fifo" >"$work/$name.out" 2>&1 &
    run=$!
    exec 3>"$work/fifo"
    echo "add $mnt VANISH-1 STICK" >&3
    # Pulled once the scan has written some of its checks (its log past 64 KiB).
    tries=0
    until [ "$(stat -c %s "$ddb-wal" 2>/dev/null || echo 0)" -ge 65536 ] || [ $tries -ge 3000 ]; do
        sleep 0.01
        tries=$((tries + 1))
    done
    if [ "$name" = umount ]; then
        umount -l "$mnt"
    else
        mount -t tmpfs -o size=1m tmpfs "$mnt"
    fi
    printf 'wait MSG mAllDevicesLoaded\nremove %s VANISH-1 STICK\nsend mGetDJName 0 0\nwait MSG mConfirmDJName\n' "$mnt" >&3
    exec 3>&-
    wait "$run" || fail "dbctl run ended with $?"
    # The drive back where it was.
    if [ "$name" = tmpfs ]; then umount "$mnt"; else mount -o loop "$work/drive.img" "$mnt"; fi
    after=$(sql "$ddb" 'SELECT count(*) FROM Songs;')
    [ "$after" = "$before" ] || fail "$before songs before, $after after"
    check=$("$dbctl" check "$ddb" 2>&1)
    [ "$check" = ok ] || fail "drive database: $check"
    check=$("$dbctl" check "$DECKHOST_APP_DIR/local.db" 2>&1)
    [ "$check" = ok ] || fail "local.db: $check"
    setting_up=$(sql "$DECKHOST_APP_DIR/local.db" 'SELECT count(*) FROM Devices WHERE status IN (2, 4);')
    [ "$setting_up" = 0 ] || fail "$setting_up drive(s) left in a set-up status"
    grep -q '^POPUP 2 ' "$work/$name.out" || fail "no pop-up 2: $(grep '^POPUP' "$work/$name.out" | tr '\n' ' ')"
    ! grep -q '^POPUP 38 ' "$work/$name.out" || fail "a pulled drive called broken: $(grep '^POPUP' "$work/$name.out" | tr '\n' ' ')"
    echo "[$name] $after songs kept, integrity ok, told removed unsafely"
}
pulled umount 1
pulled tmpfs 2

# I/O errors: dbtorture's workload on a drive of the image, every read and write failing from
# its 2000th operation on; the checker then finds everything it had committed.
name=eio
io="$mnt/eio"
mkdir -p "$io/app"
"$tools/genlib" --files 500 "$io/drive1" "$templates" >/dev/null
status=0
CRASHVFS_EIO_AFTER=2000 "$tools/dbtorture" run "$io" 3>"$io/oracle" >"$work/eio.out" 2>&1 || status=$?
[ "$status" = 3 ] || fail "the workload under I/O errors ended with $status"
"$tools/dbtorture" check "$io" "$io/oracle" >"$work/eio.check" 2>&1 || fail "$(grep '^FAIL' "$work/eio.check" | tr '\n' ';')"
echo "[eio] the workload stopped at: $(grep 'dbtorture: failed' "$work/eio.out"); checker: $(tail -1 "$work/eio.check")"
umount "$mnt"

# The full image: a drive set up with its reserve file, then every block taken. The next scan's
# first write fails with SQLITE_FULL, the reserve goes, the retry commits.
name=full
full="$work/full"
mkdir -p "$full"
mount -o loop "$work/full.img" "$full"
export DECKHOST_APP_DIR="$work/full-app"
mkdir -p "$DECKHOST_APP_DIR"
"$tools/genlib" --files 20 "$full" "$templates" >/dev/null
rm -rf "$full/Playlists" "$full/Videos" "$full/RECYCLER" "$full/\$RECYCLE.BIN" "$full/Music/Quilo4_Database"
"$dbctl" scan "$full" >"$work/full1.out" 2>&1 || fail "the first scan: $(tail -2 "$work/full1.out")"
reserve="$full/Quilo4_Database/db_reserved_space"
[ -f "$reserve" ] || fail "no reserve file after the first scan"
songs=$(sql "$full/Quilo4_Database/Korvel_DJ_DB.db" 'SELECT count(*) FROM Songs;')
dd if=/dev/zero of="$full/filler" bs=1024 2>/dev/null || true
sync
"$dbctl" scan "$full" >"$work/full2.out" 2>&1 || fail "the scan on the full drive: $(grep 'scan:' "$work/full2.out")"
released=$(grep -c '^DB: reserve file released' "$work/full2.out" || true)
[ "$released" = 1 ] || fail "the reserve file was released $released times (expected once)"
grep -q '^scan: 0' "$work/full2.out" || fail "the retried scan did not land: $(grep 'scan:' "$work/full2.out")"
after=$(sql "$full/Quilo4_Database/Korvel_DJ_DB.db" 'SELECT count(*) FROM Songs;')
[ "$after" = "$songs" ] || fail "$songs songs before, $after after"
check=$("$dbctl" check "$full/Quilo4_Database/Korvel_DJ_DB.db" 2>&1)
[ "$check" = ok ] || fail "full drive database: $check"
echo "[full] reserve released $released time(s), scan $(grep -o 'scan: .*' "$work/full2.out"), $after songs, integrity $check"
umount "$full"

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "ok: nothing committed was lost"
