#!/usr/bin/env python3
"""Song files whose containers nest or repeat without end, small enough to make at test time.

usage: hostile_containers.py KIND OUT COUNT
  deep-mp4     COUNT nested moov/trak atoms (20,000: 160 KB)
  chapter-wav  a WAV whose "id3 " chunk nests COUNT CHAP frames (30,000: 840 KB)
  chapter-mp3  an MP3 whose ID3 tag nests COUNT CHAP frames
  chunk-wav    a WAV of COUNT empty "JUNK" chunks after its sound (2,000,000: 16 MB)
  chunk-aiff   an AIFF of COUNT empty chunks
  block-flac   a FLAC of COUNT empty metadata blocks
Each level is written once, from the outside in, so that the sizes are known before the bytes.

Files whose tag items are huge in bytes, written sparse (their zeros take no room on the disk):
  big-flac     a FLAC of COUNT "APPLICATION" blocks of 16 MiB each, then its "VORBIS_COMMENT"
  big-list-wav a WAV whose "LIST" "INFO" chunk holds a title of COUNT MiB
  big-id3-wav  a WAV whose "ID3 " chunk holds an ID3 tag with a title frame of COUNT MiB
  big-ilst-m4a an M4A whose "ilst" title item holds a "data" atom of COUNT MiB

Files whose ID3 tag holds a title frame flagged compressed that inflates to COUNT MiB of zero
bytes (a GiB takes about 1 MB), beside a plain artist "Kept"; VERSION (3 or 4, default 4) is the
tag's ID3v2 version (a 2.4 frame carries its data-length indicator, at most 256 MiB):
  zip-mp3      an MP3 with the tag at its start; its subtitle frame ("TIT3") inflates too
  zip-mp3-sub  an MP3 with the tag at its start whose title is a plain "Title" and whose subtitle
               frame ("TIT3") inflates (of 60 MiB, a tag under 64 KB)
  zip-mp3-end  an MP3 with the tag appended at its end (a 2.4 tag with its footer)
  zip-wav      a WAV with the tag in its "ID3 " chunk
  zip-aiff     an AIFF with the tag in its "ID3 " chunk
  zip-flac     a FLAC with the tag before its "fLaC"
usage for these: hostile_containers.py KIND OUT COUNT [VERSION]
"""
import struct
import sys
import zlib


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def deep_mp4(count):
    out = bytearray()
    for level in range(count):
        out += struct.pack(">I", 8 * (count - level) + 8) + (b"moov" if level % 2 == 0 else b"trak")
    return bytes(out + struct.pack(">I", 8) + b"free")


def chapters(count):
    """An ID3v2.3 tag: count - 1 chapters, each embedding the next, around a title."""
    title = b"TIT2" + struct.pack(">I", 3) + b"\0\0" + b"\0hi"
    fields = b"c\0" + bytes(16)
    level_size = 10 + len(fields)
    out = bytearray()
    for level in range(count - 1):
        inner = (count - 2 - level) * level_size + len(title)
        out += b"CHAP" + struct.pack(">I", len(fields) + inner) + b"\0\0" + fields
    frames = bytes(out + title)
    return b"ID3\x03\x00\x00" + syncsafe(len(frames)) + frames


def wav(extra):
    fmt = b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, 8000, 16000, 2, 16)
    data = b"data" + struct.pack("<I", 16000) + bytes(16000)
    body = b"WAVE" + fmt + data + extra
    return b"RIFF" + struct.pack("<I", len(body)) + body


def aiff(extra):
    comm = b"COMM" + struct.pack(">IhIh", 18, 1, 8000, 16) + bytes.fromhex("400bfa00000000000000")
    ssnd = b"SSND" + struct.pack(">III", 8 + 16000, 0, 0) + bytes(16000)
    body = b"AIFF" + comm + ssnd + extra
    return b"FORM" + struct.pack(">I", len(body)) + body


def flac(count):
    streaminfo = bytes([0, 0, 0, 34]) + struct.pack(">HH", 4096, 4096) + bytes(6) + bytes.fromhex("01f4" "0f00") + bytes(4) + bytes(16)
    blocks = bytes([1, 0, 0, 0]) * (count - 1) + bytes([0x81, 0, 0, 0])
    return b"fLaC" + streaminfo + blocks


MIB = 1 << 20


def write_sparse(out, pieces, size):
    """Writes each (offset, bytes) of pieces into a file of size bytes whose rest is a hole."""
    with open(out, "wb") as f:
        f.truncate(size)
        for offset, data in pieces:
            f.seek(offset)
            f.write(data)


def big_flac(out, count):
    block = 0xFFFFFF  # the largest a block's 24-bit length holds
    comment = struct.pack("<I", 4) + b"test" + struct.pack("<I", 1) + struct.pack("<I", 10) + b"TITLE=Kept"
    head = flac(1)[:-4]  # "fLaC" and STREAMINFO, without the last empty block
    pieces, at = [(0, head)], len(head)
    for _ in range(count):
        pieces.append((at, bytes([2]) + block.to_bytes(3, "big") + b"test"))
        at += 4 + block
    pieces.append((at, bytes([0x84]) + len(comment).to_bytes(3, "big") + comment))
    write_sparse(out, pieces, at + 4 + len(comment))


def riff_sparse(out, chunk_head, chunk_size):
    """A small WAV, then a chunk of chunk_size bytes that starts with chunk_head."""
    sound = wav(b"")[12:]
    size = 4 + len(sound) + 8 + chunk_size
    head = b"RIFF" + struct.pack("<I", size) + b"WAVE" + sound
    write_sparse(out, [(0, head + chunk_head)], len(head) + 8 + chunk_size)


def big_list_wav(out, mib):
    title = mib * MIB
    riff_sparse(out, b"LIST" + struct.pack("<I", 4 + 8 + title) + b"INFO" + b"INAM" + struct.pack("<I", title),
                4 + 8 + title)


def big_id3_wav(out, mib):
    title = mib * MIB
    frame = b"TIT2" + syncsafe(1 + title) + b"\0\0" + b"\3"
    tag_size = 10 + 1 + title
    riff_sparse(out, b"ID3 " + struct.pack("<I", 10 + tag_size) + b"ID3\x04\x00\x00" + syncsafe(tag_size) + frame,
                10 + tag_size)


def big_ilst_m4a(out, mib):
    text = mib * MIB
    data = 16 + text
    item = 8 + data
    ilst = 8 + item
    hdlr = struct.pack(">I", 33) + b"hdlr" + bytes(8) + b"mdirappl" + bytes(9)
    meta = 12 + len(hdlr) + ilst
    udta = 8 + meta
    moov = 8 + udta
    ftyp = struct.pack(">I", 20) + b"ftypM4A " + bytes(4) + b"M4A "
    head = (ftyp + struct.pack(">I", moov) + b"moov" + struct.pack(">I", udta) + b"udta" + struct.pack(">I", meta)
            + b"meta" + bytes(4) + hdlr + struct.pack(">I", ilst) + b"ilst" + struct.pack(">I", item) + b"\xa9nam"
            + struct.pack(">I", data) + b"data" + struct.pack(">II", 1, 0))
    write_sparse(out, [(0, head)], len(head) + text)


def zeros_deflated(mib):
    """A zlib stream of mib MiB of zero bytes, made of one MiB compressed once: after a full flush
    each MiB compresses to the same bytes, so the stream is never made whole in memory."""
    z = zlib.compressobj(9)
    z.compress(bytes(MIB))
    z.flush(zlib.Z_FULL_FLUSH)
    piece = z.compress(bytes(MIB)) + z.flush(zlib.Z_FULL_FLUSH)
    # zlib's header, the pieces, an empty last block, and the Adler-32 of the zeros (its low half
    # stays 1, its high half counts the bytes).
    return b"\x78\xda" + piece * mib + b"\x03\x00" + struct.pack(">I", ((mib * MIB) % 65521) << 16 | 1)


def id3_frame(version, frame_id, data, flags=0):
    size = syncsafe(len(data)) if version == 4 else struct.pack(">I", len(data))
    return frame_id + size + bytes([0, flags]) + data


def zipped_frame(version, frame_id, mib):
    """A frame flagged compressed whose data inflates to mib MiB of zeros (text encoding 0, then
    empty strings): ID3v2.3 puts the inflated size before the data, ID3v2.4 its data-length
    indicator."""
    inflated = mib * MIB
    if version == 4:
        return id3_frame(4, frame_id, syncsafe(min(inflated, (1 << 28) - 1)) + zeros_deflated(mib), 0x09)
    return id3_frame(3, frame_id, struct.pack(">I", min(inflated, 0xFFFFFFFF)) + zeros_deflated(mib), 0x80)


def zip_tag(version, mib, subtitle=False, footer=False, plain_title=False):
    frames = id3_frame(version, b"TPE1", b"\0Kept")
    frames += id3_frame(version, b"TIT2", b"\0Title") if plain_title else zipped_frame(version, b"TIT2", mib)
    if subtitle:
        frames += zipped_frame(version, b"TIT3", mib)
    flags = 0x10 if footer else 0
    tag = b"ID3" + bytes([version, 0, flags]) + syncsafe(len(frames)) + frames
    return tag + (b"3DI" + bytes([version, 0, flags]) + syncsafe(len(frames)) if footer else b"")


def zipped(kind, mib, version):
    mp3 = (bytes.fromhex("fffb9064") + bytes(413)) * 40
    if kind == "zip-mp3":
        return zip_tag(version, mib, subtitle=True) + mp3
    if kind == "zip-mp3-sub":
        return zip_tag(version, mib, subtitle=True, plain_title=True) + mp3
    if kind == "zip-mp3-end":
        return mp3 + zip_tag(version, mib, footer=version == 4)
    tag = zip_tag(version, mib)
    pad = b"\0" if len(tag) % 2 else b""
    if kind == "zip-wav":
        return wav(b"ID3 " + struct.pack("<I", len(tag)) + tag + pad)
    if kind == "zip-aiff":
        return aiff(b"ID3 " + struct.pack(">I", len(tag)) + tag + pad)
    if kind == "zip-flac":
        return tag + flac(1)
    sys.exit("unknown kind " + kind)


def main():
    kind, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if kind.startswith("zip-"):
        with open(out, "wb") as f:
            f.write(zipped(kind, count, int(sys.argv[4]) if len(sys.argv) > 4 else 4))
        return
    sparse = {"big-flac": big_flac, "big-list-wav": big_list_wav, "big-id3-wav": big_id3_wav,
              "big-ilst-m4a": big_ilst_m4a}
    if kind in sparse:
        sparse[kind](out, count)
        return
    if kind == "deep-mp4":
        data = deep_mp4(count)
    elif kind == "chapter-wav":
        tag = chapters(count)
        data = wav(b"id3 " + struct.pack("<I", len(tag)) + tag + (b"\0" if len(tag) % 2 else b""))
    elif kind == "chapter-mp3":
        data = chapters(count) + bytes.fromhex("fffb9064") + bytes(413)
    elif kind == "chunk-wav":
        data = wav(b"JUNK\0\0\0\0" * count)
    elif kind == "chunk-aiff":
        data = aiff(b"JUNK\0\0\0\0" * count)
    elif kind == "block-flac":
        data = flac(count)
    else:
        sys.exit("unknown kind " + kind)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
