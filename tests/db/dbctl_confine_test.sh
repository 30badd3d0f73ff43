#!/bin/bash
# dbctl as the unit runs it on a stranger's drive, where a named pipe, a link to a file off the
# drive or a folder linked off the drive stands in the place of a file the library opens: the
# reserve file the scan writes, a playlist it reads (`m3u import`), one it writes (`m3u
# export`), and a portable player's database and device information (`player`), where a device
# node or a file past its bound stands too. One row per place and kind. Each row must end within a bounded wait (a pipe opened
# the usual way waits for good), print the line that names the refused file and why, leave
# every file off the drive byte for byte as it was and unread (its access time, set two days
# back, stays: under relatime any read would move it), and write nothing off the drive.
#
#   dbctl_confine_test.sh <tools folder> <source folder> <work folder> [row...]
#
# Given rows, only those run (to see one row alone).
set -u
tools=${1:?usage: dbctl_confine_test.sh TOOLS SOURCE WORK [ROW...]} source=${2:?} work=${3:?}
shift 3
for tool in sox lame timeout; do
    command -v "$tool" > /dev/null || { echo "SKIP: no $tool"; exit 77; }
done

fail() {
    echo "FAIL ($row): $*" >&2
    exit 1
}
row=set-up

rm -rf "$work"
drive=$work/drive
outside=$work/outside
export DECKHOST_APP_DIR=$work/app
mkdir -p "$drive/Music" "$drive/Quilo4_Database" "$drive/Quilo4_Playlists" "$outside/lists" "$DECKHOST_APP_DIR"
"$source/scripts/sample_song" "$drive/Music/song.mp3" 2 > /dev/null || fail "no song"
"$tools/dbctl" init "$DECKHOST_APP_DIR" > /dev/null || fail "dbctl init"

# The files off the drive that a row could reach: a playlist naming the drive's song, one for a
# linked playlist folder, a reserve file's victim.
printf '#EXTM3U\r\n#EXTINF:2,song\r\n../Music/song.mp3\r\n' > "$outside/list.m3u"
cp "$outside/list.m3u" "$outside/lists/p.m3u"
printf 'the unit must not write here\n' > "$outside/victim"
# A player whose control folder a planted link would lead to, and a copy of a system file.
"$tools/make-player-db" "$outside/player" || fail "no player off the drive"
cp /etc/passwd "$outside/passwd"

# A read moves an access time two days old here, or an untouched one proves nothing.
touch "$work/probe" && touch -a -d '2 days ago' "$work/probe" && cat "$work/probe" > /dev/null
if [ "$(stat -c %X "$work/probe")" -lt $(($(date +%s) - 86400)) ]; then
    echo "SKIP: reads do not move access times on $(findmnt -n -o TARGET -T "$work") (noatime)"
    exit 77
fi

# age: every file off the drive two days unread (one fixed time). snapshot: every entry off the
# drive with its type, size and modification time, every file's access time, then its checksum
# (whose reads move the access times: age again after it).
aged=$(($(date +%s) - 2 * 86400))
age() { find "$outside" -type f -exec touch -a -d "@$aged" {} +; }
snapshot() {
    (cd "$outside" && find . -printf '%p %y %s %T@\n' | sort && find . -type f -printf '%p %A@\n' | sort &&
        find . -type f -exec md5sum {} + | sort)
}

# run <seconds> <command...>: the command with its output in $out and its status in $rc; a run
# still going after the seconds is a wait on something that never answers.
run() {
    local limit=$1
    shift
    out=$(timeout -s KILL "$limit" "$@" 2>&1)
    rc=$?
    [ $rc = 137 ] && fail "still waiting after $limit s: $*"
    return 0
}

# expect_untouched: every file off the drive as it was and unread.
expect_untouched() {
    local after
    after=$(snapshot)
    [ "$after" = "$before" ] || fail "something off the drive was read or written:
$(diff <(echo "$before") <(echo "$after"))"
}

# expect_refusal <file> <why>: the line that names the file and says why.
expect_refusal() {
    printf '%s\n' "$out" | grep -qxF "Drive: $1 is refused: $2" ||
        fail "no line refusing $1 ($2): $(printf '%s\n' "$out" | tail -5)"
}

# plant <kind> <place on the drive> [<target off the drive>]
plant() {
    rm -rf "$2"
    case $1 in
        pipe) mkfifo "$2" ;;
        link | folder) ln -s "$3" "$2" ;;
        device) mknod "$2" c 1 5 ;;
        large) truncate -s $((64 * 1024 * 1024 + 1)) "$2" ;;
    esac
}

# Each row: what it plants, where, the file the refusal names, why, and what it runs.
reserve=$drive/Quilo4_Database/db_reserved_space
playlists=$drive/Quilo4_Playlists
rows="${*:-reserve-pipe reserve-link import-pipe import-link import-folder export-pipe export-link export-folder
    player-pipe player-zero player-device player-large player-link player-folder player-info}"
id=
# Without a reserve row, the drive is scanned as it is.
if [[ " $rows " != *" reserve-"* ]]; then
    run 120 "$tools/dbctl" scan "$drive"
    id=$(printf '%s\n' "$out" | sed -n 's/^drive=\([0-9]*\) .*/\1/p')
    [ -n "$id" ] || fail "the scan gave no drive: $out"
fi
for row in $rows; do
    age
    before=$(snapshot)
    age
    case $row in
        reserve-*)
            case $row in
                reserve-pipe) plant pipe "$reserve"; why="it is no regular file" ;;
                reserve-link) plant link "$reserve" "$outside/victim"; why="it is a symbolic link" ;;
            esac
            run 120 "$tools/dbctl" scan "$drive"
            expect_untouched
            [ $rc = 0 ] || fail "the scan ended with $rc: $(printf '%s\n' "$out" | tail -5)"
            expect_refusal "$reserve" "$why"
            id=$(printf '%s\n' "$out" | sed -n 's/^drive=\([0-9]*\) .*/\1/p')
            [ -n "$id" ] || fail "no drive id: $out"
            ;;
        import-*)
            list=$playlists/p.m3u
            case $row in
                import-pipe) plant pipe "$list"; why="it is no regular file" ;;
                import-link) plant link "$list" "$outside/list.m3u"; why="it is a symbolic link" ;;
                import-folder) plant folder "$playlists" "$outside/lists"; why="it is a symbolic link" ;;
            esac
            run 60 "$tools/dbctl" m3u import "$list" "$id"
            expect_untouched
            expect_refusal "$list" "$why"
            printf '%s\n' "$out" | grep -qx '[0-9][0-9]*' && fail "songs read from the planted list: $out"
            ;;
        export-*)
            list=$playlists/out.m3u
            song=$("$tools/dbctl" sql "$DECKHOST_APP_DIR/local.db" "SELECT songid FROM Songs LIMIT 1;")
            [ -n "$song" ] || fail "no song in the library"
            case $row in
                export-pipe) plant pipe "$list"; why="it is no regular file" ;;
                export-link) plant link "$list" "$outside/victim"; why="it is a symbolic link" ;;
                export-folder) plant folder "$playlists" "$outside/lists"; why="it is a symbolic link" ;;
            esac
            run 60 "$tools/dbctl" m3u export "$list" "$id" "$song"
            expect_untouched
            [ $rc = 1 ] || fail "the export ended with $rc: $out"
            expect_refusal "$list" "$why"
            ;;
        player-*)
            player=$work/player
            rm -rf "$player"
            "$tools/make-player-db" "$player" || fail "no player"
            itunesdb=$player/iPod_Control/iTunes/iTunesDB
            refused=$itunesdb
            case $row in
                player-pipe) plant pipe "$itunesdb"; why="it is no regular file" ;;
                player-zero) plant link "$itunesdb" /dev/zero; why="it is a symbolic link" ;;
                player-device)
                    [ "$(id -u)" = 0 ] || { echo "SKIP ($row): device nodes need root"; continue; }
                    plant device "$itunesdb"; why="it is no regular file" ;;
                player-large) plant large "$itunesdb"; why="it holds more than 67108864 bytes" ;;
                player-link) plant link "$itunesdb" "$outside/passwd"; why="it is a symbolic link" ;;
                player-folder)
                    refused=$player/iPod_Control
                    plant folder "$refused" "$outside/player/iPod_Control"; why="it is a symbolic link" ;;
                player-info)
                    refused=$player/iPod_Control/Device/SysInfo
                    plant pipe "$refused"; why="it is no regular file" ;;
            esac
            run 60 "$tools/dbctl" player "$player"
            expect_untouched
            [ $rc = 1 ] || fail "the import ended with $rc: $(printf '%s\n' "$out" | tail -5)"
            printf '%s\n' "$out" | grep -qxF "CNT_IPOD: $refused is not read: $why" ||
                fail "no line refusing $refused ($why): $(printf '%s\n' "$out" | tail -5)"
            songs=$("$tools/dbctl" sql "$player/Quilo4_Database/Korvel_DJ_DB.db" "SELECT count(*) FROM Songs;")
            [ "$songs" = 0 ] || fail "$songs songs imported from the planted player"
            ;;
    esac
    # The drive as it was for the next row.
    rm -rf "$playlists" "$reserve"
    mkdir -p "$playlists"
done
echo "PASS: $rows"
