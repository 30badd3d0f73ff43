#!/bin/sh
# The renderer paced by a 60 Hz vertical sync on the file framebuffer for 10 s: prints
# overlay_run's statistics (frames, late frames, draw-time percentiles). 590 to 601 frames are
# expected. Usage: bench/overlay_run_period.sh [build/release]
set -eu
build=${1:-build/release}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
DECKHOST_FB1="$dir/fb1" DECKHOST_FB0="$dir/fb0" "$build/tools/overlay_run" --vsync period:16667 --seconds 10 --stats \
    --deck A:synthetic:bpm=120,pos=60000,step=17,hot1=61000,cue=59000 \
    --deck B:synthetic:bpm=93,pos=30000,step=17,loop=29000:31000
