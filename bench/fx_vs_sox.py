#!/usr/bin/env python3
"""Times our effects against sox's on one 10-minute WAV file, in one run.

Each row runs fxrender (the effect slot, period by period, no output file) and the sox effect
nearest to it in intent (output to sox's null device) over the same 44.1 kHz 16-bit stereo WAV
of pink noise with a tone, as whole processes; each figure is the best of --repeat runs.
Prints our time, sox's time and our time over sox's.

    bench/fx_vs_sox.py [--build build/release] [--minutes 10] [--repeat 3]

Needs sox (scripts/packages/fx.txt) and fxrender from the build's tools.
"""

import argparse
import os
import subprocess
import sys
import tempfile

from srconv_vs_sox import best_time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))

# name, fxrender events, sox effect. One row per effect: later effects add theirs.
ROWS = (
    ("echo 1/16 beat", "0:select=delay,on,param1=0,param2=64,tempo=120",
     ["echo", "0.6", "0.7071", "31.25", "0.4535"]),
    ("echo 1 beat, long tail", "0:select=delay,on,param1=64,param2=127,tempo=120",
     ["echo", "0.6", "0.7071", "500", "0.9"]),
    ("flanger", "0:select=flange,on,param1=64,param2=64,tempo=120",
     ["flanger", "3", "3", "-28", "71", "2", "sine", "25", "lin"]),
    ("swept low-pass", "0:select=filter,on,param1=64,param2=30,tempo=120",
     ["lowpass", "2494.5", "2.339q"]),
    ("swept high-pass", "0:select=filter,on,param1=64,param2=100,tempo=120",
     ["highpass", "3175.6", "2.372q"]),
    ("band-pass", "0:select=bpf,on,param1=64,param2=64",
     ["bandpass", "3824.2", "4.961q"]),
    ("phaser", "0:select=phaser,on,param1=64,param2=64,tempo=120",
     ["phaser", "1", "1", "3", "0.5", "2", "-s"]),
)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    fxrender = os.path.join(args.build, "tools", "fxrender")
    if not os.access(fxrender, os.X_OK):
        sys.exit("fx_vs_sox: build %s first (cmake --build --preset release --target fxrender)" % fxrender)

    with tempfile.TemporaryDirectory(prefix="fx-bench-") as tmp:
        source = os.path.join(tmp, "in.wav")
        seconds = str(int(args.minutes * 60))
        # Broadband like music, the same bytes for both tools.
        subprocess.run(["sox", "-R", "-n", "-r", "44100", "-b", "16", "-c", "2", source, "synth", seconds,
                        "pinknoise", "sine", "997", "remix", "1,2", "1,2", "vol", "0.5"], check=True)
        print("%-24s %10s %10s %8s" % ("effect", "ours (s)", "sox (s)", "ours/sox"))
        for name, events, sox_effect in ROWS:
            ours = best_time([fxrender, "-i", source, "-e", events], args.repeat)
            sox = best_time(["sox", "-V1", "-R", "-D", "--single-threaded", source, "-n"] + sox_effect, args.repeat)
            print("%-24s %10.3f %10.3f %8.2f" % (name, ours, sox, ours / sox))
    return 0


if __name__ == "__main__":
    sys.exit(main())
