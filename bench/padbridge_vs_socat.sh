#!/usr/bin/env bash
# padbridge's idle processor load over 5 s, and its panel-to-computer latency (p50/p99 over
# 1000 notes) beside socat relaying the same kind of pty pair, in one run; prints the ratio.
# usage: padbridge_vs_socat.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
command -v socat >/dev/null || { echo "socat is needed (scripts/packages/padbridge.txt)"; exit 77; }
args=(--padbridge "$build/bin/padbridge" --fbsplash "$build/tools/fake_fbsplash"
      --fixtures "$here/tests/padbridge/fixtures/default" --expect "$here/tests/padbridge/e2e")
"$build/tools/pbrig" "${args[@]}" --case bench_idle
"$build/tools/pbrig" "${args[@]}" --case bench_latency
