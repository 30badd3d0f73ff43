#!/usr/bin/env python3
"""Cover pictures a stranger's drive may hold, small enough to make at test time.

usage: hostile_pictures.py KIND OUT [ARGS]
  svg OUT DEPTH            an SVG of DEPTH levels of ten nested <use> of a blurred rectangle: each
                           level ten times the work of the one below (depth 5: about 1.5 KB, 100,000
                           blurred rectangles for a vector renderer)
  apic OUT PICTURE MIME    an ID3v2.3 tag with PICTURE as its cover ("APIC", front cover) under the
                           MIME text MIME, put in front of OUT's audio (its own tag, if any, goes)
  png-bomb OUT W H         a PNG that declares W x H pixels, all rows present and black: a few
                           kilobytes that decode to W x H x 3 bytes
  jpeg-size OUT JPEG W H   JPEG with the size in its frame header changed to W x H
  quadrants OUT            a 16x16 PNG: red, green, blue and white quarters (left to right, top to
                           bottom)
  jpeg-scans OUT JPEG N    JPEG with its last scan repeated until it has N scans (of a flat
                           progressive picture, some 21 bytes a scan, each decoded over the whole
                           picture again)
"""
import struct
import sys
import zlib


def svg(depth):
    levels = ['<g id="l0"><rect width="1000" height="1000" filter="url(#b)"/></g>']
    for level in range(1, depth + 1):
        uses = "".join('<use xlink:href="#l%d"/>' % (level - 1) for _ in range(10))
        levels.append('<g id="l%d">%s</g>' % (level, uses))
    return ('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
            'width="1000" height="1000"><defs><filter id="b"><feGaussianBlur stdDeviation="20"/></filter>'
            + "".join(levels) + '</defs><use xlink:href="#l%d"/></svg>\n' % depth).encode()


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def without_tag(audio):
    if audio[:3] != b"ID3" or len(audio) < 10:
        return audio
    size = (audio[6] << 21) | (audio[7] << 14) | (audio[8] << 7) | audio[9]
    return audio[10 + size + (10 if audio[5] & 0x10 else 0):]


def apic(picture, mime):
    body = b"\0" + mime.encode() + b"\0" + b"\x03" + b"\0" + picture
    frame = b"APIC" + struct.pack(">I", len(body)) + b"\0\0" + body
    return b"ID3\x03\x00\x00" + syncsafe(len(frame)) + frame


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, rows):
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def png_bomb(width, height):
    # Compressed a row at a time: the rows are never all in memory here either.
    packer = zlib.compressobj(9)
    row = bytes(1 + 3 * width)
    data = b"".join(packer.compress(row) for _ in range(height)) + packer.flush()
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", data) + chunk(b"IEND", b"")


def jpeg_size(jpeg, width, height):
    data = bytearray(jpeg)
    at = 2
    while at + 4 <= len(data):
        marker, length = data[at + 1], struct.unpack(">H", data[at + 2:at + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            data[at + 5:at + 9] = struct.pack(">HH", height, width)
            return bytes(data)
        at += 2 + length
    raise SystemExit("no frame header in the JPEG")


def jpeg_scans(jpeg, count):
    starts = []
    at = 2
    while at + 4 <= len(jpeg):
        marker = jpeg[at + 1]
        if marker == 0xDA:
            starts.append(at)
            # The scan's coded bytes run to the next marker that is no 0xFF 0x00 or restart.
            at += 2 + struct.unpack(">H", jpeg[at + 2:at + 4])[0]
            while not (jpeg[at] == 0xFF and jpeg[at + 1] not in (0x00, *range(0xD0, 0xD8))):
                at += 1
            continue
        if marker == 0xD9:
            break
        at += 2 + struct.unpack(">H", jpeg[at + 2:at + 4])[0]
    if not starts or count < len(starts):
        raise SystemExit("the JPEG has %d scans" % len(starts))
    last = jpeg[starts[-1]:at]
    return jpeg[:at] + last * (count - len(starts)) + jpeg[at:]


def quadrants():
    colours = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]
    rows = b""
    for y in range(16):
        row = b"\0"
        for x in range(16):
            row += bytes(colours[(y // 8) * 2 + x // 8])
        rows += row
    return png(16, 16, rows)


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    kind, out = argv[1], argv[2]
    if kind == "svg":
        data = svg(int(argv[3]))
    elif kind == "apic":
        with open(out, "rb") as f:
            audio = without_tag(f.read())
        with open(argv[3], "rb") as f:
            data = apic(f.read(), argv[4]) + audio
    elif kind == "png-bomb":
        data = png_bomb(int(argv[3]), int(argv[4]))
    elif kind == "jpeg-size":
        with open(argv[3], "rb") as f:
            data = jpeg_size(f.read(), int(argv[4]), int(argv[5]))
    elif kind == "jpeg-scans":
        with open(argv[3], "rb") as f:
            data = jpeg_scans(f.read(), int(argv[4]))
    elif kind == "quadrants":
        data = quadrants()
    else:
        raise SystemExit(__doc__)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv)
