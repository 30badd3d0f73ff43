#!/bin/sh
# Makes the tiny song templates genlib --files tags and copies: a quarter second of tone as MP3,
# M4A, FLAC, WAV and AIFF (ffmpeg and lame from Debian).
# usage: make_templates.sh OUTDIR
set -eu
out=${1:?usage: make_templates.sh OUTDIR}
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
ff -f lavfi -i "sine=frequency=440:duration=0.25:sample_rate=44100" -ac 2 template.wav
lame --quiet -b 32 template.wav template.mp3
ff -i template.wav -c:a aac -b:a 32k -f mp4 template.m4a
ff -i template.wav -c:a flac template.flac
ff -i template.wav -c:a pcm_s16be template.aiff
