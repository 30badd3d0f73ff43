#!/bin/sh
# Fails when a registered test hands a deckhost build to a script that does not set every device
# variable, so that no run of deckhost in the tests reaches the host's sound card, framebuffers,
# tools or events. DECKHOST_PANEL_TTY may stay unset: the host's default is a silent stand-in
# board on a pseudo-terminal.
# usage: launch_guard.sh BUILD_DIR
build=$1
variables='DECKHOST_TOOL_DIR DECKHOST_FB0 DECKHOST_FB1 DECKHOST_LOCK_FILE DECKHOST_PCM_PLAYBACK
DECKHOST_PCM_CAPTURE DECKHOST_RT_SCHED DECKHOST_BACKLIGHT DECKHOST_CAPTURE_DIR DECKHOST_MOUNTS
DECKHOST_SYSFS_ROOT DECKHOST_PLAYER_MOUNTS DECKHOST_UDEV_EVENTS DECKHOST_USBMUX_EVENTS
DECKHOST_UPDATE_FIFO DECKHOST_UPDATE_LINK'
# The scripts of the tests given a deckhost build; unit_binary_test.sh only reads the binaries.
scripts=$(find "$build" -name CTestTestfile.cmake -exec grep -h '^add_test' {} + |
          grep -E '/(deckhost|deckhost_faults|deckhost_display)"' |
          grep -oE '"[^"]*\.sh"' | tr -d '"' | grep -v '/unit_binary_test\.sh$' | sort -u)
if [ -z "$scripts" ]; then
    echo "no test starts deckhost: the search is broken"
    exit 1
fi
support=$(cd "$(dirname "$0")/../support" && pwd)
status=0
for script in $scripts; do
    # A script that starts deckhost through a shared harness sets the variables there: the
    # harness files it sources count as its own text.
    sourced=$(sed -n 's|^\. ".*/support/\([A-Za-z0-9_]*\.sh\)".*|\1|p' "$script" | sed "s|^|$support/|")
    for variable in $variables; do
        # shellcheck disable=SC2086
        if ! cat "$script" $sourced | grep -q "$variable="; then
            echo "$script starts deckhost without setting $variable"
            status=1
        fi
    done
done
exit $status
