#!/usr/bin/env python3
"""An M4A whose sample-to-chunk table holds a million empty runs, beside the plain file it came
from, each decoded whole by decodetool and analysed by trackscan-desktop: the crafted file must
cost what the plain one costs. Prints each program's wall-clock time on both files and the ratio.

    bench/mp4_chunk_runs.py [--runs N] [--seconds S] [--build DIR] [--keep DIR]

The song is scripts/sample_song's drum loop (sox), encoded by ffmpeg's AAC encoder at 128 kbit/s.
The crafted copy puts N runs before the table's first one, each naming chunk 1 as the run after
it does: a run of no chunks, which holds no sample. The file grows by 12 bytes a run (16 MB for a
million) and plays exactly as the plain one. --keep writes both files to DIR and times nothing.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "support"))
import mp4_runs  # noqa: E402

def timed(argv):
    start = time.monotonic()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=1000000)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--keep", help="write plain.m4a and runs.m4a here and time nothing")
    args = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with tempfile.TemporaryDirectory() as work:
        wav = os.path.join(work, "song.wav")
        subprocess.run([os.path.join(root, "scripts", "sample_song"), wav, str(args.seconds)], check=True,
                       stderr=subprocess.DEVNULL)
        out = os.path.abspath(args.keep or work)
        os.makedirs(out, exist_ok=True)
        plain = os.path.join(out, "plain.m4a")
        crafted = os.path.join(out, "runs.m4a")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "128k", plain],
                       check=True)
        with open(plain, "rb") as f:
            data = f.read()
        with open(crafted, "wb") as f:
            f.write(mp4_runs.padded(data, "no-chunk", args.runs))
        if args.keep:
            return 0
        build = os.path.abspath(args.build)
        decodetool = os.path.join(build, "tools", "decodetool")
        trackscan = os.path.join(build, "bin", "trackscan-desktop")
        print("%-28s %10s %10s %7s" % ("program", "plain s", "runs s", "ratio"))
        for name, argv in (
                ("decodetool (full decode)", lambda f: [decodetool, f, os.path.join(work, "out.wav")]),
                ("trackscan-desktop", lambda f: [trackscan, f, os.path.join(work, "drive"),
                                                 "0123456789abcdef0123456789abcdef", "-g0", "-p4"])):
            os.makedirs(os.path.join(work, "drive"), exist_ok=True)
            a = timed(argv(plain))
            b = timed(argv(crafted))
            print("%-28s %10.2f %10.2f %7.2f" % (name, a, b, b / a))
    return 0


if __name__ == "__main__":
    sys.exit(main())
