#!/bin/sh
# One length for a song before analysis, as close to the truth as its file tells it: what
# `dbctl tags` lists (the library's play time) and what a deck in sndharness reports for the
# loaded song agree, and for raw ADTS streams and VBR MP3s they lie within a frame of the frames
# ffprobe counts. An MP4 file named ".aac" plays on a deck and lists its MP4 length. Several
# values of one tag field are all kept.
# usage: song_lengths.sh TOOLS_DIR FIXTURE_DIR
set -eu
tools=${1:?usage: song_lengths.sh TOOLS_DIR FIXTURE_DIR}
fx=${2:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C DECKHOST_RT_SCHED=0 DECKHOST_TOOL_DIR="$work"
unset DECKHOST_PCM_PLAYBACK DECKHOST_PCM_CAPTURE
fail=0

field() { # FILE NAME: a field of `dbctl tags FILE`
    "$tools/dbctl" tags "$1" | sed -n "s/^$2=//p"
}

# The frames ffprobe counts in FILE and its rate: "frames rate".
counted() {
    ffprobe -v error -select_streams a:0 -count_packets -show_entries stream=nb_read_packets,sample_rate \
        -of csv=p=0 "$1" | tr -d ' ' | awk -F, '{print $2, $1}'
}

# The lengths in ms deck A's status bar reads for FILE loaded and then played, one a line: at
# the load and at every change the decoding reports. The play is scripted for a moment after the
# load; where a loaded host loads more slowly than that, the run is made again with more time.
deck_lengths() {
    at=1
    while :; do
        printf '0 A load 1 0\n%s A play 1 0\n' "$at" >"$work/script"
        "$tools/sndharness" --lengths --pace 0 --seconds $(( at + 25 )) --song "1=$1" --script "$work/script" \
            --tap-deck "A=$work/tap.wav" >"$work/harness.out" 2>&1 || { cat "$work/harness.out"; return 1; }
        loaded=$(sed -n 's/^\([0-9]*\) mLoadConfirm id=0 .*/\1/p' "$work/harness.out" | head -n 1)
        played=$(sed -n 's/^\([0-9]*\) sent mPlayCmd id=0 .*/\1/p' "$work/harness.out" | head -n 1)
        [ -n "$loaded" ] && [ -n "$played" ] && [ "$loaded" -lt "$played" ] && break
        if [ "$at" -ge 64 ]; then
            echo "no load confirmed before the play" >&2
            return 1
        fi
        at=$(( at * 4 ))
    done
    # A deck's status may read 0 for a period while the song is handed over: no length yet, not
    # another one.
    sed -n "s/^[0-9]* length id=0 \([1-9][0-9]*\)$/\1/p" "$work/harness.out"
}

within() { # NAME GOT WANT TOLERANCE
    d=$(( $2 - $3 ))
    [ "$d" -lt 0 ] && d=$(( -d ))
    if [ "$d" -gt "$4" ]; then
        echo "FAIL: $1: $2 ms, want $3 ms within $4 ms"
        fail=1
    else
        echo "ok: $1: $2 ms ($3 ms)"
    fi
}

same_on_deck() { # NAME FILE LISTED
    lengths=$(deck_lengths "$2") || { echo "FAIL: $1: the deck did not run"; fail=1; return; }
    if [ -z "$lengths" ]; then
        echo "FAIL: $1: the deck reported no length"; cat "$work/harness.out"; fail=1; return
    fi
    for shown in $lengths; do
        within "$1 on the deck" "$shown" "$3" 0
    done
}

# Raw ADTS: the length is the frames' sum, 1024 samples each (one frame is 21 to 24 ms).
for f in adts10.aac adts180.aac adts180b.AAC; do
    set -- $(counted "$fx/$f")
    want=$(( $1 * 1024 * 1000 / $2 ))
    listed=$(field "$fx/$f" playtime)
    within "$f listed" "$listed" "$want" $(( 1024 * 1000 / $2 + 1 ))
    same_on_deck "$f" "$fx/$f" "$listed"
done

# VBR MP3s: a Xing header's count, or the walk over the frame headers without one; the deck
# plays the header frame too (silence), so a Xing file is one frame longer than ffprobe's count.
for f in vbr_xing.mp3 vbr_noxing.mp3; do
    set -- $(counted "$fx/$f")
    want=$(( $1 * 1152 * 1000 / $2 ))
    listed=$(field "$fx/$f" playtime)
    within "$f listed" "$listed" "$want" $(( 2 * 1152 * 1000 / $2 + 1 ))
    same_on_deck "$f" "$fx/$f" "$listed"
done

# MP4 bytes behind ".aac": listed with the MP4 length (5 s of tone and the encoder's priming
# frames) and played by the deck.
for f in mp4form.aac MP4FORM.AAC; do
    listed=$(field "$fx/$f" playtime)
    within "$f listed" "$listed" 5000 $(( 3 * 1024 * 1000 / 44100 ))
    same_on_deck "$f" "$fx/$f" "$listed"
    if grep -q "Error opening input file\|mLoadError\|LoadFail" "$work/harness.out"; then
        echo "FAIL: $f: the deck could not open it"; fail=1
    fi
    peak=$(python3 -c 'import sys,wave,array
w=wave.open(sys.argv[1]); a=array.array("h", w.readframes(w.getnframes()))
print(max((abs(v) for v in a), default=0))' "$work/tap.wav")
    if [ "$peak" -lt 1000 ]; then
        echo "FAIL: $f: the deck played silence (peak $peak)"; fail=1
    else
        echo "ok: $f plays (peak $peak)"
    fi
done

# Several values of one field, ID3v2.4 and FLAC alike.
check_field() { # FILE NAME WANT
    got=$(field "$fx/$1" "$2")
    if [ "$got" != "$3" ]; then
        echo "FAIL: $1 $2: \"$got\", want \"$3\""; fail=1
    else
        echo "ok: $1 $2: $got"
    fi
}
check_field multi24.mp3 artist "Artist A / Artist B"
check_field multi24.mp3 genre "House / Techno"
check_field multi.flac artist "X / Y"
check_field multi.flac genre "House / Techno"

# A drive's scan stores the same length and texts as `dbctl tags` reads: the songs' rows in the
# local library.
export DECKHOST_APP_DIR="$work/app"
mkdir -p "$DECKHOST_APP_DIR" "$work/drive/Music"
for f in adts180.aac vbr_noxing.mp3 mp4form.aac multi24.mp3 multi.flac; do cp "$fx/$f" "$work/drive/Music/"; done
"$tools/dbctl" scan "$work/drive" >"$work/scan.out" 2>&1 || { cat "$work/scan.out"; echo "FAIL: scan"; exit 1; }
for f in adts180.aac vbr_noxing.mp3 mp4form.aac multi24.mp3 multi.flac; do
    got=$("$tools/dbctl" sql "$DECKHOST_APP_DIR/local.db" \
        "SELECT playtime || '|' || artist || '|' || genre FROM Songs WHERE file_path = '/Music/$f';")
    want="$(field "$fx/$f" playtime)|$(field "$fx/$f" artist)|$(field "$fx/$f" genre)"
    if [ "$got" != "$want" ]; then
        echo "FAIL: $f scanned: \"$got\", want \"$want\""; fail=1
    else
        echo "ok: $f scanned: $got"
    fi
done

exit $fail
