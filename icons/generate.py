#!/usr/bin/env python3
"""Draws the application icons: a house in the accent colour #2e8bf0 on a transparent ground.

The figure is laid out on a 44-unit grid (the tray icon's) and sampled 4 x 4 per pixel, so every
size gets smooth edges. Writes 32x32.png, 128x128.png, 128x128@2x.png, icon.ico and icon.icns
beside this script.
"""
import os
import struct
import zlib

ACCENT = (0x2E, 0x8B, 0xF0)


def inside(u, v):
    roof = 7 <= v < 28 and abs(u - 22.5) <= 0.5 + (v - 7) * 16 / 20
    chimney = 28 <= u < 33 and 10 <= v < 28
    body = 28 <= v < 39 and 6 <= u < 39
    door = 19 <= u < 26 and 28 <= v < 39
    window = 29 <= v < 34 and (10 <= u < 15 or 30 <= u < 35)
    return (roof or chimney or body) and not door and not window


def rgba(size):
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            hits = 0
            for sy in range(4):
                for sx in range(4):
                    u = (x + (sx + 0.5) / 4) * 44 / size
                    v = (y + (sy + 0.5) / 4) * 44 / size
                    hits += inside(u, v)
            row += bytes(ACCENT) + bytes([round(hits * 255 / 16)])
        rows.append(bytes(row))
    return rows


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rgba(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    return head + entries + blobs


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p32, p128, p256 = png(32), png(128), png(256)
    files = {
        "32x32.png": p32,
        "128x128.png": p128,
        "128x128@2x.png": p256,
        "icon.ico": ico([(32, p32), (256, p256)]),
        "icon.icns": icns([(b"ic07", p128), (b"ic08", p256)]),
    }
    for name, data in files.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
