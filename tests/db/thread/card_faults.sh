#!/bin/bash
# The library under "dbctl run" on a card that cannot be written: local.db read-only (a bind
# mount of the file) with two sticks swapped between the paths local.db recorded for them, the
# whole application folder read-only, a small card that fills during a drive's merge, a card
# turned read-only between two drives, and a card that fills between two songs queued. Each time
# the library goes on with local.db in memory:
# the drives are used where they are mounted now, every song is listed, the play queue takes a
# song, the settings hold, the user is told once that nothing is saved, no healthy drive is
# called broken, the card and every path outside the mounted drives stay as they were, and the
# library ends when asked.
# usage: card_faults.sh TOOLS_DIR [CASE...]
# Mounts are made in a mount namespace of the test's own, so they vanish with it.
set -u
tools=${1:?usage: card_faults.sh TOOLS_DIR [CASE...]}
shift
if [ -z "${CARD_FAULTS_INNER:-}" ]; then
    if [ "$(id -u)" -ne 0 ] || ! unshare --mount --ipc true 2>/dev/null; then
        echo "SKIP: needs root and mount namespaces"
        exit 77
    fi
    CARD_FAULTS_INNER=1 exec unshare --mount --ipc --propagation private bash "$0" "$tools" "$@"
fi
# The sticks are file systems of their own, as the library sets up no other.
# shellcheck source=../../support/drive_mounts.sh
. "$(dirname "$0")/../../support/drive_mounts.sh"
dbctl="$tools/dbctl"
work=$(mktemp -d)
trap 'umount -R "$work" 2>/dev/null; [ -n "${CARD_KEEP:-}" ] || rm -rf "$work"' EXIT
export LC_ALL=en_US.UTF-8 DECKHOST_RT_SCHED=0
failures=0
selected="$*"
name=setup

fresh() {
    drives_gone "$work/case"
    rm -rf "$work/case"
    app="$work/case/app" mnt="$work/case/mnt" out="$work/case/out" stand="$work/case/tools"
    mkdir -p "$app" "$stand"
    drive_dirs "$mnt/sda1" "$mnt/sdb1" || fail "no file systems for the sticks"
    for tool in umount sync; do
        printf '#!/bin/sh\necho "%s $*" >>"%s/log"\n' "$tool" "$stand" >"$stand/$tool"
        chmod +x "$stand/$tool"
    done
    export DECKHOST_APP_DIR="$app" DECKHOST_TOOL_DIR="$stand" DECKHOST_EXIT_SCRIPT="$work/case/exit.sh"
}

fail() {
    echo "FAIL [$name]: $1"
    grep -v 'Active connections\|Addr \|^[0-9a-f]\{8\}   ' "$out" 2>/dev/null | grep -v '^ *$' | tail -30 | sed 's/^/    | /'
    failures=$((failures + 1))
}

# songs FOLDER PREFIX COUNT: COUNT small song files in FOLDER/Music.
songs() {
    mkdir -p "$1/Music"
    for i in $(seq "$3"); do echo tune >"$1/Music/$2$i.mp3"; done
}

# tree_sum FOLDER: every entry of the folder with its type and size, and every file's checksum.
tree_sum() {
    (cd "$1" && find . -printf '%p %y %s\n' | sort && find . -type f -exec sha256sum {} + | sort)
}

# run_case NAME: dbctl runs the script on standard input; the output lands in $out. The script
# ends with the quit, which must end the library (dbctl's own bound, 60 s).
run_case() {
    name=$1
    cat >"$work/case/script"
    timeout 300 "$dbctl" run "$work/case/script" >"$out" 2>&1
    status=$?
    [ $status -eq 0 ] || fail "dbctl run ended with $status"
}

expect_count() { # N TEXT
    got=$(grep -c -F -- "$2" "$out")
    [ "$got" = "$1" ] || fail "\"$2\": $got times, expected $1"
}

expect_line() {
    grep -q -x -F -- "$1" "$out" || fail "missing: $1"
}

# The library's side of a healthy run on a card that failed: told once, no drive blamed.
expect_told_once() {
    expect_count 1 "POPUP 9 The library cannot save anything: its card is write-protected or full."
    expect_count 0 "POPUP 38"
    expect_count 0 "MSG mUnloadStorageDev"
}

wanted() {
    [ -z "$selected" ] && return 0
    for c in $selected; do [ "$c" = "$1" ] && return 0; done
    return 1
}

# A DJ name and a language of the DJ's own, read back through the library's messages.
SETTINGS_CHECK='send mGetDJName 0 0
wait MSG mConfirmDJName
send mSettingGetLanguage 0 0
wait MSG mSettingConfirmLanguage'
expect_settings() {
    expect_line "MSG mConfirmDJName id=0 value=0 text=DJ Card"
    expect_line "MSG mSettingConfirmLanguage id=0 value=2"
}
own_settings() {
    "$dbctl" init "$app" >/dev/null || fail "dbctl init"
    "$dbctl" sql "$app/local.db" "UPDATE Config SET value='DJ Card' WHERE id=1; UPDATE Config SET value=2 WHERE id=17;" \
        >/dev/null || fail "settings"
}

# Two sticks known at sda1 and sdb1 come back swapped, with local.db read-only: each is used at
# the path it is mounted at now, and each stick's database keeps its own songs.
case_swapped_readonly() {
    fresh
    own_settings
    songs "$mnt/sda1" a 3
    songs "$mnt/sdb1" b 2
    run_case swapped_first <<EOF
add $mnt/sda1 UUID-A ALPHA
wait MSG mFinishDevSetup
add $mnt/sdb1 UUID-B BRAVO
wait MSG mFinishDevSetup
EOF
    mkdir "$mnt/swap" && mount --move "$mnt/sda1" "$mnt/swap" && mount --move "$mnt/sdb1" "$mnt/sda1" &&
        mount --move "$mnt/swap" "$mnt/sdb1" && rmdir "$mnt/swap" || fail "the sticks could not be swapped"
    local card sticks
    card=$(tree_sum "$app")
    mount --bind "$app/local.db" "$app/local.db" && mount -o remount,bind,ro "$app/local.db" || fail "no read-only bind mount"
    run_case swapped_readonly <<EOF
add $mnt/sda1 UUID-B BRAVO
add $mnt/sdb1 UUID-A ALPHA
wait MSG mAllDevicesLoaded
sql SELECT dev_id_str, root_folder FROM Devices ORDER BY dev_id_str;
sql SELECT COUNT(*) FROM Songs WHERE songid >> 22 = (SELECT id FROM Devices WHERE dev_id_str = 'UUID-A');
send mAddRBoxEntry 0 $(((1 << 22) | 1))
$SETTINGS_CHECK
sql SELECT COUNT(*) FROM RBox;
EOF
    umount "$app/local.db"
    expect_told_once
    expect_line "SQL UUID-A|$mnt/sdb1"
    expect_line "SQL UUID-B|$mnt/sda1"
    # The first of the two SQL lines that hold one number is ALPHA's song count, then the queue.
    [ "$(grep -x 'SQL [0-9]*' "$out" | tr '\n' ' ')" = "SQL 3 SQL 1 " ] ||
        fail "songs of ALPHA and the queue: $(grep -x 'SQL [0-9]*' "$out" | tr '\n' ' ')"
    expect_settings
    [ "$(tree_sum "$app")" = "$card" ] || fail "the card changed"
    for stick in sda1:b sdb1:a; do
        local paths
        paths=$("$dbctl" sql "$mnt/${stick%%:*}/Quilo4_Database/Korvel_DJ_DB.db" "SELECT file_path FROM Songs;" | sort | tr '\n' ' ')
        case "${stick##*:}" in
        a) [ "$paths" = "/Music/a1.mp3 /Music/a2.mp3 /Music/a3.mp3 " ] || fail "ALPHA's database holds: $paths" ;;
        b) [ "$paths" = "/Music/b1.mp3 /Music/b2.mp3 " ] || fail "BRAVO's database holds: $paths" ;;
        esac
    done
}

# The whole application folder read-only, local.db in it from an earlier run: the drive's songs
# and the DJ's settings are there, the queue takes a song, nothing in the folder changes.
case_folder_readonly() {
    fresh
    own_settings
    songs "$mnt/sda1" a 4
    run_case folder_first <<EOF
add $mnt/sda1 UUID-A ALPHA
wait MSG mAllDevicesLoaded
EOF
    local card
    card=$(tree_sum "$app")
    mount --bind "$app" "$app" && mount -o remount,bind,ro "$app" || fail "no read-only bind mount"
    run_case folder_readonly <<EOF
add $mnt/sda1 UUID-A ALPHA
wait MSG mAllDevicesLoaded
sql SELECT COUNT(*) FROM Songs;
send mAddRBoxEntry 0 $(((1 << 22) | 2))
$SETTINGS_CHECK
sql SELECT COUNT(*) FROM RBox;
EOF
    umount "$app"
    expect_told_once
    [ "$(grep -x 'SQL [0-9]*' "$out" | tr '\n' ' ')" = "SQL 4 SQL 1 " ] ||
        fail "songs and the queue: $(grep -x 'SQL [0-9]*' "$out" | tr '\n' ' ')"
    expect_settings
    [ "$(tree_sum "$app")" = "$card" ] || fail "the card changed"
}

# A card with little room left fills while a drive of many songs is merged: the drive is not
# blamed, every song is listed, and the library ends when asked.
case_full() {
    fresh
    mount -t tmpfs -o size=360k tmpfs "$app" || fail "no small card"
    own_settings
    songs "$mnt/sda1" s 800
    run_case full <<EOF
add $mnt/sda1 UUID-F FULL
wait MSG mAllDevicesLoaded
sql SELECT COUNT(*) FROM Songs;
send mAddRBoxEntry 0 $(((1 << 22) | 700))
$SETTINGS_CHECK
sql SELECT COUNT(*) FROM RBox;
EOF
    umount "$app"
    grep -q "database or disk is full" "$out" || fail "the card never filled"
    expect_told_once
    [ "$(grep -x 'SQL [0-9]*' "$out" | tr '\n' ' ')" = "SQL 800 SQL 1 " ] ||
        fail "songs and the queue: $(grep -x 'SQL [0-9]*' "$out" | tr '\n' ' ')"
    expect_settings
}

# The card turns read-only after a first drive was merged; a second drive comes: both drives'
# songs are listed, the second drive is not blamed, the folder stays as it was from then on, and
# the library ends when asked.
case_readonly_midrun() {
    fresh
    own_settings
    songs "$mnt/sda1" a 3
    songs "$mnt/sdb1" b 5
    mount --bind "$app" "$app" || fail "no bind mount"
    rm -f "$work/case/fifo"
    mkfifo "$work/case/fifo"
    name=readonly_midrun
    timeout 300 "$dbctl" run "$work/case/fifo" >"$out" 2>&1 &
    local pid=$! card
    exec 3>"$work/case/fifo"
    echo "add $mnt/sda1 UUID-A ALPHA" >&3
    echo "wait MSG mAllDevicesLoaded" >&3
    echo "send mGetDJName 0 0" >&3
    local tries=0
    until grep -q "MSG mConfirmDJName" "$out"; do
        tries=$((tries + 1))
        [ $tries -le 1200 ] || { fail "the first drive never loaded"; break; }
        sleep 0.1
    done
    # The kernel refuses to make a mount read-only while a write through it is under way (the
    # library may still be writing after the answer): tried again for up to 30 s.
    local turned=0
    for _ in $(seq 300); do
        mount -o remount,bind,ro "$app" 2>/dev/null && { turned=1; break; }
        sleep 0.1
    done
    [ $turned = 1 ] || fail "no remount"
    card=$(tree_sum "$app")
    cat >&3 <<EOF
add $mnt/sdb1 UUID-B BRAVO
wait MSG mAllDevicesLoaded
sql SELECT COUNT(*) FROM Songs;
send mAddRBoxEntry 0 $(((2 << 22) | 1))
send mSettingGetLanguage 0 0
wait MSG mSettingConfirmLanguage
sql SELECT COUNT(*) FROM RBox;
EOF
    exec 3>&-
    wait $pid
    status=$?
    [ $status -eq 0 ] || fail "dbctl run ended with $status"
    [ "$(tree_sum "$app")" = "$card" ] || fail "the card changed after it turned read-only"
    umount "$app"
    expect_told_once
    [ "$(grep -x 'SQL [0-9]*' "$out" | tr '\n' ' ')" = "SQL 8 SQL 1 " ] ||
        fail "songs and the queue: $(grep -x 'SQL [0-9]*' "$out" | tr '\n' ' ')"
    expect_settings
}

# The card fills between two songs queued through the library's messages: the song whose add
# meets the full card is queued all the same, on the copy in memory, and the user is told at
# once, before the library takes another message.
case_fills_midrun() {
    fresh
    mount -t tmpfs -o size=3m tmpfs "$app" || fail "no small card"
    own_settings
    songs "$mnt/sda1" a 4
    rm -f "$work/case/fifo"
    mkfifo "$work/case/fifo"
    name=fills_midrun
    timeout 300 "$dbctl" run "$work/case/fifo" >"$out" 2>&1 &
    local pid=$!
    exec 3>"$work/case/fifo"
    cat >&3 <<EOF
add $mnt/sda1 UUID-A ALPHA
wait MSG mAllDevicesLoaded
send mAddRBoxEntry 0 $(((1 << 22) | 1))
send mAddRBoxEntry 0 $(((1 << 22) | 2))
send mGetDJName 0 0
EOF
    local tries=0
    until grep -q "MSG mConfirmDJName" "$out"; do
        tries=$((tries + 1))
        [ $tries -le 1200 ] || { fail "the first two songs were never queued"; break; }
        sleep 0.1
    done
    [ "$("$dbctl" sql "$app/local.db" "SELECT COUNT(*) FROM RBox;")" = 2 ] || fail "two songs not queued on the card"
    dd if=/dev/zero of="$app/filler" bs=4k >/dev/null 2>&1
    cat >&3 <<EOF
send mAddRBoxEntry 0 $(((1 << 22) | 3))
wait POPUP 9 The library cannot save anything
send mAddRBoxEntry 0 $(((1 << 22) | 4))
$SETTINGS_CHECK
sql SELECT group_concat(songid & 4194303, ' ') FROM (SELECT songid FROM RBox ORDER BY sort_order);
EOF
    exec 3>&-
    wait $pid
    status=$?
    [ $status -eq 0 ] || fail "dbctl run ended with $status"
    umount "$app"
    expect_told_once
    expect_line "SQL 1 2 3 4"
    expect_settings
}

for c in swapped_readonly folder_readonly full readonly_midrun fills_midrun; do
    wanted "$c" && "case_$c"
done
[ $failures -eq 0 ] && echo "PASS" && exit 0
echo "$failures failure(s)"
exit 1
