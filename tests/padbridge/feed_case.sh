#!/bin/sh
# feed_case.sh PB_FEED RESOURCE_DIR CHANNEL CASE.feed CASE.expect
# Runs pb_feed on one case file and compares its standard output with the expected lines.
set -eu
out=$("$1" --resources "$2" --channel "$3" < "$4")
if [ "$out" != "$(cat "$5")" ]; then
    printf 'expected:\n%s\ngot:\n%s\n' "$(cat "$5")" "$out"
    exit 1
fi
