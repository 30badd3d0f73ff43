#!/usr/bin/env python3
"""Times tag reading by bench_cnt_tags against mutagen on the same files, in one run.

tests/fixtures/make_tagged.sh makes one tagged file per format; each is copied --count times
into one folder. bench_cnt_tags reads every file of a format (libid3tag for MP3, TagLib for the
rest, each record completed as a scan completes it) in one process; mutagen.File reads the same
files in this process. Prints files per second for both and ours over mutagen's.

    bench/tags_vs_mutagen.py [--build build/release] [--count 1000]

Needs ffmpeg, lame, metaflac and python3-mutagen (scripts/packages/library.txt) and
bench_cnt_tags from the release build.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
FORMATS = (("mp3", "v23.mp3"), ("m4a", "cover.m4a"), ("flac", "picture.flac"), ("aiff", "tagged.aiff"),
           ("wav", "riffinfo.wav"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--count", type=int, default=1000)
    args = parser.parse_args()
    bench = os.path.join(args.build, "bench", "bench_cnt_tags")
    if not os.access(bench, os.X_OK):
        sys.exit("tags_vs_mutagen: build %s first (cmake --build --preset release)" % bench)
    import mutagen

    with tempfile.TemporaryDirectory(prefix="tags-bench-") as tmp:
        made = os.path.join(tmp, "made")
        files = os.path.join(tmp, "files")
        os.mkdir(files)
        subprocess.run([os.path.join(ROOT, "tests", "fixtures", "make_tagged.sh"), made], check=True)
        for ext, name in FORMATS:
            for i in range(args.count):
                shutil.copyfile(os.path.join(made, name), os.path.join(files, "%04d.%s" % (i, ext)))
        # The results go to a file: the decoder's debug lines share standard output.
        out = os.path.join(tmp, "ours.json")
        subprocess.run([bench, "--benchmark_out_format=json", "--benchmark_out=" + out, "--benchmark_min_time=1"],
                       check=True, stdout=subprocess.DEVNULL, env=dict(os.environ, CNT_BENCH_DIR=files))
        with open(out) as results:
            ours = {b["name"].split("/")[-1]: b["items_per_second"] for b in json.load(results)["benchmarks"]}
        theirs = {}
        for ext, _ in FORMATS:
            paths = [os.path.join(files, "%04d.%s" % (i, ext)) for i in range(args.count)]
            start = time.perf_counter()
            for path in paths:
                mutagen.File(path)
            theirs[ext] = len(paths) / (time.perf_counter() - start)

    print("%-6s %14s %14s %8s" % ("format", "ours (files/s)", "mutagen", "ratio"))
    for ext, _ in FORMATS:
        print("%-6s %14.0f %14.0f %8.2f" % (ext, ours[ext], theirs[ext], ours[ext] / theirs[ext]))


if __name__ == "__main__":
    main()
