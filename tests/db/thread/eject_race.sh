#!/bin/sh
# An eject asked for while the drive's set-up thread is scanning, repeated: the unmount starts
# only once that thread has ended with its drive connection closed, and "safe to remove" (pop-up
# 24) comes after the thread's end (mFinishDevSetup). The umount stand-in records the files of
# the drive's database folder that dbctl holds open when it runs.
# usage: eject_race.sh TOOLS_DIR TEMPLATE_DIR [RUNS]
set -u
# shellcheck source=../../support/drive_mounts.sh
. "$(dirname "$0")/../../support/drive_mounts.sh"
in_mount_namespace "$0" "$@"
tools=${1:?usage: eject_race.sh TOOLS_DIR TEMPLATE_DIR [RUNS]}
templates=${2:?}
runs=${3:-4}
work=$(mktemp -d)
trap 'drives_gone "$work"; rm -rf "$work"' EXIT
export LC_ALL=en_US.UTF-8 DECKHOST_RT_SCHED=0
failures=0
fail() {
    echo "FAIL [run $run]: $1"
    grep -v 'Active connections\|Addr ' "$work/out" | tail -30 | sed 's/^/    | /'
    failures=$((failures + 1))
}

"$tools/genlib" --files 1500 "$work/drive" "$templates" >/dev/null || { echo "genlib failed"; exit 1; }
mkdir -p "$work/tools"
cat >"$work/tools/umount" <<EOS
#!/bin/sh
open=\$(ls -l /proc/\$PPID/fd 2>/dev/null | grep -c Quilo4_Database)
echo "umount \$* open=\$open" >>"$work/tools/log"
exit 0
EOS
printf '#!/bin/sh\nexit 0\n' >"$work/tools/sync"
chmod +x "$work/tools/umount" "$work/tools/sync"

run=1
while [ $run -le "$runs" ]; do
    drives_gone "$work/mnt"
    rm -rf "$work/app" "$work/mnt"
    mkdir -p "$work/app"
    drive_dirs "$work/mnt/sda1" || { echo "no file system for the drive"; exit 1; }
    cp -r "$work/drive/." "$work/mnt/sda1/"
    : >"$work/tools/log"
    export DECKHOST_APP_DIR="$work/app" DECKHOST_TOOL_DIR="$work/tools" DECKHOST_EXIT_SCRIPT="$work/exit.sh"
    cat >"$work/script" <<EOF
add $work/mnt/sda1 UUID-1 STICK
wait MSG mDeviceStartedScanning
send mUnloadStorageDev 1 0
wait MSG mRequestDevRemovalPLY id=1 value=0
send mConfirmDevRemovalPLY 1 0
send mConfirmDevRemovalREC 1 0
send mConfirmDevRemovalBAK 1 0
wait POPUP 24 STICK
EOF
    timeout 600 "$tools/dbctl" run "$work/script" >"$work/out" 2>&1 || fail "dbctl run ended with $?"
    grep -q "^umount -rl -- $work/mnt/sda1 open=0\$" "$work/tools/log" ||
        fail "the unmount ran with the drive's database open: $(cat "$work/tools/log")"
    finish=$(grep -n '^MSG mFinishDevSetup' "$work/out" | head -1 | cut -d: -f1)
    popup=$(grep -n '^POPUP 24' "$work/out" | head -1 | cut -d: -f1)
    [ -n "$finish" ] && [ -n "$popup" ] && [ "$finish" -lt "$popup" ] ||
        fail "pop-up 24 (line ${popup:-none}) before the set-up thread's end (line ${finish:-none})"
    run=$((run + 1))
done
[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "eject during a scan: safe only after the set-up thread, $runs runs"
