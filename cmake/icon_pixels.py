#!/usr/bin/env python3
"""Writes a C++ header holding the pixels of an 8-bit RGBA PNG as ARGB words, rows top down.

The window's icon is built from the same artwork as the installed icons this way, without an
image library at run time. Usage: icon_pixels.py INPUT.png OUTPUT.h
"""
import struct
import sys
import zlib


def read_rgba(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos : pos + 4])
        kind, body = data[pos + 4 : pos + 8], data[pos + 8 : pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        sys.exit(f"{path}: want 8-bit RGBA, not interlaced")
    raw, stride, rows, prior = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1 : start + 1 + stride])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prior[i]
            c = prior[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[i] = (line[i] + pred) & 0xFF
        rows.append(line)
        prior = line
    return width, height, rows


def main():
    source, target = sys.argv[1], sys.argv[2]
    width, height, rows = read_rgba(source)
    words = []
    for line in rows:
        for x in range(width):
            r, g, b, a = line[x * 4 : x * 4 + 4]
            words.append(f"0x{a:02X}{r:02X}{g:02X}{b:02X}")
    body = ",\n".join("    " + ", ".join(words[i : i + 6]) for i in range(0, len(words), 6))
    with open(target, "w") as f:
        f.write(
            "// Generated from the icon artwork by cmake/icon_pixels.py; do not edit.\n"
            "#pragma once\n\n#include <array>\n#include <cstdint>\n\n"
            f"inline constexpr int kIconWidth = {width};\n"
            f"inline constexpr int kIconHeight = {height};\n"
            "// ARGB, rows top down.\n"
            f"inline constexpr std::array<std::uint32_t, {width * height}> kIconPixels = {{\n"
            f"{body}}};\n"
        )


if __name__ == "__main__":
    main()
