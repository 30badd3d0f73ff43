#!/bin/sh
# A host build's stand-in for the UUID generator: a fresh id from the kernel, as uuidgen prints it.
echo "HOST: stand-in: uuidgen $*" >&2
cat /proc/sys/kernel/random/uuid
