#!/bin/bash
# dbctl scan of a drive whose database was left with SQLite side files: a hot journal of a
# transaction cut short is rolled back and the database kept; a hot journal whose tail names a
# super-journal (a file outside the drive, the unit's local.db, a file beside the database) moves
# the database aside with its journal and a line saying why, the file named stays as it was, and
# the drive's songs are merged again from a new database.
# usage: scan_side_files.sh TOOLS_DIR TEMPLATE_DIR
set -eu
tools=${1:?usage: scan_side_files.sh TOOLS_DIR TEMPLATE_DIR}
templates=${2:?}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../support/hot_journal.sh"
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
export LC_ALL=en_US.UTF-8 DECKHOST_APP_DIR="$work/app"
drive="$work/drive"
outside="$work/outside"
mkdir "$DECKHOST_APP_DIR" "$outside"
fail() { echo "FAIL: $*"; exit 1; }
sql() { "$tools/dbctl" sql "$1" "$2"; }
ddb="$drive/Quilo4_Database/Korvel_DJ_DB.db"
ldb="$DECKHOST_APP_DIR/local.db"

"$tools/genlib" --files 30 "$drive" "$templates" >/dev/null
manifest() { sed -n "s/^$1=//p" "$drive/genlib-manifest.txt"; }
good=$(( $(manifest songs) - $(manifest bad) ))
scan() {
    "$tools/dbctl" scan "$drive" >"$work/scan.out" 2>&1 || { cat "$work/scan.out"; fail "scan ($1)"; }
    # The check sees to such journals before SQLite does: its file layer refuses nothing.
    if grep -q "refused" "$work/scan.out"; then fail "a file was refused ($1): $(grep refused "$work/scan.out")"; fi
}
merged() { [ "$(sql "$ldb" 'SELECT count(*) FROM Songs;')" = "$good" ] || fail "local songs ($1)"; }
scan "first"
merged "first"
# The drive's database goes back to rollback journals, as before its first set-up.
sql "$ddb" "PRAGMA journal_mode=DELETE;" >/dev/null

# A transaction of the unit cut short: the journal is rolled back, the database kept.
hot_journal "$ddb" ""
scan "own journal"
grep -q "names a super-journal" "$work/scan.out" && fail "the unit's own journal was taken for a stranger's"
[ -e "$ddb.old-1" ] && fail "the database was moved aside for its own journal"
[ -e "$ddb-journal" ] && fail "the journal was not rolled back"
merged "own journal"

printf 'the unit'"'"'s own file\n' > "$outside/secret.txt"
cp "$outside/secret.txt" "$outside/secret.kept"
n=0
for target in "$outside/secret.txt" "$ldb" "$ddb-mj5F3A2B1C"; do
    n=$((n + 1))
    [ -e "$target" ] || cp "$outside/secret.kept" "$target"
    cp "$target" "$work/target.kept"
    sql "$ddb" "PRAGMA journal_mode=DELETE;" >/dev/null
    hot_journal "$ddb" "$target"
    scan "$target"
    cmp -s "$target" "$work/target.kept" || [ "$target" = "$ldb" ] || fail "$target was changed or deleted"
    [ -e "$target" ] || fail "$target was deleted"
    grep -q "The device database was left by another writer: its journal names a super-journal" "$work/scan.out" ||
        fail "no line saying why ($target): $(cat "$work/scan.out")"
    [ -f "$ddb.old-$n" ] && [ -f "$ddb.old-$n-journal" ] || fail "the database was not moved aside ($target)"
    [ "$("$tools/dbctl" check "$ldb")" = ok ] || fail "local.db check ($target)"
    merged "$target"
done
echo "ok"
