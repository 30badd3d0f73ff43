#!/bin/sh
# After the rig's cases: no padbridge of this build may still run.
# usage: none_left.sh PADBRIDGE_PATH
if pgrep -f "^[^ ]*$1( |\$)" >/dev/null; then
    echo "padbridge still runs:"
    pgrep -a -f "^[^ ]*$1( |\$)"
    exit 1
fi
exit 0
