#!/usr/bin/env bash
# The unit's deckhost holds none of the switches that make the test build's modules misbehave,
# while the test build does (so the search itself works).
#
#   unit_binary_test.sh <deckhost> <test build of deckhost>
set -u
switches='DECKHOST_STANDIN|FAIL_INIT|NEVER_DIE|CRASH_DESTROY|HANG_DESTROY|ANNOUNCE_DELAY|SHUTDOWN_EARLY|SHUTDOWN_DELAY|OPEN_DELAY|POPUP_ROW'
found=$(strings -a "$1" | grep -E "$switches")
if [ -n "$found" ]; then
    echo "FAIL: $1 holds fault-injection switches:" >&2
    echo "$found" >&2
    exit 1
fi
if ! strings -a "$2" | grep -qE "$switches"; then
    echo "FAIL: no switch found in the test build $2: the search is broken" >&2
    exit 1
fi
exit 0
