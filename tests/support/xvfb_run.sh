#!/usr/bin/env bash
# Runs a command on a private X server of the unit's screen size (480x272, 24 bits) and returns
# the command's status. The server picks a free display number itself (-displayfd), so tests
# that start servers at the same moment never race for one (xvfb-run -a can hand two of them
# the same number, and one then fails to start).
#   xvfb_run.sh COMMAND [ARGS...]
set -u
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
command -v Xvfb > /dev/null || { echo "xvfb_run: no Xvfb" >&2; exit 1; }

dir=$(mktemp -d) || exit 1
server=
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2> /dev/null
        wait "$server" 2> /dev/null
    fi
    rm -rf "$dir"
}
trap cleanup EXIT

mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 480x272x24 -nolisten tcp 3> "$dir/display" > "$dir/xvfb.log" 2>&1 &
server=$!
# The server writes its display number once it accepts connections; a server that dies first
# closes the pipe without a number.
read -r -t 60 number < "$dir/display"
if [ -z "${number:-}" ]; then
    echo "xvfb_run: the X server did not start" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi
DISPLAY=":$number" "$@"
status=$?
exit "$status"
