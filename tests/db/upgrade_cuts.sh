#!/bin/bash
# Upgrades of local.db and of a drive database made anew (no step script ships for their versions)
# cut short at every step the carry takes, and run on a card or stick too full for the new file:
# then started again, the library shows the DJ all that the old database held.
#
# A cut is a SIGKILL that strace delivers on entering the Nth call of one system call (every
# rename, fsync, fdatasync and unlink; a spread of the writes); a failing write is one strace makes
# fail with ENOSPC from its Nth call on; a full card is a small tmpfs, mounted in a mount namespace
# of the run's own, filled up.
#   upgrade_cuts.sh TOOLS_DIR
set -uo pipefail
tools=$1
dbctl=$tools/dbctl
export LC_ALL=en_US.UTF-8
unset DECKHOST_RESOURCE_DIR
# The sanitizers' leak check cannot run under ptrace.
export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

failures=0
cut=setup
fail() {
    echo "FAIL [$cut]: $*"
    failures=$((failures + 1))
}
expect() { # WHAT EXPECTED ACTUAL
    [ "$2" = "$3" ] || fail "$1: expected
$2
got
$3"
}

# The DJ's library as an older unit left it: a name, two settings, three playlists of five songs
# (the set list among them) and a queue of six.
dj_made="UPDATE Config SET value = 'DJ Carry' WHERE id = 1; UPDATE Config SET value = 0 WHERE id = 5;
    UPDATE Config SET value = 2 WHERE id = 17;
    WITH RECURSIVE n(i) AS (SELECT 11 UNION ALL SELECT i + 1 FROM n WHERE i < 25)
    INSERT INTO Songs (songid, file_path, title, artist, comments, is_analysed)
    SELECT i, '/Music/' || i || '.mp3', 'Song ' || i, 'Artist ' || (i % 3), 'comment ' || i, 0 FROM n;
    INSERT INTO Playlists (id, file_path, title, modified, modified_u32) VALUES
    (1, '', 'Set list', '2024-05-01_20-00', 1714593600), (2, '', 'Warm up', '2024-05-02_20-00', 1714680000),
    (3, '', 'Peak', '2024-05-03_20-00', 1714766400);
    INSERT INTO ListSongs (plistid, songid, song_order) SELECT 1 + (songid - 11) / 5, songid, (songid - 11) % 5 + 1 FROM Songs;
    INSERT INTO RBox (id, sort_order, songid, play_state) VALUES (1, 1, 16, 0), (2, 2, 15, 0), (3, 3, 14, 0),
    (4, 4, 13, 0), (5, 5, 12, 0), (6, 6, 11, 0);"

# local_view APP: what the DJ sees of the library: the name, the play queue's page, the settings,
# the playlists with their songs in order.
local_view() {
    (
        export DECKHOST_APP_DIR=$1
        "$dbctl" djname get
        "$dbctl" bucket 24 50 0
        "$dbctl" sql "$1/local.db" "SELECT id || '=' || value FROM Config WHERE id IN (5, 17) ORDER BY id;
            SELECT p.title || ':' || group_concat(s.title, ',') FROM Playlists AS p
            JOIN (SELECT * FROM ListSongs ORDER BY plistid, song_order) AS l ON l.plistid = p.id
            JOIN Songs AS s ON s.songid = l.songid GROUP BY p.id ORDER BY p.id;"
    ) 2>&1
}

# A drive an older unit (version 39) set up: five songs with their cue points, hot cues and loops
# (the triggers blob), two analysis rows, a playlist.
songs_made="$(cat "$(dirname "$0")/drive_songs_with_cues.sql")
    INSERT INTO Playlists (id, file_path, title, regen_confirm, songs, devices) VALUES
    (1, '/Quilo4_Playlists/Friday.m3u', 'Friday', 1, X'0100000003000000', X'01000100');"

# drive_view ROOT: what the drive's database holds for the DJ: each song with its cue points, the
# analysis rows, the playlists.
drive_view() {
    "$dbctl" sql "$1/Quilo4_Database/Korvel_DJ_DB.db" "
        SELECT songid || ':' || file_path || ':' || analysis_hash || ':' || hex(triggers) FROM Songs ORDER BY songid;
        SELECT hash || ':' || bpm_avg || ':' || hex(trig) FROM SongAnalysis ORDER BY hash;
        SELECT id || ':' || title || ':' || hex(songs) FROM Playlists ORDER BY id;" 2>&1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The old databases, and what the DJ sees of them before the upgrade.
local_old=$scratch/local-old
"$dbctl" init "$local_old" > /dev/null || exit 1
"$dbctl" sql "$local_old/local.db" "$dj_made" > /dev/null || exit 1
local_expected=$(local_view "$local_old")
"$dbctl" sql "$local_old/local.db" "PRAGMA user_version = 51;" > /dev/null
drive_old=$scratch/drive-old
"$dbctl" drive-init "$drive_old" > /dev/null || exit 1
"$dbctl" sql "$drive_old/Quilo4_Database/Korvel_DJ_DB.db" "$songs_made" > /dev/null || exit 1
drive_expected=$(drive_view "$drive_old")
"$dbctl" sql "$drive_old/Quilo4_Database/Korvel_DJ_DB.db" "PRAGMA user_version = 39;" > /dev/null

# The upgrade of each kind: its copy of the old one, its start, its database, its view, what the
# view shows of the old one, the version it reaches.
# shellcheck disable=SC2034
local_kind=(local-old init local.db local_view "$local_expected" 52)
# shellcheck disable=SC2034
drive_kind=(drive-old drive-init Quilo4_Database/Korvel_DJ_DB.db drive_view "$drive_expected" 45)

# fresh KIND DIR: a copy of the kind's old database in DIR.
fresh() {
    local -n k=$1
    rm -rf "$2"
    cp -a "$scratch/${k[0]}" "$2"
}

# after_restart KIND DIR: the library started again on DIR shows all that the old database held,
# keeps the old file aside byte for byte, and leaves nothing of a replacement behind.
after_restart() {
    local -n k=$1
    local dir=$2 out
    out=$("$dbctl" "${k[1]}" "$dir" 2>&1) || fail "the start after the cut failed: $out"
    expect "what the DJ sees" "${k[4]}" "$("${k[3]}" "$dir")"
    expect "the version" "${k[5]}" "$("$dbctl" sql "$dir/${k[2]}" "PRAGMA user_version;" 2>&1)"
    local old kept=no
    old=$(sha1sum < "$scratch/${k[0]}/${k[2]}")
    for aside in "$dir/${k[2]}".old-*; do
        [ -f "$aside" ] && [ "$(sha1sum < "$aside")" = "$old" ] && kept=yes
    done
    expect "the old file kept aside byte for byte" yes "$kept"
    for left in .new .new-journal .new-wal .next .next-old .next-corrupt; do
        [ ! -e "$dir/${k[2]}$left" ] || fail "left behind: ${k[2]}$left"
    done
}

# calls KIND CALL: how many times an uncut upgrade makes the system call.
calls() {
    local -n k=$1
    fresh "$1" "$scratch/count"
    strace -f -qq -o "$scratch/count.trace" -e trace="$2" "$dbctl" "${k[1]}" "$scratch/count" > /dev/null 2>&1
    grep -c " $2(" "$scratch/count.trace"
}

# cut_at KIND CALL N: the upgrade killed on entering the Nth CALL, then started again.
cut_at() {
    local -n k=$1
    cut="$1 killed at $2 #$3"
    local dir=$scratch/cut
    fresh "$1" "$dir"
    # In a subshell of its own (one that waits for strace rather than becomes it), whose report of
    # the kill goes nowhere.
    (
        strace -f -qq -o /dev/null -e trace="$2" -e inject="$2:signal=KILL:when=$3" "$dbctl" "${k[1]}" "$dir" \
            > /dev/null 2>&1
        exit $?
    ) 2> /dev/null
    local status=$?
    [ $status = 137 ] || fail "not cut: the upgrade ended with $status"
    after_restart "$1" "$dir"
}

# no_room_from KIND CALL N: every CALL from the Nth on fails for lack of room; the old database
# stays in use as it was, and the start after room was made upgrades it.
no_room_from() {
    local -n k=$1
    cut="$1 without room from $2 #$3"
    local dir=$scratch/full
    fresh "$1" "$dir"
    strace -f -qq -o /dev/null -e trace="$2" -e inject="$2:error=ENOSPC:when=$3+" "$dbctl" "${k[1]}" "$dir" > /dev/null 2>&1
    expect "the old file in place" "$(sha1sum < "$scratch/${k[0]}/${k[2]}")" "$(sha1sum < "$dir/${k[2]}")"
    after_restart "$1" "$dir"
}

if ! command -v strace > /dev/null || ! strace -f -qq -o /dev/null true 2> /dev/null; then
    echo "upgrade cuts: no strace or no ptrace here; the cuts are left out"
else
    for kind in local_kind drive_kind; do
        cut=$kind
        for call in rename fsync fdatasync unlink; do
            total=$(calls "$kind" "$call")
            for ((n = 1; n <= total; n++)); do cut_at "$kind" "$call" "$n"; done
        done
        # Killed in the middle of writing the new file (or the old one's log), at a spread of writes.
        total=$(calls "$kind" pwrite64)
        [ "$total" -gt 0 ] || fail "$kind writes nothing"
        step=$(((total + 9) / 10))
        for ((n = 1; n <= total; n += step)); do cut_at "$kind" pwrite64 "$n"; done
        [ "$total" -gt 0 ] && cut_at "$kind" pwrite64 "$total"
        for ((n = 1; n <= total; n += step * 4)); do no_room_from "$kind" pwrite64 "$n"; done
    done
fi

# full_card KIND FREE_KB [reserve]: the old database on a tmpfs of 1 MiB filled up to FREE_KB free.
# Where the new file does not fit, the old one stays in use as it was, with a line; either way the
# next start, once room is made, shows all the old one held. A drive's reserve file (reserve)
# makes the room at once. Runs in a mount namespace of its own.
full_card() {
    local -n k=$1
    cut="$1 on a card with $2 KB free${3:+ and its reserve file}"
    local dir=$scratch/card
    rm -rf "$dir"
    mkdir -p "$dir"
    mount -t tmpfs -o size=1024k tmpfs "$dir" || {
        fail "no tmpfs"
        return
    }
    cp -a "$scratch/${k[0]}/." "$dir/"
    [ -n "${3:-}" ] && dd if=/dev/zero of="$dir/Quilo4_Database/db_reserved_space" bs=1k count=100 2> /dev/null
    local free
    free=$(df -k --output=avail "$dir" | tail -1)
    [ "$free" -gt "$2" ] && dd if=/dev/zero of="$dir/filler" bs=1k count=$((free - $2)) 2> /dev/null
    local out
    if [ -n "${3:-}" ]; then
        out=$("$dbctl" "${k[1]}" "$dir" 2>&1) || fail "not made anew with the reserve's room: $out"
        grep -qF "DB: reserve file released: $dir/Quilo4_Database/db_reserved_space" <<< "$out" ||
            fail "the reserve file was not released: $out"
        expect "what the DJ sees at once" "${k[4]}" "$("${k[3]}" "$dir")"
    elif ! out=$("$dbctl" "${k[1]}" "$dir" 2>&1) || [ "$2" -le 40 ]; then
        grep -qF "it is kept as it is" <<< "$out" || fail "no line saying the old one is kept: $out"
        expect "the old file in place" "$(sha1sum < "$scratch/${k[0]}/${k[2]}")" "$(sha1sum < "$dir/${k[2]}")"
    fi
    rm -f "$dir/filler"
    after_restart "$1" "$dir"
    umount "$dir"
}

if [ "$(id -u)" -eq 0 ] && unshare --mount true 2> /dev/null; then
    # shellcheck disable=SC2034
    results=$(
        unshare --mount bash -c '
            mount --make-rprivate / 2> /dev/null
            '"$(declare -p dbctl scratch local_expected drive_expected local_kind drive_kind failures)"'
            '"$(declare -f fail expect fresh after_restart full_card local_view drive_view)"'
            for free in 40 80 120; do
                full_card local_kind $free
                full_card drive_kind $free
            done
            full_card drive_kind 40 reserve
            echo "failures=$failures"
        '
    )
    echo "$results" | grep -v '^failures='
    failures=$((failures + $(sed -n 's/^failures=//p' <<< "$results")))
else
    echo "upgrade cuts: no mount namespace here (needs root); the full card is left out"
fi

[ "$failures" -eq 0 ] && echo "upgrade cuts: every cut and every full card kept what the DJ stored"
exit "$failures"
