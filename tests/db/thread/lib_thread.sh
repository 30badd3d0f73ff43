#!/bin/sh
# The library thread under "dbctl run": drive arrival, the eject handshake, removal, the exit
# script, the settings pairs and playlist export. Each case gets a fresh application folder,
# drive folders and logging stand-ins for umount and sync (DECKHOST_TOOL_DIR), so nothing on
# the host is touched.
# usage: lib_thread.sh TOOLS_DIR [CASE...]
set -u
# shellcheck source=../../support/drive_mounts.sh
. "$(dirname "$0")/../../support/drive_mounts.sh"
in_mount_namespace "$0" "$@"
tools=${1:?usage: lib_thread.sh TOOLS_DIR [CASE...]}
shift
dbctl="$tools/dbctl"
work=$(mktemp -d)
trap 'drives_gone "$work"; rm -rf "$work"' EXIT
export LC_ALL=en_US.UTF-8 DECKHOST_RT_SCHED=0
failures=0
selected="$*"

# A fresh world for one case: $app, $stand (stand-ins and their log), $mnt (drive folders).
fresh() {
    drives_gone "$work/case"
    rm -rf "$work/case"
    app="$work/case/app" stand="$work/case/tools" mnt="$work/case/mnt" out="$work/case/out" name=setup
    mkdir -p "$app" "$stand"
    drive_dirs "$mnt/sda1" "$mnt/sdb1" || fail "no file systems for the drives"
    for tool in umount sync; do
        cat >"$stand/$tool" <<EOS
#!/bin/sh
echo "$tool \$*" >>"$stand/log"
mode=\$(cat "$stand/$tool.mode" 2>/dev/null)
[ "\$mode" = fail ] && exit 1
[ "\$mode" = kill ] && kill -9 \$\$
exit 0
EOS
        chmod +x "$stand/$tool"
    done
    : >"$stand/log"
    echo song >"$mnt/sda1/notes.txt"
    export DECKHOST_APP_DIR="$app" DECKHOST_TOOL_DIR="$stand" DECKHOST_EXIT_SCRIPT="$work/case/exit.sh"
}

fail() {
    echo "FAIL [$name]: $1"
    grep -v 'Active connections\|Addr ' "$out" | tail -40 | sed 's/^/    | /'
    failures=$((failures + 1))
}

# run_case NAME: runs the script on standard input (never from a pipe: the counts must stay in
# this shell); the output lands in $out.
run_case() {
    name=$1
    cat >"$work/case/script"
    timeout 600 "$dbctl" run "$work/case/script" >"$out" 2>&1
    status=$?
    [ $status -eq 0 ] || fail "dbctl run ended with $status"
}

# expect_order TEXT...: each text appears on a line, in this order.
expect_order() {
    rest="$out.rest"
    cp "$out" "$rest"
    for want in "$@"; do
        at=$(grep -n -F -- "$want" "$rest" | head -1 | cut -d: -f1)
        if [ -z "$at" ]; then
            fail "missing, or out of order: $want"
            return
        fi
        tail -n +"$((at + 1))" "$rest" >"$rest.next" && mv "$rest.next" "$rest"
    done
}

expect_count() { # N TEXT FILE
    got=$(grep -c -F -- "$2" "$3")
    [ "$got" = "$1" ] || fail "\"$2\": $got times in $(basename "$3"), expected $1"
}

expect_none() {
    ! grep -q -F -- "$1" "$out" || fail "unexpected: $1"
}

wanted() {
    [ -z "$selected" ] && return 0
    for c in $selected; do [ "$c" = "$1" ] && return 0; done
    return 1
}

case_arrival() {
    fresh
    run_case arrival <<EOF
add $mnt/sda1 UUID-1 STICK
wait MSG mAllDevicesLoaded
EOF
    expect_order "MSG mModuleInit id=6" "MSG mDeviceStartedScanning" "MSG mFinishDevSetup id=0 value=1" \
        "MSG mAllDevicesLoaded"
    for folder in Quilo4_Database Quilo4_Database/analysis Quilo4_Playlists Quilo4_Sessions; do
        [ -d "$mnt/sda1/$folder" ] || fail "no folder $folder"
    done
    [ "$("$dbctl" sql "$app/local.db" 'SELECT status FROM Devices WHERE id=1;')" = 5 ] || fail "drive not in use"
}

# A hash list left on the drive is read once the set-up ends (and then removed); one with
# another first line is left alone.
case_hash_list() {
    fresh
    mkdir -p "$mnt/sda1/Quilo4_Database" "$mnt/sdb1/Quilo4_Database"
    printf 'Hash Helper v1\nMusic/none.mp3\t0123456789abcdef0123456789abcdef\tx\t10\t0\n' \
        >"$mnt/sda1/Quilo4_Database/hashes.dat"
    printf 'Hash Helper v2\n' >"$mnt/sdb1/Quilo4_Database/hashes.dat"
    run_case hash_list <<EOF
add $mnt/sda1 UUID-1 STICK
wait MSG mFinishDevSetup
add $mnt/sdb1 UUID-2 OTHER
wait MSG mFinishDevSetup
EOF
    [ ! -e "$mnt/sda1/Quilo4_Database/hashes.dat" ] || fail "the hash list was not read"
    [ -e "$mnt/sdb1/Quilo4_Database/hashes.dat" ] || fail "a list of another version was removed"
}

# A walk that passes over folders nested too deep tells the user, once, with the drive's name.
case_walk_limits() {
    fresh
    deep=$mnt/sda1
    for depth in $(seq 34); do deep=$deep/d$depth; done
    mkdir -p "$deep"
    run_case walk_limits <<EOF
add $mnt/sda1 UUID-1 STICK
wait MSG mAllDevicesLoaded
EOF
    expect_count 1 "POPUP 9 Folders of STICK nested deeper than 32 levels were not scanned." "$out"
}

case_read_only() {
    fresh
    run_case read_only <<EOF
add $mnt/sda1 UUID-1 STICK ro
wait POPUP 22
EOF
    expect_count 1 "umount -- $mnt/sda1" "$stand/log"
    expect_none "MSG mDeviceStartedScanning"
    [ ! -d "$mnt/sda1/Quilo4_Database" ] || fail "a read-only drive was written"
}

case_too_many() {
    fresh
    {
        i=1
        while [ $i -le 101 ]; do
            drive_dirs "$mnt/d$i"
            echo "add $mnt/d$i UUID-$i D$i"
            i=$((i + 1))
        done
        i=1
        while [ $i -le 100 ]; do
            echo "wait MSG mFinishDevSetup"
            i=$((i + 1))
        done
        # The refused drive counts as loaded: the end is announced, and again after a later drive.
        drive_dirs "$mnt/d102"
        cat <<EOF
wait MSG mAllDevicesLoaded
remove $mnt/d1 UUID-1 D1
wait MSG mRemovalNotification id=0 value=1
add $mnt/d102 UUID-102 D102
wait MSG mFinishDevSetup id=0 value=102
wait MSG mAllDevicesLoaded
EOF
    } >"$work/case/many"
    run_case too_many <"$work/case/many"
    expect_count 1 "DB: Cound not insert device at path $mnt/d101, too many devices already!" "$out"
    expect_count 101 "MSG mFinishDevSetup" "$out"
    [ "$("$dbctl" sql "$app/local.db" 'SELECT status FROM Devices WHERE id=101;')" = 0 ] ||
        fail "the refused drive's row is not left unconnected"
}

# devices_row ID UUID NAME: the SQL adding a local row of a drive that is not connected.
devices_row() {
    echo "INSERT INTO Devices (id, dev_root, root_folder, name, format, status, dev_id_str, do_analysis, percent_free, time_free, space_free, is_demo_device) VALUES ($1, '', '', '$3', 1, 0, '$2', 0, 0, 0, 0, 0);"
}

case_drive_id_limit() {
    # A new drive takes the first free id once the highest id is in use.
    fresh
    "$dbctl" init "$app" >/dev/null
    "$dbctl" sql "$app/local.db" "$(devices_row 1023 UUID-OLD old)" >/dev/null
    run_case drive_id_reuse <<EOF
add $mnt/sdb1 UUID-OLD old
wait MSG mFinishDevSetup id=0 value=1023
add $mnt/sda1 UUID-1 STICK
wait MSG mFinishDevSetup id=1 value=1
wait MSG mAllDevicesLoaded
EOF
    expect_none "Cound not insert"

    # Every id up to 1023 taken: a new drive is refused and leaves no row; a known row above
    # them (from an older unit) is refused and kept; neither keeps the end from being announced.
    fresh
    "$dbctl" init "$app" >/dev/null
    "$dbctl" sql "$app/local.db" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1023)
        INSERT INTO Devices (id, dev_root, root_folder, name, format, status, dev_id_str, do_analysis, percent_free,
        time_free, space_free, is_demo_device) SELECT i, '', '', 'D' || i, 1, 0, 'UUID-' || i, 0, 0, 0, 0, 0 FROM n;
        $(devices_row 1030 UUID-LEGACY legacy)" >/dev/null
    drive_dirs "$mnt/sdc1"
    run_case drive_id_limit <<EOF
add $mnt/sda1 UUID-NEW STICK
add $mnt/sdc1 UUID-LEGACY legacy
add $mnt/sdb1 UUID-5 D5
wait MSG mFinishDevSetup id=0 value=5
wait MSG mAllDevicesLoaded
EOF
    expect_count 1 "DB: Cound not insert device at path $mnt/sda1, too many devices already!" "$out"
    expect_count 1 "DB: Cound not insert device at path $mnt/sdc1, too many devices already!" "$out"
    above=$("$dbctl" sql "$app/local.db" 'SELECT group_concat(id) FROM Devices WHERE id > 1023;')
    [ "$above" = 1030 ] || fail "rows above the id limit: $above"
}

# The first lines of every eject case: one drive set up, its eject asked for (forced).
eject_start() {
    cat <<EOF
add $mnt/sda1 UUID-1 STICK
wait MSG mAllDevicesLoaded
send mUnloadStorageDev 1 1
wait MSG mRequestDevRemovalPLY id=1 value=1
EOF
}

case_eject() {
    fresh
    {
        eject_start
        cat <<EOF
send mUnloadStorageDev 1 0
wait POPUP 48
send mConfirmDevRemovalPLY 1 0
wait MSG mRequestDevRemovalREC id=1 value=1
wait MSG mRequestDevRemovalBAK id=1 value=1
send mConfirmDevRemovalREC 1 0
send mConfirmDevRemovalBAK 1 0
wait POPUP 24 STICK
remove $mnt/sda1 UUID-1 STICK
EOF
    } >"$work/case/in"
    run_case eject <"$work/case/in"
    expect_order "MSG mRequestDevRemovalPLY id=1 value=1" "POPUP 48" "MSG mRequestDevRemovalREC id=1 value=1" \
        "MSG mRequestDevRemovalBAK id=1 value=1" "POPUP 24 STICK"
    expect_count 1 "umount -rl -- $mnt/sda1" "$stand/log"
    expect_count 1 "sync" "$stand/log"
    # Unplugged after its unmount: no unsafe-eject pop-up, no removal notice.
    expect_none "POPUP 2 "
    expect_none "mRemovalNotification"
}

case_eject_bak_first() {
    fresh
    {
        eject_start
        cat <<EOF
send mConfirmDevRemovalPLY 1 0
wait MSG mRequestDevRemovalBAK id=1 value=1
send mConfirmDevRemovalBAK 1 0
send mConfirmDevRemovalREC 1 0
wait POPUP 24 STICK
EOF
    } >"$work/case/in"
    run_case eject_bak_first <"$work/case/in"
    expect_count 1 "umount -rl -- $mnt/sda1" "$stand/log"
}

case_eject_umount_fails() {
    fresh
    echo fail >"$stand/umount.mode"
    {
        eject_start
        cat <<EOF
send mConfirmDevRemovalPLY 1 0
send mConfirmDevRemovalREC 1 0
send mConfirmDevRemovalBAK 1 0
wait POPUP 2
EOF
    } >"$work/case/in"
    run_case eject_umount_fails <"$work/case/in"
    expect_count 0 "sync" "$stand/log"
    expect_none "POPUP 24"
}

case_eject_umount_killed() {
    fresh
    echo kill >"$stand/umount.mode"
    {
        eject_start
        cat <<EOF
send mConfirmDevRemovalPLY 1 0
send mConfirmDevRemovalREC 1 0
send mConfirmDevRemovalBAK 1 0
wait MSG mChildProcessKilled
send mGetDJName 0 0
wait MSG mConfirmDJName
send mUnloadStorageDev 1 0
wait MSG mRequestDevRemovalPLY id=1 value=0
EOF
    } >"$work/case/in"
    run_case eject_umount_killed <"$work/case/in"
    expect_order "DB: ERROR -- child process died while trying to unmount a device!" \
        "MSG mRequestDevRemovalPLY id=1 value=0"
}

case_eject_other_removed() {
    fresh
    run_case eject_other_removed <<EOF
add $mnt/sda1 UUID-1 STICK
add $mnt/sdb1 UUID-2 OTHER
wait MSG mAllDevicesLoaded
send mUnloadStorageDev 2 0
wait MSG mRequestDevRemovalPLY id=2 value=0
remove $mnt/sda1 UUID-1 STICK
wait MSG mRemovalNotification id=0 value=1
send mConfirmDevRemovalPLY 2 0
wait MSG mRequestDevRemovalREC id=2 value=2
EOF
}

case_session_confirms_recorder() {
    fresh
    {
        eject_start
        cat <<EOF
send mConfirmDevRemovalPLY 1 0
send mConfirmDevRemovalBAK 1 0
text mAddSessionRecord 1 1 $mnt/sda1/Quilo4_Sessions/none.wav
wait MSG mConfirmDevRemovalREC id=1 value=1
wait POPUP 24 STICK
EOF
    } >"$work/case/in"
    run_case session_confirms_recorder <"$work/case/in"
    expect_count 1 "umount -rl -- $mnt/sda1" "$stand/log"
}

case_unplug() {
    fresh
    run_case unplug <<EOF
add $mnt/sda1 UUID-1 STICK
wait MSG mAllDevicesLoaded
remove $mnt/sda1 UUID-1 STICK
wait MSG mRemovalNotification id=0 value=1
EOF
    expect_order "POPUP 2" "MSG mRemovalNotification id=0 value=1"
    expect_count 0 "umount" "$stand/log"
}

case_stray_confirmations() {
    fresh
    run_case stray_confirmations <<EOF
add $mnt/sda1 UUID-1 STICK
wait MSG mAllDevicesLoaded
send mConfirmDevRemovalPLY 1 0
send mUnloadStorageDev 7 0
wait POPUP 24
send mGetDJName 0 0
wait MSG mConfirmDJName
EOF
    # Nothing pending: the player's confirmation asks nobody; a drive without a slot ends at once.
    expect_none "mRequestDevRemovalREC"
    expect_none "mRequestDevRemovalPLY"
}

# The recorder's confirmation belongs to the drive it was given for: that drive leaves, another
# drive's eject starts afresh and needs both confirmations before its unmount.
case_eject_confirmations_reset() {
    fresh
    run_case eject_confirmations_reset <<EOF
add $mnt/sda1 UUID-1 STICK
add $mnt/sdb1 UUID-2 OTHER
wait MSG mAllDevicesLoaded
send mUnloadStorageDev 1 0
wait MSG mRequestDevRemovalPLY id=1 value=0
send mConfirmDevRemovalPLY 1 0
wait MSG mRequestDevRemovalREC id=1 value=1
send mConfirmDevRemovalREC 1 0
remove $mnt/sda1 UUID-1 STICK
wait MSG mRemovalNotification id=0 value=1
send mUnloadStorageDev 2 0
wait MSG mRequestDevRemovalPLY id=2 value=0
send mConfirmDevRemovalPLY 2 0
wait MSG mRequestDevRemovalBAK id=2 value=2
send mConfirmDevRemovalBAK 2 0
send mGetDJName 0 0
wait MSG mConfirmDJName
EOF
    expect_count 0 "umount" "$stand/log"
    expect_none "POPUP 24"
}

# A drive whose database the check leaves alone (a folder in its place) is not scanned: pop-up
# 38, its row marked failed, and its failure counts as loaded beside a good drive.
case_set_up_failed() {
    fresh
    mkdir -p "$mnt/sda1/Quilo4_Database/Korvel_DJ_DB.db" "$mnt/sda1/Music" "$mnt/sdb1/Music"
    echo tune >"$mnt/sda1/Music/a.mp3"
    echo tune >"$mnt/sdb1/Music/b.mp3"
    run_case set_up_failed <<EOF
add $mnt/sda1 UUID-1 STICK
add $mnt/sdb1 UUID-2 OTHER
wait MSG mAllDevicesLoaded
EOF
    expect_count 1 "POPUP 38 STICK" "$out"
    expect_count 2 "MSG mFinishDevSetup" "$out"
    [ "$("$dbctl" sql "$app/local.db" 'SELECT status FROM Devices WHERE id=1;')" = -1 ] || fail "status not failed"
    [ -d "$mnt/sda1/Quilo4_Database/Korvel_DJ_DB.db" ] || fail "the folder in the database's place was touched"
    for drive_songs in 1:0 2:1; do
        got=$("$dbctl" sql "$app/local.db" "SELECT COUNT(*) FROM Songs WHERE songid >> 22 = ${drive_songs%%:*};")
        [ "$got" = "${drive_songs##*:}" ] || fail "drive ${drive_songs%%:*} has $got songs"
    done
}

# Songs of drives that stay missing once every drive is loaded leave the local database, also
# when a single drive is missing; the present drive keeps its songs.
case_eject_missing() {
    for missing in 5 "5 6"; do
        fresh
        "$dbctl" init "$app" >/dev/null
        sql="$(devices_row 7 UUID-7 EMPTY)"
        for id in $missing; do
            sql="$sql $(devices_row "$id" "UUID-$id" "GONE$id")
            INSERT INTO Songs (songid, file_path, title, is_analysed) VALUES (($id << 22) | 1, '/a.mp3', 'a', 0), (($id << 22) | 2, '/b.mp3', 'b', 0);"
        done
        "$dbctl" sql "$app/local.db" "$sql" >/dev/null
        mkdir -p "$mnt/sda1/Music"
        echo tune >"$mnt/sda1/Music/a.mp3"
        run_case "eject_missing ($missing)" <<EOF
add $mnt/sda1 UUID-1 STICK
wait MSG mAllDevicesLoaded
send mGetDJName 0 0
wait MSG mConfirmDJName
EOF
        left=$("$dbctl" sql "$app/local.db" 'SELECT COUNT(*) FROM Songs WHERE songid >> 22 IN (5, 6);')
        [ "$left" = 0 ] || fail "$left songs of missing drives left"
        present=$("$dbctl" sql "$app/local.db" 'SELECT COUNT(*) FROM Songs WHERE songid >> 22 = 8;')
        [ "$present" = 1 ] || fail "the present drive has $present songs"
    done
}

# live_start NAME: dbctl runs a script it reads from a pipe while the case goes on: `say` hands
# it a line, `await` waits (60 s at most) until the output holds a text, `live_end` closes it.
live_start() {
    name=$1
    rm -f "$work/case/fifo"
    mkfifo "$work/case/fifo"
    timeout 600 "$dbctl" run "$work/case/fifo" >"$out" 2>&1 &
    live_pid=$!
    exec 3>"$work/case/fifo"
}
# A dbctl that has ended (a failed wait) closes the pipe: the write then fails the case with its
# output instead of a SIGPIPE ending the whole script.
say() { (trap '' PIPE; printf '%s\n' "$*" >&3) 2>/dev/null || fail "dbctl run stopped reading at: $* ($(tail -n 3 "$out" | tr '\n' ' '))"; }
await() {
    tries=0
    until grep -q -F -- "$1" "$out"; do
        tries=$((tries + 1))
        [ $tries -le 600 ] || { fail "never printed: $1"; return 1; }
        sleep 0.1
    done
}
live_end() {
    exec 3>&-
    wait "$live_pid"
    status=$?
    [ $status -eq 0 ] || fail "dbctl run ended with $status"
}

# A playlist file that cannot be written (its folder taken away after the set-up): pop-up 38
# and no rows left behind, so that the next export, once the folder is back, saves without
# asking to overwrite.
case_export_write_fails() {
    fresh
    live_start export_write_fails
    say "add $mnt/sda1 UUID-1 STICK"
    await "MSG mAllDevicesLoaded"
    rmdir "$mnt/sda1/Quilo4_Playlists"
    say "text mExportPlaylistCmd 1 0 Friday"
    say "wait POPUP 38 STICK"
    say "send mGetDJName 0 0"
    say "wait MSG mConfirmDJName"
    await "MSG mConfirmDJName"
    mkdir "$mnt/sda1/Quilo4_Playlists"
    say "text mExportPlaylistCmd 1 0 Friday"
    say "wait POPUP 10 /Quilo4_Playlists/Friday.m3u"
    live_end
    expect_order "POPUP 38 STICK" "POPUP 10 /Quilo4_Playlists/Friday.m3u"
    expect_none "POPUP 25"
    [ -f "$mnt/sda1/Quilo4_Playlists/Friday.m3u" ] || fail "no playlist file"
}

# A playlist the local database refuses (a row of its own already holds the id the drive's next
# playlist takes): pop-up 38 as for a file that cannot be written, and neither the file nor the
# drive's row left behind, so that the next export, once the row is gone, saves without asking
# to overwrite.
case_export_db_fails() {
    fresh
    live_start export_db_fails
    say "add $mnt/sda1 UUID-1 STICK"
    await "MSG mAllDevicesLoaded"
    "$dbctl" sql "$app/local.db" "INSERT INTO Playlists (id, file_path, title) VALUES ((1 << 22) | 1, '/x.m3u', 'x');" \
        >/dev/null || fail "no row put in the way"
    say "text mExportPlaylistCmd 1 0 Friday"
    say "wait POPUP 38 STICK"
    say "send mGetDJName 0 0"
    say "wait MSG mConfirmDJName"
    await "MSG mConfirmDJName"
    [ ! -e "$mnt/sda1/Quilo4_Playlists/Friday.m3u" ] || fail "the refused playlist's file was left"
    ddb="$mnt/sda1/Quilo4_Database/Korvel_DJ_DB.db"
    [ "$("$dbctl" sql "$ddb" "SELECT COUNT(*) FROM Playlists WHERE title='Friday';")" = 0 ] ||
        fail "the refused playlist's drive row was left"
    "$dbctl" sql "$app/local.db" "DELETE FROM Playlists WHERE file_path='/x.m3u';" >/dev/null
    say "text mExportPlaylistCmd 1 0 Friday"
    say "wait POPUP 10 /Quilo4_Playlists/Friday.m3u"
    live_end
    expect_order "POPUP 38 STICK" "POPUP 10 /Quilo4_Playlists/Friday.m3u"
    expect_none "POPUP 25"
    [ -f "$mnt/sda1/Quilo4_Playlists/Friday.m3u" ] || fail "no playlist file"
}

exit_script_case() { # NAME MESSAGE DRIVE-FOLDER-NAME
    fresh
    root="$mnt/$3"
    db="$root/Quilo4_Database/Korvel_DJ_DB.db"
    drive_dirs "$root" || fail "no file system for the drive"
    mkdir -p "$root/Quilo4_Database"
    # What an earlier unit kept aside beside the drive's database, and a file that only shares
    # its name's beginning.
    for kept in .old-1 .old-1-wal .corrupt-1 x; do echo "kept$kept" >"$db$kept"; done
    echo keep >"$work/case/victim"
    ln -s "$work/case/victim" "$DECKHOST_EXIT_SCRIPT"
    run_case "$1" <<EOF
add $root UUID-1 STICK
wait MSG mAllDevicesLoaded
send $2 1 0
wait MSG mShutdownReq id=4
EOF
    [ "$(cat "$work/case/victim")" = keep ] || fail "the link at the script's path was followed"
    [ -f "$DECKHOST_EXIT_SCRIPT" ] && [ ! -L "$DECKHOST_EXIT_SCRIPT" ] || fail "no script file"
    # No path reaches a shell: the library deletes the files itself at its end.
    printf '#!/bin/busybox ash\nsync\n' >"$work/case/want"
    cmp -s "$work/case/want" "$DECKHOST_EXIT_SCRIPT" || fail "script: $(cat "$DECKHOST_EXIT_SCRIPT")"
}

case_exit_scripts() {
    exit_script_case exit_database mDeleteDeviceDatabase "it's_here"
    for gone in "" -wal -shm -journal; do
        [ ! -e "$db$gone" ] || fail "the drive's database $gone was not deleted"
    done
    for kept in .old-1 .old-1-wal .corrupt-1 x; do
        [ "$(cat "$db$kept" 2>&1)" = "kept$kept" ] || fail "Korvel_DJ_DB.db$kept was deleted"
    done
    expect_count 1 "DB: Deleted the drive database at $root" "$out"
    expect_order "MSG mModuleDeath id=6" "DB: Deleted the drive database at"

    exit_script_case exit_analysis mDeleteAnalysisFiles sda1
    [ ! -e "$root/Quilo4_Database" ] || fail "the database folder was not removed: $(ls "$root/Quilo4_Database")"
    [ "$(cat "$root/notes.txt")" = song ] || fail "a file of the drive outside its database folder was deleted"

    # A database folder that is a link: nothing beyond it is deleted.
    fresh
    mkdir -p "$work/case/elsewhere"
    drive_dirs "$mnt/linked" || fail "no file system for the drive"
    echo keep >"$work/case/elsewhere/Korvel_DJ_DB.db"
    ln -s "$work/case/elsewhere" "$mnt/linked/Quilo4_Database"
    run_case exit_linked <<EOF
add $mnt/linked UUID-L LINKED
wait MSG mAllDevicesLoaded
send mDeleteAnalysisFiles 1 0
wait MSG mShutdownReq id=4
EOF
    [ "$(cat "$work/case/elsewhere/Korvel_DJ_DB.db")" = keep ] || fail "a file beyond the link was deleted"
    [ -L "$mnt/linked/Quilo4_Database" ] || fail "the link was removed"
    expect_none "DB: Deleted the drive database"

    # A drive not connected since the start has no root: no removal is written, no shutdown asked.
    fresh
    "$dbctl" init "$app" >/dev/null
    "$dbctl" sql "$app/local.db" "$(devices_row 5 UUID-GONE gone)" >/dev/null
    run_case exit_unknown_root <<EOF
send mDeleteAnalysisFiles 5 0
send mDeleteDeviceDatabase 5 0
send mGetDJName 0 0
wait MSG mConfirmDJName
EOF
    expect_none "MSG mShutdownReq"
    expect_count 2 "DB: no exit script for drive 5: its root folder is not known" "$out"
    [ ! -e "$DECKHOST_EXIT_SCRIPT" ] || fail "a script was written for a drive without a root: $(cat "$DECKHOST_EXIT_SCRIPT")"
}

case_settings() {
    fresh
    "$dbctl" init "$app" >/dev/null
    # word:key. Each pair stores its maximum, keeps it against one above, and reads it back;
    # a key without a row (Skew) reads 0xFFFF whatever is sent.
    pairs="Theme:4 AutoCue:5 AutoLoopLen:6 HeadPhoneSplit:7 MicBoost:31 HPBoost:34 PitchSlider:8 KeylockA:9
KeylockB:10 XFadeTime:12 XFadeCurve:11 HamsterSwitch:13 PlatterStrtSpd:14 PlatterBrkSpd:15 PlatterRlsSpd:16
Language:17 LoadWarning:18 TimeDesc:19 JumpTo:20 TrackEndWarning:21 ShutoffTime:22 HideDemos:23
ScreenBrightness:25 VU:26 SoftTakeover:27 MIDIChannel:28 DemoScreen:30 FirstRun:32 Analyze:33 SYNC:35 Skew:36"
    : >"$work/case/settings"
    for pair in $pairs; do
        word=${pair%%:*} key=${pair##*:}
        max=$("$dbctl" sql "$app/local.db" "SELECT maxValue FROM Config WHERE id=$key;")
        [ -n "$max" ] || max=65535
        cat >>"$work/case/settings" <<EOF
send mSettingChange$word 0 $max
wait MSG mSettingConfirm$word id=0 value=$max
send mSettingChange$word 0 $((max + 1))
wait MSG mSettingConfirm$word id=0 value=$max
send mSettingGet$word 0 0
wait MSG mSettingConfirm$word id=0 value=$max
EOF
    done
    run_case settings <"$work/case/settings"
    expect_count 93 "MSG mSettingConfirm" "$out"
    [ "$("$dbctl" sql "$app/local.db" 'SELECT value FROM Config WHERE id=19;')" = 1 ] || fail "TimeDesc not stored"
}

case_export() {
    fresh
    run_case export <<EOF
add $mnt/sda1 UUID-1 STICK
wait MSG mAllDevicesLoaded
text mExportPlaylistCmd 1 0 ../escape
text mExportPlaylistCmd 1 0 .hidden
text mExportPlaylistCmd 1 0 Friday
wait POPUP 10 /Quilo4_Playlists/Friday.m3u
text mExportPlaylistCmd 1 0 Friday
wait POPUP 25
text mExportPlaylistCmd 1 0 Friday
wait POPUP 25
answer 25 0
wait POPUP 10 /Quilo4_Playlists/Friday.m3u
EOF
    [ -f "$mnt/sda1/Quilo4_Playlists/Friday.m3u" ] || fail "no playlist file"
    [ ! -e "$mnt/escape.m3u" ] && [ ! -e "$mnt/sda1/Quilo4_Playlists/.hidden.m3u" ] || fail "an unsafe name was written"
    expect_count 2 "POPUP 10" "$out"
}

for c in arrival hash_list walk_limits read_only too_many drive_id_limit eject eject_bak_first eject_umount_fails eject_umount_killed \
    eject_other_removed eject_confirmations_reset session_confirms_recorder unplug stray_confirmations \
    set_up_failed eject_missing exit_scripts settings export export_write_fails export_db_fails; do
    if wanted "$c"; then "case_$c"; fi
done
[ $failures -eq 0 ] || {
    echo "$failures failure(s)"
    exit 1
}
echo "all cases passed"
