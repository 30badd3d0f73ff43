#!/bin/bash
# Local and drive databases at schema versions for which no step script ships (40, 44, 51),
# made and reopened with dbctl as the unit would at start and at a drive's arrival: nothing
# aborts, a line says what happened, the old file is kept aside byte for byte and a database at
# the program's version takes its place.
#   old_schemas.sh TOOLS_DIR
set -uo pipefail
tools=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export LC_ALL=en_US.UTF-8
unset DECKHOST_RESOURCE_DIR
failures=0
expect() { # WHAT EXPECTED ACTUAL
    if [ "$2" != "$3" ]; then
        echo "$1: expected $2, got $3"
        failures=$((failures + 1))
    fi
}
has_line() { # WHAT TEXT LINE
    if ! grep -qxF -- "$3" <<<"$2"; then
        echo "$1: no line \"$3\" in:"
        echo "$2"
        failures=$((failures + 1))
    fi
}
sql() { "$tools/dbctl" sql "$@"; }

for version in 40 44 51; do
    app=$scratch/app-$version
    "$tools/dbctl" init "$app" >/dev/null
    sql "$app/local.db" "CREATE TABLE Marker (x); PRAGMA user_version = $version;"
    before=$(sha1sum <"$app/local.db")
    out=$("$tools/dbctl" init "$app" 2>&1)
    expect "local $version: exit status" 0 $?
    has_line "local $version" "$out" "app/resources is out of date.  Required file app/resources/db/ldb_schema_update_${version}_to_$((version + 1)).sql not found or broken."
    has_line "local $version" "$out" "DB: Moved the local database aside to $app/local.db.old-1"
    expect "local $version: the file moved aside" "$before" "$(sha1sum <"$app/local.db.old-1")"
    expect "local $version: new database" "52|0|35" \
        "$(sql "$app/local.db" "SELECT (SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_master WHERE name = 'Marker'), (SELECT count(*) FROM Config);")"
    "$tools/dbctl" init "$app" >/dev/null 2>&1
    expect "local $version: a second start keeps the new one" "0 no" "$? $([ -e "$app/local.db.old-2" ] && echo yes || echo no)"
done

for version in 40 44 51; do
    drive=$scratch/drive-$version
    db=$drive/Quilo4_Database/Korvel_DJ_DB.db
    "$tools/dbctl" drive-init "$drive" >/dev/null
    mkdir -p "$drive/Quilo4_Database/analysis/ab"
    echo kept >"$drive/Quilo4_Database/analysis/ab/cdef.sar"
    sql "$db" "CREATE TABLE Marker (x); PRAGMA user_version = $version;"
    before=$(sha1sum <"$db")
    out=$("$tools/dbctl" drive-init "$drive" 2>&1)
    status=$?
    if [ "$version" -lt 45 ]; then
        expect "drive $version: exit status" 0 "$status"
        has_line "drive $version" "$out" "app/resources is out of date.  Required file app/resources/db/ddb_schema_update_${version}_to_$((version + 1)).sql not found or broken."
        has_line "drive $version" "$out" "DB: Moved the device database aside to $db.old-1"
        expect "drive $version: the file moved aside" "$before" "$(sha1sum <"$db.old-1")"
        expect "drive $version: new database" "45|0" \
            "$(sql "$db" "SELECT (SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_master WHERE name = 'Marker');")"
    else
        # Newer than the program: another unit's database, left as it is.
        expect "drive $version: exit status" 1 "$status"
        has_line "drive $version" "$out" "DB: Database schema is newer than application code version."
        expect "drive $version: left alone" "$before" "$(sha1sum <"$db")"
    fi
    expect "drive $version: analysis kept" kept "$(cat "$drive/Quilo4_Database/analysis/ab/cdef.sar")"
done
[ "$failures" -eq 0 ] && echo "old schemas: moved aside and made anew, nothing aborts"
exit "$failures"
