#!/bin/sh
# A generated drive scanned by dbctl: the counts per class equal genlib's manifest; the drive is
# then changed behind the library's back and verified, and finally removed.
# usage: scan_drive.sh TOOLS_DIR TEMPLATE_DIR FILES
set -eu
tools=${1:?usage: scan_drive.sh TOOLS_DIR TEMPLATE_DIR FILES}
templates=${2:?}
files=${3:?}
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
export LC_ALL=en_US.UTF-8 DECKHOST_APP_DIR="$work/app"
drive="$work/drive"
mkdir "$DECKHOST_APP_DIR"
fail() { echo "FAIL: $*"; exit 1; }
sql() { "$tools/dbctl" sql "$1" "$2"; }
ddb="$drive/Quilo4_Database/Korvel_DJ_DB.db"
ldb="$DECKHOST_APP_DIR/local.db"

"$tools/genlib" --files "$files" "$drive" "$templates" >/dev/null
manifest() { sed -n "s/^$1=//p" "$drive/genlib-manifest.txt"; }
"$tools/dbctl" scan "$drive" >"$work/scan.out" 2>&1 || { cat "$work/scan.out"; fail "scan"; }

[ "$(sql "$ddb" 'SELECT count(*) FROM Songs;')" = "$(manifest songs)" ] || fail "songs"
[ "$(sql "$ddb" 'SELECT count(*) FROM Songs WHERE is_bad=1 AND error_text='\''Song has size 0'\'';')" = "$(manifest bad)" ] || fail "bad songs"
[ "$(sql "$ddb" 'SELECT count(*) FROM Playlists;')" = "$(manifest playlists)" ] || fail "playlists"
[ "$(sql "$ddb" 'SELECT count(*) FROM Videos;')" = "$(manifest videos)" ] || fail "videos"
[ "$(sql "$ldb" 'SELECT count(*) FROM ListSongs;')" = "$(manifest playlist_entries)" ] || fail "playlist entries"
good=$(( $(manifest songs) - $(manifest bad) ))
[ "$(sql "$ldb" 'SELECT count(*) FROM Songs;')" = "$good" ] || fail "local songs"
[ "$(stat -c %s "$drive/Quilo4_Database/db_reserved_space")" = 102400 ] || fail "reserve file"
[ "$(sql "$ddb" "SELECT count(*) FROM Songs WHERE file_path LIKE '/Music/Quilo4_Database/%';")" = 2 ] || fail "nested database folder"
[ "$(sql "$ddb" "SELECT count(*) FROM Songs WHERE file_path LIKE '/Quilo4_Database/%' OR file_path LIKE '%/.%' OR file_path LIKE '%/$%' OR file_path LIKE '%linked%' OR file_path LIKE '%RECYC%';")" = 0 ] || fail "skipped entries"

# Behind the library's back: a song deleted, one retagged, one new below and one above the
# highest local id.
max=$(sql "$ddb" 'SELECT max(songid) FROM Songs;')
sql "$ddb" "DELETE FROM Songs WHERE songid=3; UPDATE Songs SET title='Retagged' WHERE songid=4;
            INSERT INTO Songs (songid, file_path, title, artist, album, genre, bpm, bpm_tapped, bpm_type, playtime,
              track_num, comments, is_bad, regen_confirm, session)
            SELECT $max + 5, '/new above.mp3', 'Above', artist, album, genre, bpm, bpm_tapped, bpm_type, playtime,
              track_num, comments, 0, 0, session FROM Songs WHERE songid=1;" >/dev/null
sql "$ldb" "DELETE FROM Songs WHERE songid=(1<<22)+7;" >/dev/null
"$tools/dbctl" verify "$drive" >/dev/null 2>&1 || fail "verify"
local_rows=$(sql "$ldb" "SELECT group_concat((songid & 4194303) || title, ',') FROM (SELECT songid, title FROM Songs ORDER BY songid);")
drive_rows=$(sql "$ddb" "SELECT group_concat(songid || title, ',') FROM (SELECT songid, title FROM Songs WHERE is_bad=0 ORDER BY songid);")
[ "$local_rows" = "$drive_rows" ] || { echo "$local_rows" | tr , "\n" >"$work/l"; echo "$drive_rows" | tr , "\n" >"$work/d"; diff "$work/l" "$work/d" | head; fail "verify left local and drive apart"; }
[ "$("$tools/dbctl" check "$ldb")" = ok ] || fail "local.db check"
[ "$(sql "$ldb" 'SELECT count(*) FROM SongSearch;')" = "$(sql "$ldb" 'SELECT count(*) FROM Songs;')" ] || fail "SongSearch"

"$tools/dbctl" remove "$drive" >/dev/null 2>&1 || fail "remove"
[ "$(sql "$ldb" 'SELECT count(*) FROM Songs;')" = 0 ] || fail "songs left after removal"
[ "$("$tools/dbctl" check "$ldb")" = ok ] || fail "local.db check after removal"
echo "ok: $files files"
