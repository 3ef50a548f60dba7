#!/usr/bin/env python3
"""Compares two folders of PNG pictures pixel for pixel.

    tools/compare_pictures.py BEFORE AFTER

Every PNG under BEFORE is looked for at the same relative path under AFTER; both are
decoded (8-bit grey, RGB, grey + alpha or RGBA, any filter, no interlacing) and their
sizes, channel layouts and pixel rows compared. Prints one line per picture that differs
or is missing, then the counts; exits 1 when any picture differs or is missing.
"""
import os
import struct
import sys
import zlib

CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def chunks(path):
    """The header fields and the inflated image data of a PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, idat, header = 8, [], None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    return header, zlib.decompress(b"".join(idat))


def decode(header, raw):
    """(width, height, channels, rows) of an 8-bit non-interlaced PNG."""
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in CHANNELS or interlace:
        raise ValueError("unsupported layout (depth %d, colour %d)" % (depth, colour))
    n = CHANNELS[colour]
    stride = width * n
    rows, prev, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - n] if i >= n else 0
            b = prev[i]
            c = prev[i - n] if i >= n else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                line[i] = (line[i] + paeth(a, b, c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, n, rows


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    before, after = argv[1], argv[2]
    compared = same = 0
    problems = []
    for folder, _, files in os.walk(before):
        for name in sorted(files):
            if not name.endswith(".png"):
                continue
            relative = os.path.relpath(os.path.join(folder, name), before)
            other = os.path.join(after, relative)
            if not os.path.exists(other):
                problems.append("missing: " + relative)
                continue
            compared += 1
            ca, cb = chunks(os.path.join(before, relative)), chunks(other)
            if ca == cb:  # the same rows under the same filters
                same += 1
                continue
            a, b = decode(*ca), decode(*cb)
            if a[:3] != b[:3]:
                problems.append("size or layout differs: %s %s -> %s" % (relative, a[:3], b[:3]))
            elif a[3] != b[3]:
                rows = sum(1 for x, y in zip(a[3], b[3]) if x != y)
                problems.append("differs in %d of %d rows: %s" % (rows, a[1], relative))
            else:
                same += 1
    for line in problems:
        print(line)
    print("%d pictures compared, %d identical, %d with a problem" % (compared, same, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
