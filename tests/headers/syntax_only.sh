#!/bin/sh
# Compiles a header check as a syntax check only: a source that only includes a header has no
# code worth generating, and parsing is what tells whether the header stands on its own. The
# object the build expects is left empty (the checks' objects are never linked); the dependency
# file is written as usual.
out=
prev=
for arg in "$@"; do
    [ "$prev" = -o ] && out=$arg
    prev=$arg
done
"$@" -fsyntax-only && : > "$out"
