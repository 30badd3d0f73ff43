#!/usr/bin/env python3
"""What a database made anew keeps of a damaged one, at the sizes a DJ's use gives them, every row
held against the healthy original. Run by hand; its results go in docs/benchmarks.md.

    bench/carry_damage.py [--songs 20000,50000] [--kinds drive,local] [--cases NAME,...]
                          [--slow [none|memcheck]] [--build build/release] [--keep DIR]

Libraries: `genlib --db N --drives 1` (a drive database) and `genlib --ldb N --extras` (local.db),
then filled as use fills them: every song with its ten cursors, an analysis row for seven songs in
ten, history marks, long comments (on a drive every song's, in local.db one song's in ten; one in
fifty over several pages), 50 playlists, a play queue and the DJ's name. Each case damages a copy, runs `dbctl drive-init` or `dbctl init`,
and prints per table: the rows of the original, those kept as they were, those kept with other
values ("mixed"), those that are no row of the original ("invented") and those lost (Config always
holds the settings' defaults: a setting lost reads as "mixed"). --slow runs each carry under
valgrind too (a processor several times slower). --keep keeps the libraries and the damaged copies
in DIR (and makes a library only where DIR holds none)."""
import argparse
import os
import re
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ENV = dict(os.environ, LC_ALL="en_US.UTF-8")
DRIVE_DB = "Quilo4_Database/Korvel_DJ_DB.db"

DRIVE_FILL = """
UPDATE Songs SET
    triggers = CAST(printf('%010d%010d%010d%010d', songid, songid * 3, songid * 7, songid * 11) AS BLOB),
    analysis_hash = substr(hex(CAST(printf('%016d', songid) AS BLOB)), 1, 32),
    comments = printf('%.*c', CASE WHEN songid % 50 = 0 THEN 3000 ELSE 40 + songid * 37 % 200 END, 'x')
               || ' ' || songid,
    release_date = 20000101 + songid, volume_adj = songid % 13 - 6, session = songid % 5 = 0;
DELETE FROM SongAnalysis;
INSERT INTO SongAnalysis (hash, type, bpm_avg, playtime, bitrate_avg, peak_amplitude, radio_gain_adj,
                          audiophile_gain, ref_gain, trig)
    SELECT analysis_hash, 1, 90 + songid % 60, 180000 + songid, 320, songid % 32768, songid % 7, songid % 9,
           89, CAST(printf('%010d%010d', songid, songid * 13) AS BLOB)
    FROM Songs WHERE songid % 10 < 7;
WITH RECURSIVE p(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM p WHERE i < 50)
INSERT OR REPLACE INTO Playlists (id, file_path, title, regen_confirm, modified, modified_u32, songs, devices)
    SELECT i, '/Quilo4_Playlists/list ' || i || '.m3u', 'List ' || i, 1, '2024-01-01', 1700000000 + i,
           (SELECT group_concat(hex(CAST(printf('%04d', (i * 97 + k * 13) % 9999 + 1) AS BLOB)), '')
            FROM (WITH RECURSIVE q(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM q WHERE k < 80) SELECT k FROM q)),
           zeroblob(160)
    FROM p;
INSERT OR REPLACE INTO Videos (id, file_path, modified, regen)
    SELECT i, '/Videos/v' || i || '.mp4', 1700000000 + i, 0
    FROM (WITH RECURSIVE v(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM v WHERE i < 5) SELECT i FROM v);
"""

LOCAL_FILL = """
UPDATE Songs SET comments = printf('%.*c', CASE WHEN songid % 50 = 0 THEN 3000 ELSE 40 + songid * 37 % 200 END,
                                   'x') || ' ' || songid
    WHERE songid % 10 = 0;
UPDATE Songs SET session = songid % 5 = 0;
INSERT OR REPLACE INTO Playlists (id, file_path, title, modified, modified_u32)
    SELECT 4194304 + 100 + i, '/Quilo4_Playlists/list ' || i || '.m3u', 'List ' || i, '2024-01-01',
           1700000000 + i
    FROM (WITH RECURSIVE p(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM p WHERE i < 50) SELECT i FROM p);
INSERT INTO ListSongs (plistid, songid, song_order)
    SELECT 4194304 + 100 + i, 4194304 + (i * 97 + k * 13) % {songs} + 1, k
    FROM (WITH RECURSIVE p(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM p WHERE i < 50) SELECT i FROM p),
         (WITH RECURSIVE q(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM q WHERE k < 80) SELECT k FROM q);
INSERT OR REPLACE INTO RBox (id, sort_order, songid, play_state)
    SELECT 100 + i, 100 + i, 4194304 + i * 31, i % 4
    FROM (WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 24) SELECT i FROM r);
"""


def run(args, env=None):
    return subprocess.run(args, env=env or ENV, capture_output=True, text=True, errors="replace")


def euro(a, b):
    return (a > b) - (a < b)


def connect(path):
    con = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    con.create_collation("EURO", euro)
    return con


def make(tools, kind, songs, folder):
    """The healthy library of a kind ("drive" or "local") of songs: its database file."""
    os.makedirs(folder, exist_ok=True)
    if kind == "drive":
        assert run([f"{tools}/genlib", "--db", str(songs), "--drives", "1", folder]).returncode == 0
        path = f"{folder}/genlib-drive-1/{DRIVE_DB}"
        con = sqlite3.connect(path)
        con.executescript(DRIVE_FILL)
        con.commit()
        con.execute("PRAGMA journal_mode = DELETE;")
        con.close()
        return path
    assert run([f"{tools}/genlib", "--ldb", str(songs), folder, "--extras"]).returncode == 0
    path = f"{folder}/local.db"
    out = run([f"{tools}/dbctl", "sql", path, LOCAL_FILL.format(songs=songs)])
    assert out.returncode == 0, out.stderr
    out = run([f"{tools}/dbctl", "djname", "set", "DJ Carry"], env=dict(ENV, DECKHOST_APP_DIR=folder))
    assert out.returncode == 0, out.stderr
    return path


def pages(path, table, kind):
    con = connect(path)
    rows = con.execute("SELECT pageno, path, ncell FROM dbstat WHERE name = ? AND pagetype = ? ORDER BY path;",
                       (table, kind)).fetchall()
    con.close()
    return rows


def page_size(path):
    with open(path, "rb") as f:
        head = f.read(100)
    size = struct.unpack(">H", head[16:18])[0]
    return 65536 if size == 1 else size


def read_varint(b, at):
    v = 0
    for i in range(8):
        v = (v << 7) | (b[at + i] & 0x7F)
        if b[at + i] < 0x80:
            return v, i + 1
    return (v << 8) | b[at + 8], 9


# Damage: each takes the file's bytes (a bytearray) and its page size and changes them.
def header_size(value):
    def damage(b, size, path):
        b[16:18] = struct.pack(">H", 1 if value == 65536 else value)
    return damage


def zero_page(which):
    def damage(b, size, path):
        for p in which(path):
            b[(p - 1) * size:p * size] = bytes(size)
    return damage


def zero_first_even(b, size, path):
    """Page 1 zeroed, the file given an even page count (a multiple of twice the page size)."""
    if (len(b) // size) % 2 == 1:
        b.extend(bytes(size))
    b[0:size] = bytes(size)


def rowid_to_next(song):
    """The one byte that gives song's cell of Songs the row id of the next song."""
    def damage(b, size, path):
        for pageno, _, _ in pages(path, "Songs", "leaf"):
            base = (pageno - 1) * size
            cells = struct.unpack(">H", b[base + 3:base + 5])[0]
            for i in range(cells):
                at = base + struct.unpack(">H", b[base + 8 + 2 * i:base + 10 + 2 * i])[0]
                _, n = read_varint(b, at)
                rowid, m = read_varint(b, at + n)
                if rowid == song:
                    assert m == 1 and song + 1 < 128, "a one-byte row id"
                    b[at + n] = song + 1
                    return
        raise AssertionError(f"no cell of song {song}")
    return damage


def leaf_of_songs(path):
    leaves = pages(path, "Songs", "leaf")
    return [leaves[len(leaves) // 2][0]]


def root_of_songs(path):
    return [p for p, pth, _ in pages(path, "Songs", "internal") if pth == "/"]


CASES = {
    "size-x2": header_size(0),      # filled in with the file's page size
    "size-half": header_size(0),
    "size-x4": header_size(0),
    "page1-even": zero_first_even,
    "leaf": zero_page(leaf_of_songs),
    "root": zero_page(root_of_songs),
    "rowid-124": rowid_to_next(124),
}


def damage_of(name, size):
    if name == "size-x2":
        return header_size(size * 2)
    if name == "size-half":
        return header_size(size // 2)
    if name == "size-x4":
        return header_size(size * 4)
    return CASES[name]


def tables_of(kind):
    if kind == "drive":
        return ["Songs", "SongAnalysis", "Playlists", "Videos"]
    return ["Songs", "Devices", "Videos", "Playlists", "ListSongs", "RBox", "Config"]


def compare(original, made, table):
    """Per table: (original rows, kept as they were, mixed, invented, lost)."""
    a, b = connect(original), connect(made)
    columns = [r[1] for r in b.execute(f"PRAGMA table_info('{table}');")]
    theirs = {r[1] for r in a.execute(f"PRAGMA table_info('{table}');")}
    columns = [c for c in columns if c in theirs]
    keyed = any(r[5] == 1 and r[2].upper() == "INTEGER" for r in b.execute(f"PRAGMA table_info('{table}');"))
    select = ", ".join(f'"{c}"' for c in columns)
    a.text_factory = b.text_factory = bytes
    if keyed:
        old = {r[0]: r[1:] for r in a.execute(f'SELECT rowid, {select} FROM "{table}";')}
        new = {r[0]: r[1:] for r in b.execute(f'SELECT rowid, {select} FROM "{table}";')}
        same = sum(1 for k, v in new.items() if old.get(k) == v)
        mixed = sum(1 for k, v in new.items() if k in old and old[k] != v)
        invented = sum(1 for k in new if k not in old)
        lost = sum(1 for k in old if k not in new)
        result = (len(old), same, mixed, invented, lost)
    else:
        from collections import Counter
        old = Counter(a.execute(f'SELECT {select} FROM "{table}";'))
        new = Counter(b.execute(f'SELECT {select} FROM "{table}";'))
        same = sum((old & new).values())
        result = (sum(old.values()), same, 0, sum((new - old).values()), sum((old - new).values()))
    a.close()
    b.close()
    return result


def carry(tools, kind, healthy, work, case, slow):
    """Damages a copy of healthy in work by case, makes it anew. Returns: the log and seconds."""
    if os.path.exists(work):
        shutil.rmtree(work)
    if kind == "drive":
        target = f"{work}/drive/{DRIVE_DB}"
    else:
        target = f"{work}/app/local.db"
    os.makedirs(os.path.dirname(target))
    shutil.copyfile(healthy, target)
    with open(target, "rb") as f:
        b = bytearray(f.read())
    damage_of(case, page_size(healthy))(b, page_size(healthy), healthy)
    with open(target, "wb") as f:
        f.write(b)
    args = [f"{tools}/dbctl", "drive-init", f"{work}/drive"] if kind == "drive" else \
           [f"{tools}/dbctl", "init", f"{work}/app"]
    if slow:
        args = ["valgrind", f"--tool={slow}", "-q"] + (["--undef-value-errors=no"] if slow == "memcheck" else []) + args
    start = time.time()
    out = run(args, env=dict(ENV, DECKHOST_APP_DIR=f"{work}/app"))
    return out.stdout + out.stderr, time.time() - start, target


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--songs", default="20000,50000")
    ap.add_argument("--kinds", default="drive,local")
    ap.add_argument("--cases", default=",".join(CASES))
    ap.add_argument("--build", default=f"{ROOT}/build/release")
    ap.add_argument("--slow", nargs="?", const="none", default="",
                    help="also run each carry under valgrind with this tool (none: some 4 times slower, "
                         "memcheck: some 10 to 20 times)")
    ap.add_argument("--keep", default="")
    opts = ap.parse_args()
    tools = f"{opts.build}/tools"
    scratch = opts.keep or tempfile.mkdtemp(prefix="carry-", dir="/var/tmp")
    for kind in opts.kinds.split(","):
        for songs in map(int, opts.songs.split(",")):
            lib = f"{scratch}/{kind}-{songs}"
            healthy = f"{lib}/app/local.db" if kind == "local" else f"{lib}/app/genlib-drive-1/{DRIVE_DB}"
            if not os.path.exists(healthy):
                make(tools, kind, songs, f"{lib}/app")
            size = os.path.getsize(healthy)
            print(f"== {kind} {songs} songs: {size} bytes, pages of {page_size(healthy)}", flush=True)
            for case in opts.cases.split(","):
                if case == "rowid-124" and kind == "local":
                    continue
                for slow in (["", opts.slow] if opts.slow else [""]):
                    log, seconds, made = carry(tools, kind, healthy, f"{lib}/{case}", case, slow)
                    kept = re.findall(r"DB: Kept from the old [a-z ]*database: (.*)", log)
                    stopped = "was stopped" in log
                    print(f"-- {case}{f' (valgrind --tool={slow})' if slow else ''}: {seconds:.1f} s"
                          f"{'  STOPPED' if stopped else ''}")
                    print(f"   kept line: {kept[0] if kept else '(none): ' + ' | '.join(log.splitlines()[-3:])}")
                    for line in log.splitlines():
                        if "worked" in line or "visited" in line or "header names" in line or \
                                "page by page" in line or "was stopped" in line:
                            print(f"   {line}")
                    for table in tables_of(kind):
                        total, same, mixed, invented, lost = compare(healthy, made, table)
                        flag = "  <-- MIXED/INVENTED" if mixed or invented else ""
                        print(f"   {table:13} {total:6} rows: kept {same:6}  mixed {mixed:4}  invented {invented:4}"
                              f"  lost {lost:6}{flag}", flush=True)
    if not opts.keep:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    sys.exit(main())
