#!/usr/bin/env python3
"""Draws the held-out part of the enlarged real set, once: within each kind of new material
(mma's grooves, abcmidi's tunes) half of the songs, at random from a recorded seed, before any
program has run on them. Writes heldout-draw.json beside this file and refuses to draw again over
an existing draw (the held-out part is read only as totals from then on; a new draw would let a
look at the songs choose it).

    bench/analysis-eval/draw.py --seed N
"""

import argparse
import datetime
import json
import os
import random
import sys

import realsongs

SHARE = 0.5


def draw(entries, seed, share=SHARE):
    """Names held out: within each kind, round(share * count) of the names (sorted first, so
    that the catalogue's order does not matter), sampled by a generator seeded with seed."""
    rng = random.Random(seed)
    kinds = {}
    for e in entries:
        kinds.setdefault(e.kind, []).append(e.name)
    held = []
    for kind in sorted(kinds):
        names = sorted(kinds[kind])
        held += sorted(rng.sample(names, round(share * len(names))))
    return held


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, required=True)
    args = parser.parse_args(argv)
    if os.path.exists(realsongs.DRAW_FILE):
        sys.exit("draw.py: %s exists; the held-out part is drawn once" % realsongs.DRAW_FILE)
    entries = realsongs._enlarged_catalogue()
    record = {
        "seed": args.seed,
        "share": SHARE,
        "drawn": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "rule": "within each kind of the enlarged set's songs, random.Random(seed).sample of the sorted "
                "names, kinds in sorted order",
        "candidates": sorted(e.name for e in entries),
        "held_out": draw(entries, args.seed),
    }
    with open(realsongs.DRAW_FILE, "w") as out:
        json.dump(record, out, indent=1)
        out.write("\n")
    print("held out %d of %d songs: %s" % (len(record["held_out"]), len(entries), ", ".join(record["held_out"])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
