#!/usr/bin/env python3
"""Writes res/OnlineInstaller.ico from the icon PNGs (tools/make-icons.sh):
48, 32 and 16 pixels at 8 bits per pixel, then 256 (PNG-compressed), 128, 64,
48, 32, 24 and 16 pixels at 32 bits per pixel. Needs ImageMagick's convert."""
import os
import struct
import subprocess
import sys

RES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "res")
IMAGES = [(48, 8), (32, 8), (16, 8), (256, 32), (128, 32), (64, 32), (48, 32), (32, 32), (24, 32), (16, 32)]


def rgba(size):
    png = os.path.join(RES, "icon-%d.png" % size)
    data = subprocess.run(["convert", png, "-depth", "8", "rgba:-"], check=True, stdout=subprocess.PIPE).stdout
    if len(data) != size * size * 4:
        sys.exit("%s is not %dx%d" % (png, size, size))
    return [data[i:i + 4] for i in range(0, len(data), 4)]


def and_mask(pixels, size):
    row_bytes = (size + 31) // 32 * 4
    rows = []
    for y in reversed(range(size)):
        bits = bytearray(row_bytes)
        for x in range(size):
            if pixels[y * size + x][3] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(bits))
    return b"".join(rows)


def header(size, bits, palette_entries=0):
    image_bytes = size * size * bits // 8
    return struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, image_bytes, 0, 0, palette_entries, 0)


def dib32(size):
    pixels = rgba(size)
    rows = []
    for y in reversed(range(size)):
        rows.append(b"".join(bytes((p[2], p[1], p[0], p[3])) for p in pixels[y * size:(y + 1) * size]))
    return header(size, 32) + b"".join(rows) + and_mask(pixels, size)


# A fixed 6x6x6 colour cube plus grays: good enough for the legacy images.
PALETTE = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
PALETTE += [(v, v, v) for v in range(6, 256, 6)][:256 - len(PALETTE)]


def nearest(p):
    r, g, b = p[0], p[1], p[2]
    return min(range(len(PALETTE)),
               key=lambda i: (PALETTE[i][0] - r) ** 2 + (PALETTE[i][1] - g) ** 2 + (PALETTE[i][2] - b) ** 2)


def dib8(size):
    pixels = rgba(size)
    cache = {}
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE) + b"\0\0\0\0" * (256 - len(PALETTE))
    rows = []
    for y in reversed(range(size)):
        row = bytes(cache.setdefault(p[:3], nearest(p)) for p in pixels[y * size:(y + 1) * size])
        rows.append(row + b"\0" * ((4 - size % 4) % 4))
    return header(size, 8, 256) + palette + b"".join(rows) + and_mask(pixels, size)


def main():
    blobs = []
    for size, bits in IMAGES:
        if size == 256:
            with open(os.path.join(RES, "icon-256.png"), "rb") as f:
                blobs.append(f.read())
        else:
            blobs.append(dib8(size) if bits == 8 else dib32(size))
    offset = 6 + 16 * len(IMAGES)
    out = struct.pack("<HHH", 0, 1, len(IMAGES))
    for (size, bits), blob in zip(IMAGES, blobs):
        dim = 0 if size == 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, bits, len(blob), offset)
        offset += len(blob)
    with open(os.path.join(RES, "OnlineInstaller.ico"), "wb") as f:
        f.write(out + b"".join(blobs))


if __name__ == "__main__":
    main()
