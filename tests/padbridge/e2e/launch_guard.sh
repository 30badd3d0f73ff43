#!/bin/sh
# Fails when a registered test starts padbridge other than through pbrig, which sets every
# device variable, isolates it in a PID namespace where it can and ends it by pid.
# usage: launch_guard.sh BUILD_DIR
build=$1
bad=$(find "$build" -name CTestTestfile.cmake -exec grep -h '^add_test' {} + |
      grep 'bin/padbridge' | grep -v '^add_test([^ ]* "[^"]*/tools/pbrig"' | grep -v '/e2e/none_left.sh"')
if [ -n "$bad" ]; then
    echo "tests that start padbridge without pbrig:"
    echo "$bad"
    exit 1
fi
exit 0
