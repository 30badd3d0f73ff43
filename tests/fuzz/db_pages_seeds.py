#!/usr/bin/env python3
"""Writes the seeds of the db_pages fuzz target: small drive databases (the unit's schema, pages
of 512 bytes) damaged at a leaf, at the root of Songs and at page 1, one whose free pages hold old
leaves with its header damaged, and a database followed by its write-ahead log with committed
frames and frames of a transaction left open.

    tests/fuzz/db_pages_seeds.py OUTDIR
"""
import os
import random
import shutil
import sqlite3
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA = os.path.join(HERE, "..", "..", "resources", "db", "ddb_schema_create.sql")
PAGE = 512


def drive(path, songs=12):
    con = sqlite3.connect(path, isolation_level=None)
    con.execute("PRAGMA page_size=%d" % PAGE)
    with open(SCHEMA) as f:
        con.executescript(f.read())
    for i in range(1, songs + 1):
        comments = "x" * 1300 if i % 5 == 0 else "comment %d" % i
        con.execute("INSERT INTO Songs (songid, file_path, title, artist, comments, bpm, triggers, analysis_hash) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                    (i, "/Music/%d.mp3" % i, "Song %d" % i, "Artist", comments, 120.5 + i,
                     bytes(range(i, i + 40)), "%032x" % i))
        con.execute("INSERT INTO SongAnalysis (hash, type, bpm_avg, trig) VALUES (?, 1, ?, ?)",
                    ("%032x" % i, 120.0 + i, b"\x00\x01"))
    con.execute("INSERT INTO Playlists (id, file_path, title, songs, devices) VALUES (1, '/p.m3u', 'All', ?, ?)",
                (bytes(range(256)) * 3, b"\x01\x00" * 12))
    con.close()


def pages(path, name, kind):
    con = sqlite3.connect(path)
    found = [r[0] for r in con.execute("SELECT pageno FROM dbstat WHERE name = ? AND pagetype = ? ORDER BY path",
                                       (name, kind))]
    con.close()
    return found


def damage(path, page, seed):
    rng = random.Random(seed)
    with open(path, "r+b") as f:
        f.seek((page - 1) * PAGE)
        f.write(bytes(rng.randrange(256) for _ in range(PAGE)))


def main(out):
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp()
    try:
        base = os.path.join(work, "base.db")
        drive(base)
        for name, page in (("drive_leaf", pages(base, "Songs", "leaf")[1]),
                           ("drive_root", pages(base, "Songs", "internal")[0]),
                           ("drive_page1", 1)):
            shutil.copy(base, os.path.join(out, name))
            damage(os.path.join(out, name), page, page)

        # Pages freed by deleted songs, given old leaves as SQLite without secure delete leaves them.
        stale = os.path.join(out, "stale_free")
        shutil.copy(base, stale)
        old = open(base, "rb").read()
        leaves = pages(base, "Songs", "leaf")
        con = sqlite3.connect(stale, isolation_level=None)
        con.execute("DELETE FROM Songs WHERE songid % 3 = 0")
        trunk = con.execute("PRAGMA freelist_count").fetchone()[0]
        con.close()
        data = bytearray(open(stale, "rb").read())
        first = int.from_bytes(data[32:36], "big")
        if trunk and first:
            at = (first - 1) * PAGE
            for i in range(int.from_bytes(data[at + 4:at + 8], "big")):
                free = int.from_bytes(data[at + 8 + 4 * i:at + 12 + 4 * i], "big")
                leaf = leaves[i % len(leaves)]
                data[(free - 1) * PAGE:free * PAGE] = old[(leaf - 1) * PAGE:leaf * PAGE]
        open(stale, "wb").write(bytes(data))
        damage(stale, 1, 1)

        # A database and its log: a committed change, then frames of a transaction still open.
        logged = os.path.join(work, "logged.db")
        drive(logged)
        writer = sqlite3.connect(logged, isolation_level=None)
        writer.execute("PRAGMA journal_mode=WAL")
        writer.execute("PRAGMA wal_autocheckpoint=0")
        writer.execute("UPDATE Songs SET title = upper(title)")
        writer.execute("PRAGMA cache_size=2")
        writer.execute("BEGIN")
        writer.execute("UPDATE Songs SET file_path = upper(file_path)")
        with open(os.path.join(out, "with_log"), "wb") as f:
            f.write(open(logged, "rb").read())
            f.write(open(logged + "-wal", "rb").read())
        writer.execute("ROLLBACK")
        writer.close()
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
