#!/usr/bin/env python3
"""Writes the seeds of the db_pages fuzz target: small drive databases (the unit's schema, pages
of 512 bytes) damaged at a leaf, at the root of Songs and at page 1, one whose free pages hold old
leaves with its header damaged, and a database followed by its write-ahead log with committed
frames and frames of a transaction left open. Then drive databases crafted against the carry, also
written to CHECKDIR (the db_check target's seeds) when it is given: a song's overflow number
pointed onto the last pages of another song's chain ("chain_shared") or onto a leaf of Songs
("chain_to_leaf"), a reserved-space byte of 255 at pages of 4096 bytes that keep none
("reserved_255"), a header that names 8192 over pages of 4096 ("size_doubled"), a byte that gives
a song's cell the next song's row id ("rowid_next"), the root of Songs with its first and last
cells swapped and the leaf beneath the first damaged ("root_swapped"), and interior pages that all
link the same 72 zeroed pages above leaves that no tree reaches ("holes"; the tests make such files
of 2 and 12 MB).

    tests/fuzz/db_pages_seeds.py OUTDIR [CHECKDIR]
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


def drive(path, songs=12, page=PAGE, chains=False):
    con = sqlite3.connect(path, isolation_level=None)
    con.execute("PRAGMA page_size=%d" % page)
    with open(SCHEMA) as f:
        con.executescript(f.read())
    for i in range(1, songs + 1):
        comments = "x" * 1300 if i % 5 == 0 else "comment %d" % i
        if chains and i % 5 == 1:
            comments = "z" * (600 + 37 * i)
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


def varint(data, at):
    value = 0
    for i in range(8):
        value = (value << 7) | (data[at + i] & 0x7F)
        if data[at + i] < 0x80:
            return value, i + 1
    return (value << 8) | data[at + 8], 9


def chain_cells(path, page=PAGE):
    """The cells of Songs whose records run over a chain: (row id, where the first overflow number
    lies, the chain's pages)."""
    data = open(path, "rb").read()
    most, least = page - 35, (page - 12) * 32 // 255 - 23
    found = []
    for leaf in pages(path, "Songs", "leaf"):
        base = (leaf - 1) * page
        for i in range(int.from_bytes(data[base + 3:base + 5], "big")):
            at = base + int.from_bytes(data[base + 8 + 2 * i:base + 10 + 2 * i], "big")
            size, n = varint(data, at)
            rowid, m = varint(data, at + n)
            if size <= most:
                continue
            local = least + (size - least) % (page - 4)
            pointer = at + n + m + (local if local <= most else least)
            chain = []
            nxt = int.from_bytes(data[pointer:pointer + 4], "big")
            while nxt and len(chain) < 100:
                chain.append(nxt)
                nxt = int.from_bytes(data[(nxt - 1) * page:(nxt - 1) * page + 4], "big")
            found.append((rowid, pointer, chain))
    return found


def put32(data, at, value):
    data[at:at + 4] = value.to_bytes(4, "big")


def interior(children):
    """An interior page of Songs linking children (the last as its right child), keys 1, 2, ..."""
    page = bytearray(PAGE)
    page[0] = 0x05
    page[3:5] = (len(children) - 1).to_bytes(2, "big")
    put32(page, 8, children[-1])
    end = PAGE
    for i, child in enumerate(children[:-1]):
        end -= 5
        put32(page, end, child)
        page[end + 4] = i + 1
        page[12 + 2 * i:14 + 2 * i] = end.to_bytes(2, "big")
    page[5:7] = end.to_bytes(2, "big")
    return page


def orphan_leaf(rowid):
    """A leaf of Songs holding one song with a path and a title."""
    path, title = b"/o/%d.mp3" % rowid, b"Orphan %d" % rowid
    record = bytes([27, 0, 2 * len(path) + 13, 0, 2 * len(title) + 13]) + bytes(22) + path + title
    rid = []
    v = rowid
    while True:
        rid.insert(0, v & 0x7F)
        v >>= 7
        if not v:
            break
    rid = bytes(b | 0x80 for b in rid[:-1]) + bytes(rid[-1:])
    cell = bytes([len(record)]) + rid + record
    page = bytearray(PAGE)
    page[0] = 0x0D
    page[3:5] = (1).to_bytes(2, "big")
    end = PAGE - len(cell)
    page[end:] = cell
    page[5:7] = end.to_bytes(2, "big")
    page[8:10] = end.to_bytes(2, "big")
    return page


def crafted(work, out):
    """The drive databases crafted against the carry, into out."""
    base = os.path.join(work, "chains.db")
    drive(base, songs=40, chains=True)
    cells = chain_cells(base)
    moved = next(c for c in cells if c[0] % 5 == 1)
    taken = next(c for c in cells if c[0] % 5 == 0 and len(c[2]) > len(moved[2]))
    other = next(p for p in pages(base, "Songs", "leaf") if p != moved[1] // PAGE + 1)
    for name, target in (("chain_shared", taken[2][len(taken[2]) - len(moved[2])]), ("chain_to_leaf", other)):
        data = bytearray(open(base, "rb").read())
        put32(data, moved[1], target)
        open(os.path.join(out, name), "wb").write(bytes(data))

    reserved = os.path.join(work, "reserved.db")
    drive(reserved, page=4096)
    data = bytearray(open(reserved, "rb").read())
    data[20] = 255
    open(os.path.join(out, "reserved_255"), "wb").write(bytes(data))

    swapped = os.path.join(work, "swapped.db")
    drive(swapped, songs=60)
    root = pages(swapped, "Songs", "internal")[0]
    first = pages(swapped, "Songs", "leaf")[0]
    data = bytearray(open(swapped, "rb").read())
    at = (root - 1) * PAGE
    cells = int.from_bytes(data[at + 3:at + 5], "big")
    last = at + 12 + 2 * (cells - 1)
    data[at + 12:at + 14], data[last:last + 2] = data[last:last + 2], data[at + 12:at + 14]
    data[(first - 1) * PAGE:first * PAGE] = bytes(PAGE)
    open(os.path.join(out, "root_swapped"), "wb").write(bytes(data))

    # The header's page size doubled over pages of 4096 bytes, and one byte that gives a song's
    # cell the row id of the next song.
    sized = os.path.join(work, "sized.db")
    drive(sized, page=4096)
    data = bytearray(open(sized, "rb").read())
    data[16:18] = (8192).to_bytes(2, "big")
    open(os.path.join(out, "size_doubled"), "wb").write(bytes(data))

    ordered = os.path.join(work, "ordered.db")
    drive(ordered, songs=40)
    data = bytearray(open(ordered, "rb").read())
    for leaf in pages(ordered, "Songs", "leaf"):
        base = (leaf - 1) * PAGE
        ids = []
        for i in range(int.from_bytes(data[base + 3:base + 5], "big")):
            at = base + int.from_bytes(data[base + 8 + 2 * i:base + 10 + 2 * i], "big")
            ids.append((varint(data, at + varint(data, at)[1])[0], at + varint(data, at)[1]))
        if len(ids) >= 3:
            data[ids[1][1]] = ids[2][0]
            break
    open(os.path.join(out, "rowid_next"), "wb").write(bytes(data))

    holes = os.path.join(work, "holes.db")
    drive(holes, songs=0)
    root = sqlite3.connect(holes).execute("SELECT rootpage FROM sqlite_master WHERE name = 'Songs'").fetchone()[0]
    data = bytearray(open(holes, "rb").read())
    count = len(data) // PAGE
    unreadable = list(range(count + 1, count + 73))
    data += bytes(72 * PAGE)
    lowest = []
    for _ in range(70):
        data += interior(unreadable)
        lowest.append(len(data) // PAGE)
    data[(root - 1) * PAGE:root * PAGE] = interior(lowest)
    for n in range(70):
        data += orphan_leaf(1000 + n * 7919)
    put32(data, 28, len(data) // PAGE)
    open(os.path.join(out, "holes"), "wb").write(bytes(data))


def damage(path, page, seed):
    rng = random.Random(seed)
    with open(path, "r+b") as f:
        f.seek((page - 1) * PAGE)
        f.write(bytes(rng.randrange(256) for _ in range(PAGE)))


def main(out, check=None):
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
        crafted(work, out)
        if check is not None:
            os.makedirs(check, exist_ok=True)
            for name in ("chain_shared", "chain_to_leaf", "reserved_255", "root_swapped", "holes", "size_doubled",
                         "rowid_next"):
                shutil.copy(os.path.join(out, name), os.path.join(check, name))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else None)
