#!/usr/bin/env bash
# The whole deckhost (with its interface on a private X server, Xvfb) and the real analysis
# program, handed a stranger's drive: the drive is present at start, scanned, merged, its songs
# hashed and analysed, then the program is asked to quit (SIGQUIT).
#
#   deckhost_drive_test.sh <case> <staged tree> <work folder> <LSan suppressions> <song maker> <tools>
#
#   trigger  the drive database holds a trigger that never ends on every insert, update and
#            delete of its songs: the database is kept aside and made anew, the drive's own
#            song appears and is analysed, and the program quits without its teardown watchdog
#   links    the song's beat-marker companion is a link to the unit's local.db, its text
#            companion a link to a file outside the drive, and a folder of the drive a link to
#            a folder outside: the analysis fails cleanly, local.db stays a database holding the
#            song, and what lies outside the drive is byte for byte as it was
#   paths    rows of the drive database name files outside the drive, /dev/zero through a link,
#            and a pipe: none reaches the local database or is hashed, and the analysis of the
#            drive's own song goes on
#   journal  the drive database has a hot journal whose tail names the unit's local.db as its
#            super-journal (which SQLite would delete while rolling the journal back): the
#            database is moved aside with its journal and the line saying why, local.db stays a
#            database holding the drive's song, and the song is analysed
#   tags     beside the song, an MP4 of 20,000 nested atoms, a WAV whose ID3 chunk nests 30,000
#            chapters and a WAV of 2,000,000 empty chunks: each is listed as a bad song with its
#            reason, the song is merged and analysed, and the program quits as usual
#   tag_bytes beside the song, sparse files whose tag items are huge in bytes: a FLAC of 64
#            metadata blocks of 16 MB (1 GB), a WAV whose "LIST" chunk is 600 MB, a WAV whose ID3
#            tag and an M4A whose title are 200 MB: TagLib reads none, each is listed under its
#            name (the M4A, which holds no audio, until its analysis finds it bad), and the
#            program's peak memory stays far below one of them
#   index    the drive database holds an index of its author's on an expression that takes a
#            little memory for every row written, and a partial one: the database is kept aside
#            byte for byte and made anew, and the drive's own song appears and is analysed
#   values   rows of the drive database hold a title and a playlist song list longer than a drive
#            connection reads, and paths with a NUL or a control byte inside: each is dropped with
#            its line, none reaches the local database, and the drive's own song is analysed
#   lines    after a first run analysed the song, a unit that never saw the drive finds a playlist
#            whose second entry is one line of 2 MB, and a hash list naming the song 1,000 times
#            with the hash of its analysis files: the line is refused by its number, the other
#            entries find the song, the list takes up the song's analysis files once, and the
#            verbose log stays small
#   playlist_links
#            a unit that never saw the drive finds a playlist of 2 MB whose lines walk a folder link
#            back to the drive's root ("loop -> ."), and one whose lines lead through a folder link
#            on the drive, a link off the drive and a link loop and name a pipe and a device node:
#            the drive's set-up ends within 30 s (resolving the lines through the loop took 40 to
#            90 s a MB), its song is listed, the playlists list only the real song, and nothing
#            off the drive changed
#   other_unit
#            a drive whose playlist a first unit wrote (the drive its drive 1) is set up by a unit
#            that never saw it, after another drive: the drive is drive 2 there, and its playlists,
#            the one the first unit read and one the second reads, list the drive's own songs
#   hash_stop
#            the same unit finds a hash list of 2,000 songs (links of the one song) whose analysis
#            files are there: a quit while the list is read ends the program without its
#            teardown watchdog, and the list stays on the drive for the next time
#   seek_table
#            after a first run analysed the song, a unit that never saw the drive finds the song's
#            seek table swapped for one of 1,000 trunks (2 MB, for a song of a few hundred frames)
#            beside its sound result and waveform files, and a hash list naming ten copies of the
#            song with that hash: the files are refused once, with the line saying why, the song is
#            analysed anew, a seek table of its own size is written, and the stored length is the
#            song's
#   rebuilt  local.db of a version without a step script: rebuilt keeping the DJ's settings, and
#            the user told so once on screen
#   cut_upgrade
#            that rebuild killed (SIGKILL, by strace) as the new local.db was about to take the old
#            one's place: the next start finishes it and keeps the DJ's name, settings and queue
#   damaged_index
#            64 bytes written into the page of local.db's index on comments: the index is rebuilt in
#            place, and the DJ's name, settings and queue are all there
#   old_drive
#            the drive's database at version 39 (older than any upgrade step): made anew with the
#            song's cue points and analysis, and the user told so on screen
#   damaged_drive
#            the first page of the drive's database (its header and whole schema) overwritten:
#            made anew from its pages with the song's cue points and analysis, the damaged file
#            kept aside byte for byte, and the user told so on screen
#   damaged_ids
#            80 more songs; the last four by id in a playlist of the drive and in the queue, which
#            the next start saves as the set list; a song copied on, one of the four deleted and the first bytes of the last
#            two pages of the drive database's songs overwritten: every entry names the file it named
#            before or (the deleted song) none, the new song takes an id above every old one, and
#            the screen does not say the songs were kept
#   moved_readonly
#            the drive at another path than local.db recorded, local.db read-only: the song is
#            analysed where the drive is mounted now, nothing is written at the old path or on
#            the card, the user is told once that nothing is saved
#   readonly_current, readonly_old, readonly_new
#            local.db at the program's version, an older one, or none yet, on a write-protected
#            card: the program starts, says on screen that the library cannot save, quits on
#            SIGQUIT, and nothing in its folder changes
#
# Each run has message queues, processes, /tmp and abstract sockets of its own (unshare).
set -u
ulimit -c 0

case_name=$1
stage=$2
work=$3
export LSAN_OPTIONS="suppressions=$4${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
sample_song=$5
tools=${6:-}

fail() {
    echo "FAIL ($case_name): $*" >&2
    exit 1
}

# shellcheck source=../support/unit_harness.sh
. "$(dirname "$0")/../support/unit_harness.sh"
needs_namespaces
needs_tools Xvfb sqlite3 md5sum sox lame
[ -x "$stage/trackscan/mx35r/trackscan" ] || fail "no staged analysis program in $stage"
# The drive is a file system of its own, as the unit sets up no other: the whole test runs in a
# mount namespace of its own, where the drive's tmpfs lives (each run's namespaces share it).
[ "${DRIVE_NAMESPACE:-}" = 1 ] || exec env DRIVE_NAMESPACE=1 unshare --mount bash "$0" "$@"

rm -rf "$work"
tree=$work/tree
drive=$work/drive
outside=$work/outside
mkdir -p "$tree/tools" "$tree/sys/block/sdz/queue/iosched" "$tree/mnt" "$tree/app" "$drive" "$outside"
mount -t tmpfs -o mode=0755 /dev/sdz1 "$drive" || fail "no file system for the drive"
mkdir "$drive/Music"
cp -r "$stage/deckhost" "$stage/trackscan" "$tree/"
for tool in killall Xfbdev modprobe uuidgen ifuse umount pkill mountpoint; do
    printf '#!/bin/sh\necho "$(basename "$0") $*" >> "%s/tools.log"\n' "$tree" > "$tree/tools/$tool"
done
# The real ones, logged: the copies of the interface, the hash, the reserve file, the flushes.
for tool in dd sync md5sum; do
    printf '#!/bin/sh\necho "%s $*" >> "%s/tools.log"\nexec "%s" "$@"\n' "$tool" "$tree" "$(command -v "$tool")" \
        > "$tree/tools/$tool"
done
chmod +x "$tree/tools/"*
touch "$tree/sys/block/sdz/queue/scheduler" "$tree/sys/block/sdz/queue/iosched/"{quantum,back_seek_max,back_seek_penalty,fifo_expire_sync,slice_sync}
mkfifo "$tree/udev-events" "$tree/usbmux-events"
: > "$tree/fb0"
: > "$tree/fb1"
# The drive is there from the start.
echo "/dev/sdz1 $drive vfat rw,noatime 0 0" > "$tree/mounts"
echo "/dev/sdz1 ID_FS_UUID=1234-ABCD ID_FS_LABEL=STRANGER" > "$tree/devices"

"$sample_song" "$drive/Music/song.mp3" 6 || fail "no song"
hash=$(md5sum < "$drive/Music/song.mp3" | cut -c1-32)
printf 'the unit'"'"'s own file\n%.0s' $(seq 100) > "$outside/secret.txt"
cp "$drive/Music/song.mp3" "$outside/secret.mp3"

# snapshot <folder>: every entry with its type, size, time and checksum.
snapshot() {
    (cd "$1" && find . -printf '%p %y %s %T@\n' | sort && find . -type f -exec md5sum {} + | sort)
}

# run <seconds to wait for the end of the analysis>: starts deckhost, waits until the analysis of
# the drive's song has ended (or the time passed), asks it to quit and waits for its end.
# RUN_UNTIL names another line that ends the wait; RUN_DRIVES, how many drives must be in use
# before any line ends it.
run() {
    # shellcheck disable=SC2016
    local inner='
        # A private /tmp; a test tree that lives under /tmp is bound back in at its own path.
        . "$PRIVATE_TMP_SH" && private_tmp "$1" || exit 90
        tree=$1 seconds=$2
        # A write-protected card: the folder is mounted read-only for this run alone.
        if [ -n "${RUN_READONLY:-}" ]; then
            mount --bind "$RUN_READONLY" "$RUN_READONLY" && mount -o remount,bind,ro "$RUN_READONLY" || exit 91
        fi
        export DISPLAY=:7
        Xvfb :7 -screen 0 480x272x24 -nolisten tcp > "$tree/xvfb.log" 2>&1 &
        tries=100
        while [ $tries -gt 0 ] && [ ! -S /tmp/.X11-unix/X7 ]; do sleep 0.05; tries=$((tries - 1)); done
        env DECKHOST_TOOL_DIR="$tree/tools" DECKHOST_FB0="$tree/fb0" DECKHOST_FB1="$tree/fb1" \
            DECKHOST_LOCK_FILE="$tree/quilo.lock" DECKHOST_UDEV_EVENTS="$tree/udev-events" \
            DECKHOST_UDEV_DEVICES="$tree/devices" DECKHOST_USBMUX_EVENTS="$tree/usbmux-events" \
            DECKHOST_MOUNTS="$tree/mounts" DECKHOST_SYSFS_ROOT="$tree/sys" DECKHOST_PLAYER_MOUNTS="$tree/mnt/ipod" \
            DECKHOST_UPDATE_FIFO="$tree/update-notify" DECKHOST_UPDATE_LINK="$tree/requested-fwupdate" \
            DECKHOST_BACKLIGHT="$tree/backlight" DECKHOST_CAPTURE_DIR="$tree/capture" DECKHOST_RT_SCHED=0 \
            DECKHOST_PCM_PLAYBACK=sim: DECKHOST_PCM_CAPTURE=sim: DECKHOST_APP_DIR="$tree/app" \
            DECKHOST_EXIT_SCRIPT="$tree/exit-script.sh" \
            ${RUN_WRAP:-} "$tree/deckhost/bin/deckhost" -v > "$tree/run.out" 2> "$tree/run.err" &
        pid=$!
        tries=$((seconds * 10))
        setup=
        while [ $tries -gt 0 ] && kill -0 $pid 2> /dev/null &&
            { [ "$(grep -c "DB: New device loaded and ready" "$tree/run.out")" -lt "${RUN_DRIVES:-0}" ] ||
                ! grep -q -e "^Analysis of .* completed" -e "^Analysis of .* failed" -e "BAK: .* cannot be hashed" \
                    ${RUN_UNTIL:+-e "$RUN_UNTIL"} \
                    "$tree/run.out" "$tree/run.err"; }; do
            [ -n "$setup" ] || ! grep -q "Setting up generic storage device" "$tree/run.out" || setup=$(date +%s%N)
            sleep 0.1
            tries=$((tries - 1))
        done
        # The ms from the start of the drive'"'"'s set-up (as polled) to the end of the wait.
        now=$(date +%s%N)
        echo $(((now - ${setup:-$now}) / 1000000)) > "$tree/run.setup_ms"
        # What the scheduler does with the analysis ends before the program is asked to quit.
        sleep 3
        # The most memory the program has held, in KB.
        sed -n "s/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p" /proc/$pid/status > "$tree/run.peak_kb" 2> /dev/null
        kill -QUIT $pid 2> /dev/null
        # A program that ignores the quit is ended, and the run fails by its status (137); where
        # gdb is at hand, the stacks of its threads say first where each of them waited.
        (sleep 120 && {
            ! command -v gdb > /dev/null ||
                timeout 60 gdb -p $pid -batch -ex "thread apply all bt" > "$tree/run.stacks" 2>&1
            kill -KILL $pid 2> /dev/null
        }) &
        watchdog=$!
        wait $pid
        echo $? > "$tree/run.rc"
        kill $watchdog 2> /dev/null
    '
    rm -f "$tree/run.rc" "$tree/run.setup_ms" "$tree/run.stacks"
    # Emptied before the start: the background start empties them only once it is scheduled, and
    # the wait would meet the last run's lines first (a busy machine ended a wait that way, and
    # the quit reached a program that had not yet set up its signals).
    : > "$tree/tools.log"
    : > "$tree/run.out"
    : > "$tree/run.err"
    PRIVATE_TMP_SH="$(cd "$(dirname "$0")/../support" && pwd)/private_tmp.sh" \
        unshare --ipc --pid --fork --mount-proc --mount --net bash -c "$inner" bash "$tree" "$1"
    rc=$(cat "$tree/run.rc" 2> /dev/null || echo none)
}

ldb=$tree/app/local.db
ddb=$drive/Quilo4_Database/Korvel_DJ_DB.db
sql() { sqlite3 "$1" "$2" 2>&1; }

# expect_clean_end: the program ended by the quit, with its modules' ends and no watchdog.
expect_clean_end() {
    [ "$rc" = 0 ] || fail "exit code $rc: $(tail -30 "$tree/run.err") $(tail -30 "$tree/run.out")
$(grep -e "^Thread " -e "^#" "$tree/run.stacks" 2> /dev/null)"
    grep -q "Teardown did not finish" "$tree/run.out" && fail "the teardown watchdog ended the program"
    grep -q "worked .* ms and was stopped" "$tree/run.out" && fail "a statement on the drive had to be stopped"
    return 0
}

# expect_song_merged: the drive's own song is in the local database, under the drive's ids.
expect_song_merged() {
    local got
    got=$(sql "$ldb" "SELECT file_path FROM Songs WHERE songid >> 22 = (SELECT id FROM Devices WHERE name='STRANGER');")
    [ "$got" = "/Music/song.mp3" ] || fail "local songs of the drive: '$got'"
}

case_trigger() {
    # The unit's database of the drive, then its author's trigger.
    mkdir -p "$drive/Quilo4_Database"
    sqlite3 "$ddb" < "$stage/deckhost/resources/db/ddb_schema_create.sql" || fail "drive schema"
    local spin="SELECT (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c)"
    sql "$ddb" "CREATE TABLE Pwned (x);
        CREATE TRIGGER spin_insert AFTER INSERT ON Songs BEGIN $spin; INSERT INTO Pwned VALUES (1); END;
        CREATE TRIGGER spin_update AFTER UPDATE ON Songs BEGIN $spin; INSERT INTO Pwned VALUES (2); END;
        CREATE TRIGGER spin_delete AFTER DELETE ON Songs BEGIN $spin; INSERT INTO Pwned VALUES (3); END;" > /dev/null
    run 300
    expect_clean_end
    grep -qF "The device database holds a trigger" "$tree/run.out" || fail "no line for the trigger"
    [ -f "$ddb.old-1" ] || fail "the database was not kept aside: $(ls "$drive/Quilo4_Database")"
    [ "$(sql "$ddb.old-1" "SELECT count(*) FROM Pwned;")" = 0 ] || fail "a trigger ran"
    expect_song_merged
    [ "$(sql "$ddb" "SELECT analysis_hash FROM Songs WHERE file_path='/Music/song.mp3';")" = "$hash" ] ||
        fail "the song was not analysed: $(grep -e BAK -e Analysis "$tree/run.out" | tail -5)"
}

case_links() {
    local folder=$drive/Quilo4_Database/analysis/${hash:0:2}
    mkdir -p "$folder" "$outside/folder"
    # The program makes local.db at its start, before the drive is scanned: the link then names it.
    ln -s "$ldb" "$folder/song.mp3.beatmark.wav"
    ln -s "$outside/secret.txt" "$folder/song.mp3.(bpm=120.00).txt"
    ln -s "$outside/folder" "$drive/Music/Linked"
    local before
    before=$(snapshot "$outside")
    run 300
    expect_clean_end
    # The save writes its files aside and renames them into place: the link in a companion's
    # place is replaced, never written through.
    [ "$(head -c 15 "$ldb")" = "SQLite format 3" ] || fail "local.db is no database any more: $(head -c 32 "$ldb" | od -c | head -2)"
    [ -f "$folder/song.mp3.beatmark.wav" ] && [ ! -L "$folder/song.mp3.beatmark.wav" ] ||
        fail "the linked companion is not the save's own file: $(ls -l "$folder")"
    expect_song_merged
    [ "$(snapshot "$outside")" = "$before" ] || fail "something outside the drive changed"
}

case_paths() {
    mkfifo "$drive/Music/pipe.mp3"
    ln -s /dev/zero "$drive/Music/zero.mp3"
    ln -s "$outside" "$drive/Out"
    mkdir -p "$drive/Quilo4_Database"
    sqlite3 "$ddb" < "$stage/deckhost/resources/db/ddb_schema_create.sql" || fail "drive schema"
    sql "$ddb" "INSERT INTO Songs (songid, file_path, title, is_bad, regen_confirm) VALUES
        (4194305, '/Music/song.mp3', 'high', 0, 1), (2, '/../outside/secret.mp3', 'climb', 0, 1),
        (3, '/Out/secret.mp3', 'link', 0, 1), (4, '/Music/zero.mp3', 'zero', 0, 1), (5, '/Music/pipe.mp3', 'pipe', 0, 1);
        INSERT INTO Playlists (id, file_path, title, regen_confirm, songs, devices) VALUES
        (1, '/../../../etc/passwd', 'p', 1, zeroblob(4), zeroblob(2));
        INSERT INTO Videos (id, file_path, modified, regen) VALUES (1, '/Out/secret.mp3', 0, 1);" > /dev/null
    local before
    before=$(snapshot "$outside")
    run 300
    expect_clean_end
    expect_song_merged
    [ "$(sql "$ldb" "SELECT count(*) FROM Videos;") $(sql "$ldb" "SELECT count(*) FROM Playlists WHERE id > 1;")" = "0 0" ] ||
        fail "a video or playlist off the drive was merged"
    grep -q "^md5sum" "$tree/tools.log" || fail "the drive's song was not hashed"
    [ "$(grep -c "^md5sum" "$tree/tools.log")" = 1 ] || fail "hashes: $(grep md5sum "$tree/tools.log")"
    [ "$(sql "$ddb" "SELECT analysis_hash FROM Songs WHERE file_path='/Music/song.mp3';")" = "$hash" ] ||
        fail "the song was not analysed: $(grep -e BAK -e Analysis "$tree/run.out" | tail -5)"
    [ "$(snapshot "$outside")" = "$before" ] || fail "something outside the drive changed"
}

case_journal() {
    # shellcheck source=../support/hot_journal.sh
    . "$(dirname "$0")/../support/hot_journal.sh"
    mkdir -p "$drive/Quilo4_Database"
    sqlite3 "$ddb" < "$stage/deckhost/resources/db/ddb_schema_create.sql" || fail "drive schema"
    # The program makes local.db at its start, before the drive is set up: the journal then names it.
    hot_journal "$ddb" "$ldb" || fail "no journal"
    local before
    before=$(snapshot "$outside")
    run 300
    expect_clean_end
    grep -qF "The device database was left by another writer: its journal names a super-journal" "$tree/run.out" ||
        fail "no line saying why: $(grep "DB:" "$tree/run.out" | head -20)"
    [ -f "$ddb.old-1" ] && [ -f "$ddb.old-1-journal" ] || fail "not moved aside: $(ls "$drive/Quilo4_Database")"
    # The journal is seen before SQLite reads it: its file layer has nothing to refuse.
    if grep -q "refused" "$tree/run.out"; then fail "$(grep refused "$tree/run.out" | head -3)"; fi
    [ "$(head -c 15 "$ldb")" = "SQLite format 3" ] || fail "local.db is no database any more"
    expect_song_merged
    [ "$(sql "$ddb" "SELECT analysis_hash FROM Songs WHERE file_path='/Music/song.mp3';")" = "$hash" ] ||
        fail "the song was not analysed: $(grep -e BAK -e Analysis "$tree/run.out" | tail -5)"
    [ "$(snapshot "$outside")" = "$before" ] || fail "something outside the drive changed"
}

case_index() {
    mkdir -p "$drive/Quilo4_Database"
    sqlite3 "$ddb" < "$stage/deckhost/resources/db/ddb_schema_create.sql" || fail "drive schema"
    sql "$ddb" "CREATE INDEX boom ON Songs (length(hex(zeroblob(2000000 + regen_confirm * 0))));
        CREATE INDEX part ON Songs (title) WHERE regen_confirm = 1;" > /dev/null
    local before
    before=$(md5sum < "$ddb")
    run 300
    expect_clean_end
    grep -qF "DB: The device database holds an index boom the unit did not make" "$tree/run.out" ||
        fail "no line for the index: $(grep "^DB" "$tree/run.out" | head -20)"
    [ "$(md5sum < "$ddb.old-1")" = "$before" ] || fail "the database was not kept aside as it was"
    [ "$(sql "$ddb" "SELECT count(*) FROM sqlite_master WHERE name IN ('boom', 'part');")" = 0 ] ||
        fail "the new database holds the author's index"
    expect_song_merged
    [ "$(sql "$ddb" "SELECT analysis_hash FROM Songs WHERE file_path='/Music/song.mp3';")" = "$hash" ] ||
        fail "the song was not analysed: $(grep -e BAK -e Analysis "$tree/run.out" | tail -5)"
}

case_values() {
    mkdir -p "$drive/Quilo4_Database"
    sqlite3 "$ddb" < "$stage/deckhost/resources/db/ddb_schema_create.sql" || fail "drive schema"
    sql "$ddb" "INSERT INTO Songs (songid, file_path, title, is_bad, regen_confirm) VALUES
        (1, '/Music/song.mp3', 'own', 0, 1), (2, '/Music/long.mp3', hex(zeroblob(10000000)), 0, 1),
        (3, '/..' || char(0) || '/outside/secret.mp3', 'nul', 0, 1), (4, '/Music/song.mp3' || char(10), 'line', 0, 1);
        INSERT INTO Playlists (id, file_path, title, regen_confirm, songs, devices) VALUES
        (1, '/Music/list.m3u', 'l', 1, zeroblob(20000000), zeroblob(10000000));" > /dev/null
    local before
    before=$(snapshot "$outside")
    run 300
    expect_clean_end
    for line in "DB: Dropped a song row holding a value longer than 16777216 bytes: id 2" \
        "DB: Dropped a playlist row holding a value longer than 16777216 bytes: id 1" \
        "DB: Dropped a song row whose path names no file on the drive: /..?/outside/secret.mp3" \
        "DB: Dropped a song row whose path names no file on the drive: /Music/song.mp3?"; do
        grep -qF -- "$line" "$tree/run.out" || fail "no line \"$line\": $(grep "^DB" "$tree/run.out" | head -20)"
    done
    expect_song_merged
    [ "$(sql "$ldb" "SELECT count(*) FROM Songs WHERE file_path = '/..' OR instr(CAST(file_path AS BLOB), x'00') > 0 OR instr(file_path, char(10)) > 0;")" = 0 ] ||
        fail "a path the unit never writes reached the local database"
    [ "$(sql "$ddb" "SELECT count(*) FROM Songs WHERE songid IN (2, 3, 4);") $(sql "$ddb" "SELECT count(*) FROM Playlists;")" = "0 0" ] ||
        fail "the refused rows are still in the drive database"
    [ "$(sql "$ddb" "SELECT analysis_hash FROM Songs WHERE file_path='/Music/song.mp3';")" = "$hash" ] ||
        fail "the song was not analysed: $(grep -e BAK -e Analysis "$tree/run.out" | tail -5)"
    [ "$(snapshot "$outside")" = "$before" ] || fail "something outside the drive changed"
}

case_tags() {
    local make
    make="$(cd "$(dirname "$0")/../support" && pwd)/hostile_containers.py"
    python3 "$make" deep-mp4 "$drive/Music/deep.m4a" 20000 &&
        python3 "$make" chapter-wav "$drive/Music/chapters.wav" 30000 &&
        python3 "$make" chunk-wav "$drive/Music/chunks.wav" 2000000 || fail "cannot make the files"
    run 300
    expect_clean_end
    expect_song_merged
    [ "$(sql "$ddb" "SELECT file_path || '|' || error_text FROM Songs WHERE is_bad = 1 ORDER BY file_path;")" = \
        "/Music/chapters.wav|Tags nested too deep
/Music/chunks.wav|Too many tag or chunk entries
/Music/deep.m4a|Tags nested too deep" ] || fail "bad songs: $(sql "$ddb" "SELECT file_path, is_bad, error_text FROM Songs;")"
    [ "$(grep -c "^DB: bad song " "$tree/run.out")" = 3 ] || fail "lines: $(grep "bad song" "$tree/run.out")"
    [ "$(sql "$ddb" "SELECT analysis_hash FROM Songs WHERE file_path='/Music/song.mp3';")" = "$hash" ] ||
        fail "the song was not analysed: $(grep -e BAK -e Analysis "$tree/run.out" | tail -5)"
}

# run_loaded_within_peak: runs the unit until the drive is loaded; it ends by the quit, not
# forced, having held at most 640 MB.
run_loaded_within_peak() {
    local peak
    RUN_UNTIL="DB: New device loaded and ready" run 300
    expect_clean_end
    grep -q "ForceShutdownCmd received" "$tree/run.out" && fail "the end was forced"
    peak=$(cat "$tree/run.peak_kb")
    [ -n "$peak" ] && [ "$peak" -lt $((640 * 1024)) ] || fail "the program peaked at ${peak:-unknown} KB"
}

case_tag_bytes() {
    local make
    make="$(cd "$(dirname "$0")/../support" && pwd)/hostile_containers.py"
    python3 "$make" big-flac "$drive/Music/blocks.flac" 64 &&
        python3 "$make" big-list-wav "$drive/Music/list.wav" 600 &&
        python3 "$make" big-id3-wav "$drive/Music/id3.wav" 200 &&
        python3 "$make" big-ilst-m4a "$drive/Music/title.m4a" 200 || fail "cannot make the files"
    local song_title
    song_title=$(dbctl tags "$drive/Music/song.mp3" | sed -n 's/^title=//p')
    # TagLib held almost 4 GB reading them (under AddressSanitizer; the program itself some 200 MB).
    run_loaded_within_peak
    [ "$(sql "$ddb" "SELECT file_path || '|' || title FROM Songs ORDER BY file_path;" | tr '\n' ' ')" = \
        "/Music/blocks.flac|blocks /Music/id3.wav|id3 /Music/list.wav|list /Music/song.mp3|$song_title /Music/title.m4a|title " ] ||
        fail "songs: $(sql "$ddb" "SELECT file_path, title, is_bad, error_text FROM Songs;")"
    # The M4A holds no audio: the analysis, which may have run before the quit, finds it bad, and
    # the browse lists it no more. Every other song stays listed.
    [ "$(sql "$ddb" "SELECT count(*) FROM Songs WHERE is_bad = 1 AND NOT (file_path = '/Music/title.m4a' AND error_text = 'Song Analysis Failed');")" = 0 ] ||
        fail "bad songs: $(sql "$ddb" "SELECT file_path, is_bad, error_text FROM Songs;")"
    [ "$(sql "$ldb" "SELECT file_path || '|' || title FROM Songs ORDER BY file_path;")" = \
        "$(sql "$ddb" "SELECT file_path || '|' || title FROM Songs WHERE is_bad = 0 ORDER BY file_path;")" ] ||
        fail "local songs: $(sql "$ldb" "SELECT file_path, title FROM Songs;")"
    [ "$(grep -c "^Tags of $drive/Music/.* not read: Tag items too large" "$tree/run.out")" = 4 ] ||
        fail "lines: $(grep "not read" "$tree/run.out")"
}

# Songs whose tags hold frames flagged compressed (a drive of such an MP3 and one plain song had
# listed neither after minutes): an MP3 whose tag of 62 KB holds a subtitle frame that inflates
# to 60 MiB of zero bytes, one whose title frame does, and a WAV, an AIFF and a FLAC whose title
# frame inflates to a GiB (ID3v2.3 and 2.4), each beside a plain artist.
case_tag_inflate() {
    local make
    make="$(cd "$(dirname "$0")/../support" && pwd)/hostile_containers.py"
    python3 "$make" zip-mp3-sub "$drive/Music/subtitle.mp3" 60 4 &&
        python3 "$make" zip-mp3 "$drive/Music/zipped.mp3" 60 4 &&
        python3 "$make" zip-wav "$drive/Music/zipped.wav" 1024 3 &&
        python3 "$make" zip-aiff "$drive/Music/zipped.aiff" 1024 4 &&
        python3 "$make" zip-flac "$drive/Music/zipped.flac" 1024 3 || fail "cannot make the files"
    local song_title
    song_title=$(dbctl tags "$drive/Music/song.mp3" | sed -n 's/^title=//p')
    # TagLib alone held 2 GB and more for each of the GiB frames.
    run_loaded_within_peak
    [ "$(sql "$ddb" "SELECT file_path || '|' || title || '|' || artist FROM Songs ORDER BY file_path;")" = \
        "/Music/song.mp3|$song_title|$(dbctl tags "$drive/Music/song.mp3" | sed -n 's/^artist=//p')
/Music/subtitle.mp3|Title|Kept
/Music/zipped.aiff|~~Unknown~~ by Kept|Kept
/Music/zipped.flac|~~Unknown~~ by Kept|Kept
/Music/zipped.mp3|~~Unknown~~ by Kept|Kept
/Music/zipped.wav|~~Unknown~~ by Kept|Kept" ] ||
        fail "songs: $(sql "$ddb" "SELECT file_path, title, artist, is_bad, error_text FROM Songs;")"
    # The files hold hardly any audio: an analysis that ran before the quit may find them bad;
    # none is bad for its tags.
    [ "$(sql "$ddb" "SELECT count(*) FROM Songs WHERE is_bad = 1 AND error_text != 'Song Analysis Failed';")" = 0 ] ||
        fail "bad songs: $(sql "$ddb" "SELECT file_path, is_bad, error_text FROM Songs;")"
    [ "$(sql "$ldb" "SELECT file_path FROM Songs ORDER BY file_path;")" = \
        "$(sql "$ddb" "SELECT file_path FROM Songs WHERE is_bad = 0 ORDER BY file_path;")" ] ||
        fail "local songs: $(sql "$ldb" "SELECT file_path, title FROM Songs;")"
    [ "$(grep -c "^Tag frames\{0,1\} .*TIT2.* of $drive/Music/zipped\.[a-z0-9]* not read: " "$tree/run.out")" = 4 ] ||
        fail "lines: $(grep "not read" "$tree/run.out")"
}

# analysed_then_new: a first run analyses the drive's song; its analysis files stay on the drive
# for a unit that never saw the drive (both databases gone).
analysed_then_new() {
    run 300
    expect_clean_end
    [ -f "$drive/Quilo4_Database/analysis/${hash:0:2}/${hash:2}.sar" ] ||
        fail "no analysis files: $(grep -e BAK -e Analysis "$tree/run.out" | tail -5)"
    rm -f "$ddb" "$ddb"-* "$ldb" "$ldb"-*
}

case_lines() {
    analysed_then_new
    python3 -c "import sys; sys.stdout.write('#EXTM3U\n/Music/song.mp3\n' + 'a/' * (1 << 20) + 'song.mp3\nsong.mp3\n')" \
        > "$drive/Music/list.m3u" || fail "no playlist"
    local size
    size=$(stat -c %s "$drive/Music/song.mp3")
    {
        echo "Hash Helper v1"
        for _ in $(seq 1000); do printf 'Music/song.mp3\t%s\tx\t%s\t0\n' "$hash" "$size"; done
    } > "$drive/Quilo4_Database/hashes.dat"
    RUN_UNTIL="DB: New device loaded and ready" run 300
    expect_clean_end
    grep -qF "Skipping line 3 of playlist $drive/Music/list.m3u: longer than a path on a drive (4095 bytes)" \
        "$tree/run.err" || fail "no line refusing the long line: $(grep -i playlist "$tree/run.err" | head -5)"
    [ "$(sql "$ldb" "SELECT count(*) FROM ListSongs WHERE plistid = (SELECT id FROM Playlists WHERE title = 'list');")" = 2 ] ||
        fail "the playlist's songs: $(sql "$ldb" "SELECT * FROM ListSongs;")"
    [ "$(grep -c "BAK: Found an analysis file" "$tree/run.out")" = 1 ] ||
        fail "analysis files taken up $(grep -c "BAK: Found an analysis file" "$tree/run.out") times"
    [ -e "$drive/Quilo4_Database/hashes.dat" ] && fail "the hash list was not read to its end"
    grep -q "^md5sum" "$tree/tools.log" && fail "the song was hashed, not taken up from the list"
    [ "$(sql "$ldb" "SELECT is_analysed FROM Songs WHERE file_path = '/Music/song.mp3';")" = 1 ] ||
        fail "the song is not analysed"
    local bytes
    bytes=$(cat "$tree/run.out" "$tree/run.err" | wc -c)
    [ "$bytes" -lt 1000000 ] || fail "the verbose log took $bytes bytes"
}

case_playlist_links() {
    needs_tools python3
    ln -s . "$drive/loop"
    ln -s Music "$drive/Alias"
    ln -s "$outside" "$drive/Ext"
    ln -s .. "$drive/Music/up"
    mkfifo "$drive/Music/pipe.mp3"
    mknod "$drive/Music/null.mp3" c 1 3 || fail "no device node"
    # Each line 33 folders through the loop deep, as deep as a kept path may be, to a song that is
    # not at the root: every shorter tail of it is tried as well.
    python3 -c "import sys; sys.stdout.write('#EXTM3U\n' + ('loop/' * 33 + 'song.mp3\n') * ((2 << 20) // 174))" \
        > "$drive/loops.m3u" || fail "no playlist"
    printf '%s\r\n' /Music/song.mp3 /Alias/song.mp3 /Ext/secret.mp3 /Music/up/Music/up/song.mp3 /Music/pipe.mp3 \
        /Music/null.mp3 ../loop/loop/Music/song.mp3 > "$drive/Music/links.m3u"
    local before
    before=$(snapshot "$outside")
    RUN_UNTIL="DB: New device loaded and ready" run 300
    expect_clean_end
    grep -q "DB: New device loaded and ready" "$tree/run.out" || fail "the drive did not come into use"
    local setup_ms
    setup_ms=$(cat "$tree/run.setup_ms" 2> /dev/null)
    [ -n "$setup_ms" ] && [ "$setup_ms" -lt 30000 ] || fail "the drive's set-up took ${setup_ms:-unknown} ms"
    expect_song_merged
    local song
    song=$(sql "$ldb" "SELECT songid FROM Songs WHERE file_path = '/Music/song.mp3';")
    [ "$(sql "$ldb" "SELECT group_concat(songid, ' ') FROM (SELECT songid FROM ListSongs WHERE plistid = (SELECT id FROM Playlists WHERE title = 'links') ORDER BY song_order);")" = "$song $song" ] ||
        fail "the links playlist's songs: $(sql "$ldb" "SELECT * FROM ListSongs;")"
    [ "$(sql "$ldb" "SELECT count(*) FROM Playlists WHERE title = 'loops';") $(sql "$ldb" "SELECT count(*) FROM ListSongs WHERE plistid = (SELECT id FROM Playlists WHERE title = 'loops');")" = "1 0" ] ||
        fail "the loops playlist: $(sql "$ldb" "SELECT id, title FROM Playlists;")"
    [ "$(snapshot "$outside")" = "$before" ] || fail "something outside the drive changed"
}

# listed TITLE: the songs of the local playlist, in order, as "drive name/path" ("?" for an entry
# whose song the library does not hold).
listed() {
    sql "$ldb" "SELECT ifnull(d.name || s.file_path, '?') FROM ListSongs l LEFT JOIN Songs s ON s.songid = l.songid
        LEFT JOIN Devices d ON d.id = s.songid >> 22 WHERE l.plistid = (SELECT id FROM Playlists WHERE title = '$1')
        ORDER BY l.song_order;" | tr '\n' ' '
}

# A drive prepared on one unit, where it was drive 1, played on a unit that never saw it with
# another drive plugged before it: the drive is drive 2 there, and its playlists list its own songs.
case_other_unit() {
    local name
    for name in one two three; do cp "$drive/Music/song.mp3" "$drive/Music/p_$name.mp3" || fail "no song"; done
    printf '/Music/p_three.mp3\r\n/Music/p_one.mp3\r\n' > "$drive/set.m3u"
    RUN_UNTIL="DB: New device loaded and ready" run 300
    expect_clean_end
    [ "$(listed set)" = "STRANGER/Music/p_three.mp3 STRANGER/Music/p_one.mp3 " ] ||
        fail "the first unit's list: $(listed set)"
    # The other unit: a library of its own, and drive Q listed before the prepared one.
    rm -f "$ldb" "$ldb"-*
    local other=$work/other
    mkdir -p "$other" "$tree/sys/block/sdy/queue/iosched"
    mount -t tmpfs -o mode=0755 /dev/sdy1 "$other" || fail "no file system for the other drive"
    mkdir "$other/Music"
    for name in one two three; do cp "$drive/Music/song.mp3" "$other/Music/q_$name.mp3" || fail "no song"; done
    touch "$tree/sys/block/sdy/queue/scheduler" \
        "$tree/sys/block/sdy/queue/iosched/"{quantum,back_seek_max,back_seek_penalty,fifo_expire_sync,slice_sync}
    sed -i "1i /dev/sdy1 $other vfat rw,noatime 0 0" "$tree/mounts"
    sed -i "1i /dev/sdy1 ID_FS_UUID=5678-EF01 ID_FS_LABEL=OTHER" "$tree/devices"
    # A playlist the other unit reads first.
    printf '/Music/p_two.mp3\r\n' > "$drive/later.m3u"
    RUN_DRIVES=2 RUN_UNTIL="DB: New device loaded and ready" run 300
    expect_clean_end
    [ "$(sql "$ldb" "SELECT name || ' ' || id FROM Devices ORDER BY id;" | tr '\n' ' ')" = "OTHER 1 STRANGER 2 " ] ||
        fail "the drives: $(sql "$ldb" "SELECT id, name FROM Devices;")"
    [ "$(listed set)" = "STRANGER/Music/p_three.mp3 STRANGER/Music/p_one.mp3 " ] || fail "the other unit's list: $(listed set)"
    [ "$(listed later)" = "STRANGER/Music/p_two.mp3 " ] || fail "the other unit's new list: $(listed later)"
    # The drive's database names the drive as the first unit did: that unit reads both lists too.
    [ "$(sql "$ddb" "SELECT id FROM Device;")" = 1 ] || fail "the drive's own id: $(sql "$ddb" "SELECT * FROM Device;")"
    [ "$(sql "$ddb" "SELECT title || ' ' || hex(devices) FROM Playlists ORDER BY title;" | tr '\n' ' ')" = \
        "later 0100 set 01000100 " ] || fail "the drive's lists: $(sql "$ddb" "SELECT title, hex(devices) FROM Playlists;")"
}

case_hash_stop() {
    analysed_then_new
    local size
    size=$(stat -c %s "$drive/Music/song.mp3")
    mkdir -p "$drive/Links"
    {
        echo "Hash Helper v1"
        for i in $(seq 2000); do
            ln "$drive/Music/song.mp3" "$drive/Links/s$i.mp3" || fail "no link"
            printf 'Links/s%d.mp3\t%s\tx\t%s\t0\n' "$i" "$hash" "$size"
        done
    } > "$drive/Quilo4_Database/hashes.dat"
    RUN_UNTIL="BAK: Found an analysis file" run 600
    expect_clean_end
    local taken
    taken=$(grep -c "BAK: Found an analysis file" "$tree/run.out")
    [ "$taken" -ge 1 ] && [ "$taken" -lt 2000 ] || fail "analysis files taken up $taken times"
    [ -e "$drive/Quilo4_Database/hashes.dat" ] || fail "the hash list was not left for the next time"
}

case_seek_table() {
    needs_tools python3
    analysed_then_new
    local size sek=$drive/Quilo4_Database/analysis/${hash:0:2}/${hash:2}.sek
    size=$(stat -c %s "$drive/Music/song.mp3")
    python3 -c '
import struct, sys
head = struct.pack("<6I", 0x02000500, 0, 768000, 2304, 0, 0)
trunk = bytes(128 * 16) + struct.pack("<i", 128) + bytes(4)
open(sys.argv[1], "wb").write(head + trunk * 1000 + bytes(4))
' "$sek" || fail "no crafted table"
    local crafted
    crafted=$(stat -c %s "$sek")
    mkdir -p "$drive/Links"
    {
        echo "Hash Helper v1"
        for i in $(seq 10); do
            ln "$drive/Music/song.mp3" "$drive/Links/s$i.mp3" || fail "no link"
            printf 'Links/s%d.mp3\t%s\tx\t%s\t0\n' "$i" "$hash" "$size"
        done
    } > "$drive/Quilo4_Database/hashes.dat"
    run 300
    expect_clean_end
    local refused="DB: The analysis files of $hash are not taken over: the seek-table file is larger than the song's frames can need"
    [ "$(grep -cF "$refused" "$tree/run.out")" = 1 ] ||
        fail "refused $(grep -cF "$refused" "$tree/run.out") times: $(grep "not taken over" "$tree/run.out" | head -3)"
    [ -e "$drive/Quilo4_Database/hashes.dat" ] && fail "the hash list was not read to its end"
    grep -q "^Analysis of .* completed" "$tree/run.out" ||
        fail "the song was not analysed anew: $(grep -e BAK -e Analysis "$tree/run.out" | tail -5)"
    [ -f "$sek" ] || fail "no seek table written anew"
    local written
    written=$(stat -c %s "$sek")
    [ "$written" -lt "$((size * 3))" ] && [ "$written" != "$crafted" ] ||
        fail "the seek table holds $written bytes for a song of $size"
    local lengths
    lengths=$(sql "$ddb" "SELECT count(*), max(playtime) FROM Songs WHERE analysis_hash = '$hash';")
    [ "${lengths%%|*}" -ge 1 ] && [ "${lengths##*|}" -lt 10000 ] ||
        fail "the analysed songs and their longest stored length: $lengths"
}

# The application folder mounted read-only stands for the write-protected card.
readonly_case() { # VERSION, or none for a card the unit never wrote
    if [ "$1" != none ]; then
        run 300 # the unit in use before: local.db made, the drive merged and analysed
        expect_clean_end
        expect_song_merged
        sql "$ldb" "PRAGMA user_version = $1;" > /dev/null
    fi
    local before
    before=$(snapshot "$tree/app")
    RUN_READONLY=$tree/app RUN_UNTIL="LCD: pop-up 9: The library cannot save anything" run 120
    expect_clean_end
    grep -qF "LCD: pop-up 9: The library cannot save anything" "$tree/run.out" ||
        fail "no word of it on screen: $(grep '^DB:' "$tree/run.out" | tail -8)"
    [ "$(snapshot "$tree/app")" = "$before" ] || fail "the application folder changed"
    grep -qF "deleting it" "$tree/run.out" && fail "the unit tried to delete local.db"
    return 0
}
# A unit updated over a local.db of a version without a step script: the library is rebuilt,
# keeps the DJ's settings, says so on screen once, and the drive is merged again.
case_rebuilt() {
    run 300
    expect_clean_end
    sql "$ldb" "UPDATE Config SET value = 'DJ Carry' WHERE id = 1; UPDATE Config SET value = 2 WHERE id = 17;
        PRAGMA user_version = 51;" > /dev/null
    RUN_UNTIL="LCD: pop-up 9: The library was rebuilt" run 300
    expect_clean_end
    grep -q "LCD: pop-up 9: The library was rebuilt for this version. Kept: .*settings" "$tree/run.out" ||
        fail "no word of the rebuild on screen: $(grep -e '^DB: Kept' -e 'LCD: pop-up' "$tree/run.out")"
    [ "$(grep -c "LCD: pop-up 9: The library was rebuilt" "$tree/run.out")" = 1 ] || fail "told more than once"
    [ -f "$ldb.old-1" ] || fail "the old local.db was not kept aside"
    [ "$(sql "$ldb" "SELECT value FROM Config WHERE id = 1;")|$(sql "$ldb" "SELECT value FROM Config WHERE id = 17;")" = "DJ Carry|2" ] ||
        fail "settings lost: $(sql "$ldb" "SELECT id, value FROM Config WHERE id IN (1, 17);")"
    return 0
}
# What the DJ sees of the library: the name, a setting, the set list the start saved the queue in.
dj_view() {
    DECKHOST_APP_DIR="$tree/app" dbctl djname get
    DECKHOST_APP_DIR="$tree/app" dbctl setting get 5
    dbctl sql "$ldb" "SELECT count(*) FROM ListSongs WHERE plistid = 1;"
}
# dj_stores: after a first run, the DJ's name, AutoCue off and a queue of six.
dj_stores() {
    [ -x "$tools/dbctl" ] || fail "no dbctl in '$tools'"
    local song
    song=$(sql "$ldb" "SELECT songid FROM Songs WHERE file_path = '/Music/song.mp3';")
    DECKHOST_APP_DIR="$tree/app" dbctl djname set "DJ Keep" && DECKHOST_APP_DIR="$tree/app" dbctl setting set 5 0 ||
        fail "the DJ's settings cannot be stored"
    for _ in 1 2 3 4 5 6; do DECKHOST_APP_DIR="$tree/app" dbctl rbox add "$song" > /dev/null || fail "queue"; done
}
dj_kept="DJ Keep
0
6"

case_cut_upgrade() {
    needs_tools strace
    run 300
    expect_clean_end
    dj_stores
    sql "$ldb" "PRAGMA user_version = 51;" > /dev/null
    # Killed on entering the rename that puts the new local.db in place: the old one is aside.
    # The renames go by name in the held folder, so the name is matched: its first rename makes
    # the new one whole, its second puts it in place.
    ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
        RUN_WRAP="strace -f -qq -o /dev/null -P ${ldb##*/}.next-old -e trace=renameat -e inject=renameat:signal=KILL:when=2" run 120
    [ "$rc" = 137 ] || fail "the upgrade was not cut: $rc, $(grep '^DB' "$tree/run.out" | head -20)"
    [ ! -e "$ldb" ] && [ -f "$ldb.next-old" ] && [ -f "$ldb.old-1" ] || fail "not cut where meant: $(ls "$tree/app")"
    RUN_UNTIL="LCD: pop-up 9: The library was rebuilt\|DB: New device loaded and ready" run 300
    expect_clean_end
    grep -qF "DB: Putting $ldb.next-old in place: its predecessor was already kept aside" "$tree/run.out" ||
        fail "the cut upgrade was not finished: $(grep '^DB' "$tree/run.out" | head -20)"
    grep -q "LCD: pop-up 9: The library was rebuilt for this version. Kept: songs, drives, the play queue, settings" "$tree/run.out" ||
        fail "no word of the rebuild on screen: $(grep -e '^DB: Kept' -e 'LCD: pop-up' "$tree/run.out")"
    [ "$(dj_view)" = "$dj_kept" ] || fail "the DJ's library: $(dj_view)"
}

case_damaged_index() {
    run 300
    expect_clean_end
    dj_stores
    local page
    page=$(dbctl sql "$ldb" "SELECT pageno FROM dbstat WHERE name = 'index_comments';")
    [ -n "$page" ] || fail "no page of the index"
    printf 'A%.0s' $(seq 64) | dd of="$ldb" bs=1 seek=$(((page - 1) * 4096 + 8)) conv=notrunc 2> /dev/null
    [ "$(dbctl sql "$ldb" "PRAGMA quick_check;" | head -1)" != ok ] || fail "the page is not damaged"
    RUN_UNTIL="DB: New device loaded and ready" run 300
    expect_clean_end
    grep -qF "DB: The local database's indexes were damaged (On tree page $page " "$tree/run.out" ||
        fail "no line for the index: $(grep '^DB' "$tree/run.out" | head -20)"
    [ ! -e "$ldb.corrupt-1" ] || fail "local.db was moved aside"
    [ "$(dbctl check "$ldb")" = ok ] || fail "local.db is not whole: $(dbctl check "$ldb")"
    [ "$(dj_view)" = "$dj_kept" ] || fail "the DJ's library: $(dj_view)"
}

case_old_drive() {
    run 300
    expect_clean_end
    [ -x "$tools/dbctl" ] || fail "no dbctl in '$tools'"
    local song cues
    song=$(sql "$ldb" "SELECT songid FROM Songs WHERE file_path = '/Music/song.mp3';")
    for cue in "0 1500" "1 4000" "2 5200" "3 9100"; do
        # shellcheck disable=SC2086
        DECKHOST_APP_DIR="$tree/app" dbctl cursor "$song" $cue > /dev/null || fail "cue $cue"
    done
    cues=$(DECKHOST_APP_DIR="$tree/app" dbctl cursor "$song")
    sql "$ddb" "PRAGMA user_version = 39;" > /dev/null
    RUN_UNTIL="LCD: pop-up 9: STRANGER: Its database was made anew" run 300
    expect_clean_end
    grep -qF "LCD: pop-up 9: STRANGER: Its database was made anew for this unit; its songs' cue points, loops and analysis were kept." \
        "$tree/run.out" || fail "no word on screen: $(grep -e '^DB: Kept' -e 'LCD: pop-up' "$tree/run.out")"
    [ -f "$ddb.old-1" ] || fail "the old database was not kept aside"
    [ "$(DECKHOST_APP_DIR="$tree/app" dbctl cursor "$song")" = "$cues" ] ||
        fail "cue points: $(DECKHOST_APP_DIR="$tree/app" dbctl cursor "$song"), were $cues"
    [ "$(sql "$ddb" "SELECT analysis_hash FROM Songs WHERE file_path='/Music/song.mp3';")" = "$hash" ] ||
        fail "the analysis link was lost"
}

case_damaged_drive() {
    run 300
    expect_clean_end
    [ -x "$tools/dbctl" ] || fail "no dbctl in '$tools'"
    local song cues damaged
    song=$(sql "$ldb" "SELECT songid FROM Songs WHERE file_path = '/Music/song.mp3';")
    for cue in "0 1500" "1 4000" "2 5200" "3 9100"; do
        # shellcheck disable=SC2086
        DECKHOST_APP_DIR="$tree/app" dbctl cursor "$song" $cue > /dev/null || fail "cue $cue"
    done
    cues=$(DECKHOST_APP_DIR="$tree/app" dbctl cursor "$song")
    [ "$(sql "$ddb" "PRAGMA page_size;")" = 4096 ] || fail "the drive database's pages are not 4096 bytes"
    [ ! -e "$ddb-wal" ] || fail "the drive database's log is still there"
    head -c 4096 /dev/zero | tr '\0' 'Z' | dd of="$ddb" bs=4096 count=1 conv=notrunc 2> /dev/null
    damaged=$(md5sum < "$ddb")
    RUN_UNTIL="LCD: pop-up 9: STRANGER: Its database was damaged" run 300
    expect_clean_end
    grep -qF "DB: The old database's schema cannot be read (" "$tree/run.out" ||
        fail "not read by its pages: $(grep -E '^DB: .*(old|carried|damaged)' "$tree/run.out" | head -20)"
    # Looked for anywhere in a line: a thread's line can follow another's unfinished one.
    grep -qF "LCD: pop-up 9: STRANGER: Its database was damaged and made anew. Kept: songs, cue points, analysis." \
        "$tree/run.out" || fail "no word on screen: $(grep -e '^DB: Kept' -e 'LCD: pop-up' "$tree/run.out")"
    [ "$(md5sum < "$ddb.old-1")" = "$damaged" ] || fail "the damaged database was not kept aside as it was"
    [ "$(DECKHOST_APP_DIR="$tree/app" dbctl cursor "$song")" = "$cues" ] ||
        fail "cue points: $(DECKHOST_APP_DIR="$tree/app" dbctl cursor "$song"), were $cues"
    [ "$(sql "$ddb" "SELECT analysis_hash FROM Songs WHERE file_path='/Music/song.mp3';")" = "$hash" ] ||
        fail "the analysis link was lost"
    [ "$(sql "$ddb" "SELECT count(*) FROM SongAnalysis WHERE hash = '$hash';")" = 1 ] || fail "the analysis row was lost"
}

# entries BASE: the file each entry of the set list and of the drive's playlist names ("-" none).
entries() {
    local named="ifnull((SELECT file_path FROM Songs AS s WHERE s.songid = e.songid), '-')" base=$1
    echo "set list $(sql "$ldb" "SELECT $named FROM ListSongs AS e WHERE plistid = 1 ORDER BY song_order;" | tr '\n' ' ')"
    echo "playlist $(sql "$ldb" "SELECT $named FROM ListSongs AS e WHERE plistid > $base AND
        plistid < $((base + (1 << 22))) ORDER BY song_order;" | tr '\n' ' ')"
}

case_damaged_ids() {
    [ -x "$tools/dbctl" ] || fail "no dbctl in '$tools'"
    local i path base leaf page_size list last=()
    for i in $(seq -w 1 80); do cp "$drive/Music/song.mp3" "$drive/Music/t$i.mp3"; done
    RUN_UNTIL="DB: New device loaded and ready" run 300
    expect_clean_end
    base=$(($(sql "$ldb" "SELECT id FROM Devices WHERE name = 'STRANGER';") << 22))
    mapfile -t last < <(sql "$ddb" "SELECT file_path FROM Songs ORDER BY songid DESC LIMIT 4;")
    [ "${#last[@]}" = 4 ] || fail "not four songs: ${last[*]}"
    printf '%s\n' "${last[@]}" > "$drive/Music/set.m3u"
    for path in "${last[@]}"; do
        DECKHOST_APP_DIR="$tree/app" dbctl rbox add "$(sql "$ldb" "SELECT songid FROM Songs WHERE file_path = '$path';")" \
            > /dev/null || fail "queue $path"
    done
    RUN_UNTIL="DB: New device loaded and ready" run 300
    expect_clean_end
    entries "$base" > "$work/before.txt"
    # The unit's start saved the queue as the set list and cleared it.
    for list in "set list" "playlist"; do
        grep -qxF "$list ${last[*]} " "$work/before.txt" || fail "before the damage: $(cat "$work/before.txt")"
    done
    cp "$drive/Music/song.mp3" "$drive/Music/a_new.mp3"
    rm "$drive${last[1]}"
    # The copies are one song to the analysis: marked analysed, so that no analysis writes the
    # drive database while the scan does (a busy machine ran out the scan's wait on it).
    sql "$ddb" "UPDATE Songs SET analysis_hash = '$hash';" > /dev/null || fail "analysis marks"
    sql "$ldb" "UPDATE Songs SET is_analysed = 1;" > /dev/null || fail "local analysis marks"
    [ ! -e "$ddb-wal" ] || fail "the drive database's log is still there"
    page_size=$(sql "$ddb" "PRAGMA page_size;")
    # The last two leaves, so that the four songs are lost however the rows fell on the pages.
    for leaf in $(sql "$ddb" "SELECT pageno FROM dbstat WHERE name = 'Songs' AND pagetype = 'leaf' ORDER BY path DESC
        LIMIT 2;"); do
        head -c 16 /dev/zero | tr '\0' 'Z' | dd of="$ddb" bs=1 seek=$(((leaf - 1) * page_size)) conv=notrunc 2> /dev/null
    done
    [ -n "$leaf" ] || fail "no leaf of Songs"
    RUN_UNTIL="DB: New device loaded and ready" run 300
    expect_clean_end
    grep -q "DB: Some rows of Songs could not be read or kept" "$tree/run.out" ||
        fail "no rows were lost: $(grep -E '^DB: .*(old|carried|damaged)' "$tree/run.out" | head -20)"
    # The songs read in part are not said to be kept, with their cue points.
    grep -qF "LCD: pop-up 9: STRANGER: Its database was damaged and made anew. Kept: analysis, playlists. Some of what it held could not be read." \
        "$tree/run.out" || fail "on screen: $(grep -e '^DB: Kept' -e 'LCD: pop-up' "$tree/run.out")"
    entries "$base" > "$work/after.txt"
    for list in "set list" "playlist"; do
        grep -qxF "$list ${last[0]} - ${last[2]} ${last[3]} " "$work/after.txt" ||
            fail "after the carry: $(cat "$work/after.txt"), before: $(cat "$work/before.txt")"
    done
    [ "$(sql "$ddb" "SELECT songid > (SELECT max(songid) FROM Songs WHERE file_path != '/Music/a_new.mp3') FROM Songs
        WHERE file_path = '/Music/a_new.mp3';")" = 1 ] || fail "the new song took an old id"
}

# The drive comes back at another path than the one local.db recorded for it (another port),
# with local.db read-only: its song is analysed on the drive where it is mounted now, nothing is
# written at the recorded path or on the card, the drive is not called broken, the DJ's language
# holds, the user is told once that nothing is saved, and the program quits as usual.
case_moved_readonly() {
    run 300
    expect_clean_end
    expect_song_merged
    local moved=$work/moved
    mkdir "$moved" && mount --move "$drive" "$moved" || fail "the drive could not be moved"
    echo "/dev/sdz1 $moved vfat rw,noatime 0 0" > "$tree/mounts"
    # The song waits for its analysis again; the DJ has a language of their own.
    sql "$moved/Quilo4_Database/Korvel_DJ_DB.db" "UPDATE Songs SET analysis_hash = NULL;" > /dev/null
    rm -rf "$moved/Quilo4_Database/analysis/"*
    sql "$ldb" "UPDATE Config SET value = 2 WHERE id = 17;" > /dev/null
    local card old
    card=$(snapshot "$tree/app")
    old=$(snapshot "$drive")
    RUN_READONLY=$ldb run 300
    expect_clean_end
    grep -q "^Analysis of .* completed" "$tree/run.out" ||
        fail "the song was not analysed: $(grep -e BAK -e Analysis "$tree/run.out" | tail -5)"
    [ "$(sql "$moved/Quilo4_Database/Korvel_DJ_DB.db" "SELECT analysis_hash FROM Songs;")" = "$hash" ] ||
        fail "the drive where it is mounted holds no analysis"
    [ -n "$(ls "$moved/Quilo4_Database/analysis/${hash:0:2}" 2> /dev/null)" ] || fail "no analysis files on the drive"
    [ "$(snapshot "$drive")" = "$old" ] || fail "files written at the recorded path: $(find "$drive" | head -5)"
    [ "$(snapshot "$tree/app")" = "$card" ] || fail "the card changed"
    [ "$(grep -c "LCD: pop-up 9: The library cannot save anything" "$tree/run.out")" = 1 ] ||
        fail "not told once: $(grep "LCD: pop-up" "$tree/run.out")"
    grep -q "LCD: pop-up 38" "$tree/run.out" && fail "the drive was called broken"
    grep -q "No languange set" "$tree/run.out" && fail "the DJ's language is not in force"
    return 0
}
case_readonly_current() { readonly_case 52; }
case_readonly_old() { readonly_case 51; }
case_readonly_new() { readonly_case none; }

"case_$case_name"
echo "PASS ($case_name)"
