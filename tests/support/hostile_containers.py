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
"""
import struct
import sys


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


def main():
    kind, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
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


main()
