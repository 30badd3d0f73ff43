#!/bin/sh
# ".aac" songs on a scanned drive: MP4 and raw ADTS forms, upper- and lower-case extensions,
# enter the drive's and the local library with their tags (or the file name as the title).
# usage: aac_scan.sh TOOLS_DIR TAGGED_DIR
set -eu
tools=${1:?usage: aac_scan.sh TOOLS_DIR TAGGED_DIR}
tagged=${2:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=en_US.UTF-8 DECKHOST_APP_DIR="$work/app"
mkdir -p "$DECKHOST_APP_DIR" "$work/drive/Music"
for f in M07_UPPER.AAC m09_lower.aac plain_adts.AAC cover.m4a; do cp "$tagged/$f" "$work/drive/Music/"; done
cp "$tagged/M07_UPPER.AAC" "$work/drive/Music/mp4form.aac"
"$tools/dbctl" scan "$work/drive" >"$work/scan.out" 2>&1 || { cat "$work/scan.out"; echo "FAIL: scan"; exit 1; }
got=$("$tools/dbctl" sql "$DECKHOST_APP_DIR/local.db" "SELECT file_path || '|' || title || '|' || artist FROM Songs ORDER BY file_path;")
want="/Music/M07_UPPER.AAC|M4A Title|M4A Artist
/Music/cover.m4a|M4A Title|M4A Artist
/Music/m09_lower.aac|Adts Title|Adts Artist
/Music/mp4form.aac|M4A Title|M4A Artist
/Music/plain_adts.AAC|plain_adts|~~Unknown~~"
if [ "$got" != "$want" ]; then
    echo "FAIL: local songs"
    echo "expected:"; echo "$want"
    echo "got:"; echo "$got"
    exit 1
fi
echo "aac scan: five songs in both forms"
