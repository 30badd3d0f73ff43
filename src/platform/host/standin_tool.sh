#!/bin/sh
# A host build's stand-in for one of the unit's external commands (it is staged under the
# command's name): it says on standard error what the unit would have run, and acts on nothing.
echo "HOST: not run: $(basename "$0") $*" >&2
