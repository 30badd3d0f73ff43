#!/bin/sh
# Stands in for a tool of the unit: logs its name and arguments, acts on nothing.
# Each argument is logged as " [ARG]", a backslash, bracket or line end in it written as \\, \[,
# \] or \n, so the log tells where each argument begins and ends whatever it holds.
# The check script stand-in passes every file: it writes the ".ok" copy.
# The display server's killall waits until the rig has seen the panel release the display
# (90 00 05), so the log shows when that message came before it; killall deckhost leaves a
# marker, so the rig can tell whether that message came after it. ps prints PBRIG_PS_OUT's
# file when there is one.
nl='
'
# Sets escaped to $1 with its backslashes, brackets and line ends escaped.
escape() {
    rest=$1
    escaped=
    case $rest in
    *[][\\]* | *"$nl"*) ;;
    *)
        escaped=$rest
        return
        ;;
    esac
    while [ -n "$rest" ]; do
        c=${rest%"${rest#?}"}
        rest=${rest#?}
        case $c in
        \\ | \[ | \]) escaped="$escaped\\$c" ;;
        "$nl") escaped="$escaped\\n" ;;
        *) escaped="$escaped$c" ;;
        esac
    done
}
name=$(basename "$0")
if [ "$name" = killall ] && [ "$1" = deckhost ] && [ -n "$PBRIG_DECKHOST_KILLED" ]; then
    : > "$PBRIG_DECKHOST_KILLED"
fi
if [ "$name" = ps ] && [ -n "$PBRIG_PS_OUT" ] && [ -f "$PBRIG_PS_OUT" ]; then cat "$PBRIG_PS_OUT"; fi
line=$name
if [ "$name" = killall ] && [ "$1" = Xfbdev ] && [ -n "$PBRIG_RELEASE_SEEN" ]; then
    tries=0
    while [ ! -e "$PBRIG_RELEASE_SEEN" ] && [ $tries -lt 1000 ]; do sleep 0.01; tries=$((tries + 1)); done
    [ -e "$PBRIG_RELEASE_SEEN" ] || line="panel release not seen yet: $line"
fi
for arg in "$@"; do
    escape "$arg"
    line="$line [$escaped]"
done
printf '%s\n' "$line" >> "$PBRIG_LOG"
if [ "$name" = check_field_num.sh ] && [ -f "$1" ]; then cp "$1" "$1.ok"; fi
exit 0
