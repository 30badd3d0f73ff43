#!/bin/bash
# Song files whose containers nest or repeat without end (MP4 atoms, ID3 chapters in a WAV and an
# MP3, WAV and AIFF chunks, FLAC blocks), made here: `dbctl tags` refuses each on a 256 KB stack,
# where TagLib's recursion would have run off it, and `dbctl scan` lists each as a bad song with
# its reason while the drive's good song is merged.
# Song files whose tag items are huge in bytes (128 MB of FLAC blocks, 200 MB in a WAV's "LIST"
# and "ID3 " chunk and in an M4A's title), sparse on the disk: `dbctl tags` and `dbctl scan` read none of them, and
# hold no more memory at their peak than for a small song, while the songs are listed, playable,
# under their file names.
# Song files of about 1 MB whose ID3 tag holds a title frame flagged compressed that inflates to
# a GiB of zero bytes (an MP3 with its tag at the start and one with its tag appended, a WAV, an
# AIFF, a FLAC; ID3v2.3 and 2.4), and an MP3 whose tag of 62 KB holds a plain title and a subtitle
# frame that inflates to 60 MiB: `dbctl tags` and `dbctl scan` inflate none of them, hold no more
# than for a small song, say so in a line, and list the songs with their other tags.
# usage: hostile_tags.sh TOOLS_DIR
set -u
tools=${1:?usage: hostile_tags.sh TOOLS_DIR}
make=$(cd "$(dirname "$0")/../../support" && pwd)/hostile_containers.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8 DECKHOST_APP_DIR="$work/app"
mkdir -p "$DECKHOST_APP_DIR" "$work/drive/Music"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# peak_kb COMMAND...: runs COMMAND (its output to $work/peak.out) and prints its peak resident
# memory in KB.
peak_kb() {
    python3 -c 'import resource, subprocess, sys
with open(sys.argv[1], "w") as out:
    subprocess.run(sys.argv[2:], stdout=out, stderr=subprocess.STDOUT)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$work/peak.out" "$@"
}

# name kind count reason
cases="deep.m4a deep-mp4 20000 Tags nested too deep
chapters.wav chapter-wav 30000 Tags nested too deep
chapters.mp3 chapter-mp3 30000 Tags nested too deep
chunks.wav chunk-wav 2000000 Too many tag or chunk entries
chunks.aiff chunk-aiff 20000 Too many tag or chunk entries
blocks.flac block-flac 20000 Too many tag or chunk entries"
want_bad=
while read -r name kind count reason; do
    python3 "$make" "$kind" "$work/drive/Music/$name" "$count" || fail "cannot make $name"
    out=$(ulimit -s 256 && "$tools/dbctl" tags "$work/drive/Music/$name" 2>&1)
    rc=$?
    [ "$rc" = 1 ] && [ "$(printf '%s\n' "$out" | tail -1)" = "result=-1" ] ||
        fail "$name: dbctl tags gave $rc: $(printf '%s\n' "$out" | tail -5)"
    want_bad="$want_bad/Music/$name|1|$reason
"
done <<< "$cases"
python3 "$make" chunk-wav "$work/drive/Music/good.wav" 0 || fail "cannot make good.wav"


# What a small song costs to read, and what the huge items may add to it at most (TagLib held
# 200 MB to 1 GB reading each).
small=$(peak_kb "$tools/dbctl" tags "$work/drive/Music/good.wav")
margin=$((64 * 1024))
mkdir -p "$work/drive/Large"
# name kind count (MiB, or blocks of 16 MiB for the FLAC)
large="blocks.flac big-flac 8
list.wav big-list-wav 200
id3.wav big-id3-wav 200
title.m4a big-ilst-m4a 200"
while read -r name kind count; do
    python3 "$make" "$kind" "$work/drive/Large/$name" "$count" || fail "cannot make $name"
    peak=$(peak_kb "$tools/dbctl" tags "$work/drive/Large/$name")
    [ "$peak" -lt $((small + margin)) ] || fail "$name: dbctl tags peaked at $peak KB (a small song: $small KB)"
    grep -qx "title=${name%.*}" "$work/peak.out" || fail "$name: dbctl tags: $(tail -12 "$work/peak.out")"
    grep -qx "Tags of $work/drive/Large/$name not read: Tag items too large" "$work/peak.out" ||
        fail "$name: no line for the tags not read: $(head -3 "$work/peak.out")"
done <<< "$large"

mkdir -p "$work/drive/Zipped"
# name kind ID3v2 version
zipped="start.mp3 zip-mp3 3
end.mp3 zip-mp3-end 4
id3.wav zip-wav 4
id3.aiff zip-aiff 3
id3.flac zip-flac 4"
while read -r name kind version; do
    python3 "$make" "$kind" "$work/drive/Zipped/$name" 1024 "$version" || fail "cannot make $name"
    peak=$(peak_kb "$tools/dbctl" tags "$work/drive/Zipped/$name")
    [ "$peak" -lt $((small + margin)) ] || fail "$name: dbctl tags peaked at $peak KB (a small song: $small KB)"
    grep -qx "artist=Kept" "$work/peak.out" && grep -qx "title=~~Unknown~~ by Kept" "$work/peak.out" ||
        fail "$name: dbctl tags: $(tail -12 "$work/peak.out")"
    grep -q "^Tag frames\{0,1\} TIT2.* of $work/drive/Zipped/$name not read: " "$work/peak.out" ||
        fail "$name: no line for the frame not read: $(head -3 "$work/peak.out")"
done <<< "$zipped"
# The subtitle is no frame the library reads: it is passed over, never inflated.
python3 "$make" zip-mp3-sub "$work/drive/Zipped/subtitle.mp3" 60 4 || fail "cannot make subtitle.mp3"
peak=$(peak_kb "$tools/dbctl" tags "$work/drive/Zipped/subtitle.mp3")
[ "$peak" -lt $((small + margin)) ] || fail "subtitle.mp3: dbctl tags peaked at $peak KB (a small song: $small KB)"
grep -qx "title=Title" "$work/peak.out" || fail "subtitle.mp3: dbctl tags: $(tail -12 "$work/peak.out")"

peak=$(peak_kb bash -c 'ulimit -s 256 && exec "$0" scan "$1"' "$tools/dbctl" "$work/drive")
cp "$work/peak.out" "$work/scan.out"
[ "$peak" -lt $((small + 2 * margin)) ] || fail "dbctl scan peaked at $peak KB (dbctl tags of a small song: $small KB)"
ddb=$work/drive/Quilo4_Database/Korvel_DJ_DB.db
got=$("$tools/dbctl" sql "$ddb" "SELECT file_path || '|' || is_bad || '|' || error_text FROM Songs WHERE is_bad = 1 ORDER BY file_path;")
want=$(printf '%s' "$want_bad" | sort)
[ "$got" = "$want" ] || fail "bad songs on the drive:
$got
expected:
$want"
[ "$(grep -c "^DB: bad song .*/Music/" "$work/scan.out")" = 6 ] || fail "lines of the scan: $(grep "bad song" "$work/scan.out")"
got=$("$tools/dbctl" sql "$ddb" "SELECT file_path || '|' || title FROM Songs WHERE file_path LIKE '/Large/%' AND is_bad = 0 ORDER BY file_path;")
want="/Large/blocks.flac|blocks
/Large/id3.wav|id3
/Large/list.wav|list
/Large/title.m4a|title"
[ "$got" = "$want" ] || fail "songs of huge tag items on the drive:
$got
expected:
$want"
got=$("$tools/dbctl" sql "$ddb" "SELECT file_path || '|' || title || '|' || artist FROM Songs WHERE file_path LIKE '/Zipped/%' AND is_bad = 0 ORDER BY file_path;")
want="/Zipped/end.mp3|~~Unknown~~ by Kept|Kept
/Zipped/id3.aiff|~~Unknown~~ by Kept|Kept
/Zipped/id3.flac|~~Unknown~~ by Kept|Kept
/Zipped/id3.wav|~~Unknown~~ by Kept|Kept
/Zipped/start.mp3|~~Unknown~~ by Kept|Kept
/Zipped/subtitle.mp3|Title|Kept"
[ "$got" = "$want" ] || fail "songs of compressed frames on the drive:
$got
expected:
$want"
got=$("$tools/dbctl" sql "$DECKHOST_APP_DIR/local.db" "SELECT file_path FROM Songs ORDER BY file_path;")
[ "$got" = "/Large/blocks.flac
/Large/id3.wav
/Large/list.wav
/Large/title.m4a
/Music/good.wav
/Zipped/end.mp3
/Zipped/id3.aiff
/Zipped/id3.flac
/Zipped/id3.wav
/Zipped/start.mp3
/Zipped/subtitle.mp3" ] || fail "local songs: '$got'"
echo "hostile tags: six files refused, four untagged, six read without their compressed frames, the good one merged"
