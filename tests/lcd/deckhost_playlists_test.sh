#!/usr/bin/env bash
# "Generate Device Playlists" on a stranger's drive, through the whole unit: the built deckhost
# with its interface on a private X server (Xvfb), panelsim as its front panel walking the
# settings to the drive's actions, the drive attached by its event. The drive's contents change
# after its set-up, as a gadget's would; each run of the generator is asked for on the panel and
# answered by its pop-up once the generator has ended.
#
#   linked-folder  Quilo4_Playlists is a link to a folder off the drive: nothing is written there,
#                  the refusal is named
#   temp-link      a link to a file off the drive at a playlist's temporary name
#   fifo           a named pipe at a playlist's temporary name (the generator must not wait on it)
#   device         a device node at a playlist's final name (replaced, never opened)
#   line-break     a folder named "x", a line break and the path of a folder off the drive (a
#                  reader of names line by line would list that folder's songs)
#   twice          the generator asked for again while it runs (a stand-in that runs until it is
#                  ended takes the program's place): one generator, the second answer refused
#                  with a line
#   eject          "Eject Device" while it runs: the generator (which holds the drive's root open)
#                  is ended and collected before the unmount is started, and the end needs
#                  neither the forced shutdown nor the teardown watchdog
#
# Each row checks what is seen: the playlists on the drive byte for byte (the library's export
# format: CR LF, "..\folder\song"), nothing left at a temporary's name, the lines that name what
# was refused or left out, and every file off the drive byte for byte as it was and unread
# (access times set two days back, which relatime would move on any read).
#
#   deckhost_playlists_test.sh <staged tree> <work folder> <LSan suppressions> <deckhost>
#                              <developer tools folder> <source folder>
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
drive=$tree/drive
outside=$work/outside
lists=$drive/Quilo4_Playlists
row=set-up

fail() {
    echo "FAIL ($row): $*" >&2
    exit 1
}

# shellcheck source=../support/unit_harness.sh
. "$source/tests/support/unit_harness.sh"

if [ $inner = 0 ]; then
    needs_namespaces
    needs_tools Xvfb import convert md5sum mknod
    [ -x "$stage/deckhost/resources/tools/playlist_gen" ] || fail "no staged playlist generator in $stage"
    rm -rf "$work"
    mkdir -p "$work" "$outside/lists"
    needs_access_times "$work"
    unit_tree "$stage" "$unit_build"
    ln -s "$(command -v md5sum)" "$tree/tools/md5sum"
    # Songs by name only: the generator reads no song, and the library lists empty ones as bad.
    mkdir -p "$drive/Music/House" "$drive/Music/Techno"
    touch "$drive/Music/House/b.mp3" "$drive/Music/House/a.flac" "$drive/Music/Techno/t.wav" "$drive/top.mp3"
    # Off the drive: songs of its own, a playlist a link would have written through, and a
    # playlists' folder a link would have filled.
    printf 'outside song' > "$outside/outside-song.mp3"
    printf '#EXTM3U\r\nthe unit'"'"'s own\r\n' > "$outside/victim.m3u"
    printf 'kept' > "$outside/lists/keep.m3u"
    mkdir -p "$drive/x
$outside"
    touch "$drive/x
$outside/in-broken.mp3"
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

# Every file off the drive two days unread, and its snapshot to compare with.
watch_outside
expect_line() {
    grep -qF -- "$1" "$tree/run.out" || fail "no line \"$1\": $(grep -e '^playlist_gen:' "$tree/run.out" | tail -8)"
}
count() { grep -c -e "$1" "$tree/run.out"; }

start_x
start_unit run
wait_for 300 "the drive in use" grep -q "DB: New device loaded and ready" "$tree/run.out"
wait_for 300 "the interface" test -s "$tree/backlight"
wait_for 120 "the screen after the start-up picture" past_start_up

# The settings down to the drive's actions: the fifth category, its drive list (the only drive),
# its actions, and "Generate Device Playlists" below "Eject Device". One key at a time: the
# settings hold off a key that follows another too closely.
settle
press_and_settle click settings
for _ in 1 2 3 4 5; do press_and_settle turn knob 1; done
press_and_settle click enter
press_and_settle click enter
press_and_settle turn knob 1
actions=$now

# generate: the question on screen, its "Yes", and the answer naming the drive once the
# generator has ended, closed again.
generate() {
    local ends
    ends=$(count "LCD: pop-up 41: ")
    ended() { [ "$(count "LCD: pop-up 41: ")" -gt "$ends" ]; }
    press_and_settle click enter
    # "No" is the choice the question offers first.
    press_and_settle turn knob -1
    press click enter
    wait_for 120 "the generator's end" ended
    expect_line "LCD: pop-up 41: SONGS"
    # The answer is logged before it is drawn: a busy machine may still show the actions.
    previous_sum=
    wait_for 120 "the answer on screen" changed_from "$actions"
    press click enter
    wait_for 120 "the drive's actions again" shows "$actions"
}

row=linked-folder
rm -rf "$lists"
ln -s "$outside/lists" "$lists"
generate
expect_line "playlist_gen: Quilo4_Playlists is refused: it is a symbolic link"
expect_outside_untouched
[ -L "$lists" ] || fail "the link was replaced"

# The playlists' folder a folder again, with a link, a pipe and a device node in playlists' places.
row=temp-link
rm "$lists"
mkdir "$lists"
ln -s "$outside/victim.m3u" "$lists/.Music_House.m3u.tmp"
mkfifo "$lists/.drive.m3u.tmp"
mknod "$lists/Music_Techno.m3u" c 1 3
generate
crlf() { printf '%s\r\n' "$@"; }
expect_file() { # expect_file NAME LINE...
    local name=$1
    shift
    [ -f "$lists/$name" ] && [ ! -L "$lists/$name" ] || fail "$name is no file: $(ls -la "$lists")"
    cmp -s <(crlf "$@") "$lists/$name" || fail "$name: $(od -c "$lists/$name" | head -20)"
}
expect_file Music_House.m3u '#EXTM3U' '#EXTINF:0,a' '..\Music\House\a.flac' '#EXTINF:0,b' '..\Music\House\b.mp3'
expect_outside_untouched
row=fifo
expect_file drive.m3u '#EXTM3U' '#EXTINF:0,top' '..\top.mp3'
row=device
expect_file Music_Techno.m3u '#EXTM3U' '#EXTINF:0,t' '..\Music\Techno\t.wav'
row=line-break
expect_line "playlist_gen: left out a name with control characters in /"
[ "$(cd "$lists" && ls -A | tr '\n' ' ')" = "Music_House.m3u Music_Techno.m3u drive.m3u " ] ||
    fail "the playlists' folder: $(ls -A "$lists")"
grep -l "outside" "$lists"/* && fail "a playlist lists a song off the drive"
expect_outside_untouched

# A generator that runs until it is ended, noting its pid, holding the drive's root it is handed.
row=twice
cat > "$tree/deckhost/resources/tools/playlist_gen" << EOF || fail "no stand-in generator"
#!/bin/sh
echo \$\$ >> "$work/generators"
exec sleep 600
EOF
# confirm: the question on screen and its "Yes"; back on the drive's actions.
confirm() {
    press_and_settle click enter
    press_and_settle turn knob -1
    press click enter
    wait_for 120 "the drive's actions again" shows "$actions"
}
confirm
wait_for 60 "the stand-in generator started" test -s "$work/generators"
confirm
wait_for 60 "the second answer refused" grep -q "^LCD: the playlists of drive [0-9]* are being made already$" \
    "$tree/run.out"
[ "$(wc -l < "$work/generators")" = 1 ] || fail "generators started: $(cat "$work/generators")"
generator=$(cat "$work/generators")
kill -0 "$generator" 2> /dev/null || fail "the generator $generator is not running"

# "Eject Device" is the action above "Generate Device Playlists".
row=eject
press_and_settle turn knob -1
press click enter
wait_for 60 "the unmount" grep -q "^DB: Triggered umount" "$tree/run.out"
ended=$(grep -n "^LCD: playlist generator $generator of drive [0-9]* ended: its drive is ejected$" "$tree/run.out" |
    cut -d: -f1)
unmount=$(grep -n "^DB: Triggered umount" "$tree/run.out" | head -1 | cut -d: -f1)
[ -n "$ended" ] && [ "$ended" -lt "$unmount" ] ||
    fail "the generator was not ended before the unmount: $(grep -e "^LCD: playlist generator" "$tree/run.out")"
# Ended and collected: no process, not even one waiting to be collected.
kill -0 "$generator" 2> /dev/null && fail "the generator $generator is still there: $(ps -o pid,stat,args -p "$generator")"

row=quit
quit_unit deckhost
grep -q -e "Teardown did not finish" -e "ForceShutdownCmd received" "$tree/run.out" &&
    fail "the end was forced: $(grep -e "Teardown did not" -e "ForceShutdown" "$tree/run.out")"
echo "PASS"
