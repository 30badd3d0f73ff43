#!/bin/bash
# Browse pages against orders written apart from the library: a generated library of N songs;
# for each of the 14 song orders, the pages at three offsets are the same lines of dbctl
# dump-order, and the position of a song is its line number.
#   bucket_orders.sh TOOLS_DIR N
set -euo pipefail
tools=$1
n=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export LC_ALL=en_US.UTF-8 DECKHOST_APP_DIR=$scratch/app
"$tools/genlib" --ldb "$n" >/dev/null
limit=10
failures=0
for order in $(seq 0 13); do
    "$tools/dbctl" dump-order "$order" >"$scratch/dump"
    [ "$(wc -l <"$scratch/dump")" -eq "$n" ] || { echo "order $order: dump-order has $(wc -l <"$scratch/dump") lines"; exit 1; }
    for offset in 1 $((n / 2)) $((n - 5)); do
        "$tools/dbctl" bucket "$order" "$limit" "$offset" >"$scratch/page"
        sed -n "${offset},$((offset + limit - 1))p" "$scratch/dump" >"$scratch/expected"
        if ! cmp -s "$scratch/page" "$scratch/expected"; then
            echo "order $order offset $offset: the page differs from dump-order"
            diff "$scratch/expected" "$scratch/page" | head -5
            failures=$((failures + 1))
        fi
        for line in "$offset" $((offset + $(wc -l <"$scratch/expected") - 1)); do
            id=$(sed -n "${line}p" "$scratch/dump" | cut -d'|' -f1)
            pos=$("$tools/dbctl" pos "$order" "$id")
            if [ "$pos" != "$line" ]; then
                echo "order $order: song $id at line $line, position $pos"
                failures=$((failures + 1))
            fi
        done
    done
done
[ "$failures" -eq 0 ] && echo "14 orders: pages and positions agree"
exit "$failures"
