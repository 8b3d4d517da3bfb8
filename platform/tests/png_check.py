#!/usr/bin/env python3
"""An independent PNG reader for the encoder's test, using only zlib and
struct: checks the signature, every chunk's CRC-32, the zlib stream (its
Adler-32 included) and the row filters, then prints the image:

    WIDTH HEIGHT
    RRGGBBRRGGBB...      one line a row, from the top

Only 8-bit RGB without interlace is accepted. Exit status 1 on any fault,
with the reason on standard error."""
import signal
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def fail(reason):
    sys.stderr.write("png_check: %s\n" % reason)
    sys.exit(1)


def chunks(data):
    at = len(SIGNATURE)
    while at < len(data):
        if at + 8 > len(data):
            fail("truncated chunk header at %d" % at)
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) != length or at + 12 + length > len(data):
            fail("truncated chunk %r" % kind)
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            fail("bad CRC in chunk %r" % kind)
        yield kind, body
        at += 12 + length


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def main():
    if len(sys.argv) != 2:
        fail("usage: png_check.py FILE.png")
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    if not data.startswith(SIGNATURE):
        fail("no PNG signature")
    header, idat, ended = None, b"", False
    for kind, body in chunks(data):
        if ended:
            fail("chunk after IEND")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            ended = True
    if header is None or not ended:
        fail("IHDR or IEND missing")
    width, height, depth, color, method, filtering, interlace = header
    if (depth, color, method, filtering, interlace) != (8, 2, 0, 0, 0):
        fail("not 8-bit RGB without interlace: %r" % (header,))
    raw = zlib.decompress(idat)  # checks the Adler-32 too
    stride = width * 3
    if len(raw) != height * (stride + 1):
        fail("image data of %d bytes, not %d" % (len(raw), height * (stride + 1)))
    print(width, height)
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = previous[i]
            c = previous[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + paeth(a, b, c)) & 0xFF
            elif kind != 0:
                fail("unknown filter %d in row %d" % (kind, y))
        print(line.hex())
        previous = line


signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a reader may stop early
main()
