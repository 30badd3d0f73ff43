#!/usr/bin/env python3
"""Sets the library's text extensions beside their peers on the same generated titles, in one run.

- Sorting: `dbctl sort` (the EURO collation, as SQLite's ORDER BY uses it) against GNU
  `sort -f` over --sort-titles lines, both under en_US.UTF-8.
- Full-text index: an FTS3 table filled from --fts-titles titles with the "unaccent" tokenizer
  against the same table with SQLite's "unicode61" tokenizer, each built by dbctl.

Each figure is the best of --repeat runs, as whole processes. Prints our time, the peer's time
and our time over the peer's.

    bench/dbtext_vs_peers.py [--build build/release] [--sort-titles 200000] [--fts-titles 50000] [--repeat 3]

Needs dbctl of the build (build/P/tools/dbctl) and GNU sort.
"""

import argparse
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))

# Words of tag-like titles: ASCII, accented Latin (both cases), CJK, and the unknown marker.
WORDS = ("love night dance the of rock sun blue remix radio Café über Mötley Crüe señor Ärger été "
         "Noël ÉCLAIR eclair Straße più 東京 夜 愛の歌 ラジオ 사랑 北京").split()


def titles(n, seed):
    rng = random.Random(seed)
    out = []
    for _ in range(n):
        if rng.random() < 0.02:
            out.append("~~Unknown~~")
            continue
        words = [rng.choice(WORDS) for _ in range(rng.randint(1, 5))]
        words = [w.capitalize() if rng.random() < 0.3 else w for w in words]
        out.append(" ".join(words))
    return out


def best_time(cmd, repeat, stdin_path=None, env=None, before=None):
    best = float("inf")
    for _ in range(repeat):
        if before:
            before()
        with open(stdin_path or os.devnull, "rb") as stdin:
            start = time.perf_counter()
            subprocess.run(cmd, stdin=stdin, stdout=subprocess.DEVNULL, env=env, check=True)
            best = min(best, time.perf_counter() - start)
    return best


def report(name, ours, peer, peer_name):
    print(f"{name:<34} ours {ours:7.3f} s   {peer_name} {peer:7.3f} s   ratio {ours / peer:5.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--sort-titles", type=int, default=200000)
    parser.add_argument("--fts-titles", type=int, default=50000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    dbctl = os.path.join(args.build, "tools", "dbctl")
    if not os.access(dbctl, os.X_OK):
        sys.exit(f"no dbctl at {dbctl}: build the tools of that preset first")
    env = dict(os.environ, LC_ALL="en_US.UTF-8")

    with tempfile.TemporaryDirectory(prefix="dbtext-") as work:
        lines = os.path.join(work, "titles.txt")
        with open(lines, "w", encoding="utf-8") as f:
            f.write("\n".join(titles(args.sort_titles, 1)) + "\n")
        ours = best_time([dbctl, "sort"], args.repeat, lines, env)
        peer = best_time(["sort", "-f"], args.repeat, lines, env)
        report(f"sort {args.sort_titles} titles", ours, peer, "sort -f")

        source = os.path.join(work, "source.db")
        with sqlite3.connect(source) as db:
            db.execute("CREATE TABLE titles (title TEXT)")
            db.executemany("INSERT INTO titles VALUES (?)", ((t,) for t in titles(args.fts_titles, 2)))
        built = os.path.join(work, "built.db")

        def fresh_copy():
            shutil.copyfile(source, built)

        def fts_build(tokenizer):
            sql = (f"CREATE VIRTUAL TABLE s USING fts3(title, tokenize={tokenizer});"
                   "INSERT INTO s SELECT title FROM titles;")
            return best_time([dbctl, "sql", built, sql], args.repeat, env=env, before=fresh_copy)

        report(f"FTS3 build of {args.fts_titles} titles", fts_build("unaccent"), fts_build("unicode61"),
               "unicode61")


if __name__ == "__main__":
    main()
