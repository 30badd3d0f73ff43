#!/usr/bin/env python3
"""An M4A whose sample tables are padded with runs that hold no sample: the file plays exactly
as the one it was made from, and grows by 12 bytes a sample-to-chunk run (8 a time run).

usage: mp4_runs.py KIND IN.m4a OUT.m4a COUNT
  no-chunk     COUNT "stsc" runs before the first, each naming chunk 1 as the run after it does
               (a million: 12 MB)
  backwards    COUNT "stsc" runs before the first, each starting one chunk after the run that
               follows it
  no-samples   COUNT chunks of no samples before the first, each with a run of 0 samples per
               chunk and a chunk offset of its own (16 bytes a chunk)
  no-time      COUNT "stts" runs of no sample before each run

The padded tables are those of the file's first track; its atoms have 32-bit sizes.
"""
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl"}


def atoms(data, start, end):
    """(type, offset, size) of the atoms between start and end."""
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if size == 0:
            size = end - pos
        if size < 8 or pos + size > end:
            raise ValueError("bad atom %r at %d" % (kind, pos))
        yield kind, pos, size
        pos += size


def path_to(data, target):
    """The offsets of the atoms from the top level down to the first atom of type target."""
    def walk(start, end, trail):
        for kind, pos, size in atoms(data, start, end):
            if kind == target:
                return trail + [pos]
            if kind in CONTAINERS:
                found = walk(pos + 8, pos + size, trail + [pos])
                if found:
                    return found
        return None
    found = walk(0, len(data), [])
    if not found:
        raise ValueError("no %r atom" % target.decode())
    return found


def table(data, kind, fields):
    """The records of the first table atom of kind, as tuples of fields 32-bit values."""
    pos = path_to(data, kind)[-1]
    count = struct.unpack(">I", data[pos + 12:pos + 16])[0]
    fmt = ">" + "I" * fields
    return [struct.unpack(fmt, data[pos + 16 + 4 * fields * i:pos + 16 + 4 * fields * (i + 1)])
            for i in range(count)]


def with_table(data, kind, records):
    """The file with the records of its first table atom of kind replaced; the atoms around it
    grow with it and the chunk offsets of the media data behind it move along."""
    trail = path_to(data, kind)
    pos = trail[-1]
    old = struct.unpack(">I", data[pos:pos + 4])[0]
    body = b"".join(struct.pack(">" + "I" * len(r), *r) for r in records)
    out = bytearray(data[:pos + 12]) + struct.pack(">I", len(records)) + body + data[pos + old:]
    delta = 16 + len(body) - old
    for parent in trail:
        struct.pack_into(">I", out, parent, struct.unpack(">I", out[parent:parent + 4])[0] + delta)
    stco = path_to(out, b"stco")[-1]
    count = struct.unpack(">I", out[stco + 12:stco + 16])[0]
    for i in range(count):
        at = stco + 16 + 4 * i
        value = struct.unpack(">I", out[at:at + 4])[0]
        if value > pos:
            struct.pack_into(">I", out, at, value + delta)
    return bytes(out)


def padded(data, kind, count):
    if kind == "no-chunk":
        runs = table(data, b"stsc", 3)
        return with_table(data, b"stsc", [(runs[0][0],) + runs[0][1:]] * count + runs)
    if kind == "backwards":
        runs = table(data, b"stsc", 3)
        first = runs[0][0]
        return with_table(data, b"stsc", [(first + count - i, 1, 1) for i in range(count)] + runs)
    if kind == "no-samples":
        runs = table(data, b"stsc", 3)
        moved = with_table(data, b"stsc", [(c + 1, 0, 1) for c in range(count)] +
                           [(r[0] + count,) + r[1:] for r in runs])
        offsets = table(moved, b"stco", 1)
        return with_table(moved, b"stco", [(0,)] * count + offsets)
    if kind == "no-time":
        times = table(data, b"stts", 2)
        return with_table(data, b"stts", [r for t in times for r in [(0, 1024)] * count + [t]])
    raise ValueError("unknown kind " + kind)


def main():
    if len(sys.argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    kind, source, out, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    with open(source, "rb") as f:
        data = f.read()
    with open(out, "wb") as f:
        f.write(padded(data, kind, count))
    return 0


if __name__ == "__main__":
    sys.exit(main())
