#!/bin/sh
# Stands in for a tool of the unit: logs its name and arguments, acts on nothing.
# The check script stand-in passes every file: it writes the ".ok" copy.
name=$(basename "$0")
printf '%s' "$name" >> "$PBRIG_LOG"
for arg in "$@"; do printf ' %s' "$arg" >> "$PBRIG_LOG"; done
printf '\n' >> "$PBRIG_LOG"
if [ "$name" = check_field_num.sh ] && [ -f "$1" ]; then cp "$1" "$1.ok"; fi
exit 0
