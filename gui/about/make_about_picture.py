#!/usr/bin/env python3
"""Draws the About box picture: a controller face with a lightning bolt
above four output lamps, 150 x 150 RGBA PNG, anti-aliased by supersampling.

Uses only the standard library. Run it to regenerate about_picture.png:
    python3 make_about_picture.py [output.png]
"""
import struct
import sys
import zlib

SIZE = 150
SUB = 4  # samples per pixel along each axis

BODY = (12, 12, 138, 138, 24)  # left, top, right, bottom, corner radius
BOLT = [(93, 20), (49, 72), (73, 72), (60, 106), (105, 50), (81, 50), (106, 20)]
LAMPS = [  # centre x, centre y, radius, colour
    (39, 121, 8, (92, 214, 110)),
    (63, 121, 8, (92, 214, 110)),
    (87, 121, 8, (255, 179, 64)),
    (111, 121, 8, (70, 88, 110)),
]


def in_rounded_rect(x, y, rect):
    left, top, right, bottom, r = rect
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + r), right - r)
    cy = min(max(y, top + r), bottom - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_polygon(x, y, points):
    inside = False
    n = len(points)
    for i in range(n):
        x1, y1 = points[i]
        x2, y2 = points[(i + 1) % n]
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            inside = not inside
    return inside


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def sample(x, y):
    """Colour and coverage (0 or 1) of one sample point."""
    if not in_rounded_rect(x, y, BODY):
        return (0, 0, 0), 0.0
    inner = (BODY[0] + 4, BODY[1] + 4, BODY[2] - 4, BODY[3] - 4, BODY[4] - 4)
    if not in_rounded_rect(x, y, inner):
        return (196, 210, 226), 1.0  # light rim
    t = (y - BODY[1]) / (BODY[3] - BODY[1])
    colour = mix((38, 84, 134), (20, 44, 76), t)  # deep blue, darker below
    for cx, cy, r, lamp in LAMPS:
        d2 = (x - cx) ** 2 + (y - cy) ** 2
        if d2 <= r * r:
            glow = 1.0 - 0.35 * (d2 / (r * r))
            return tuple(c * glow for c in lamp), 1.0
        if d2 <= (r + 2) ** 2:
            return (12, 26, 46), 1.0  # lamp socket
    if in_polygon(x, y, BOLT):
        return mix((255, 236, 120), (255, 186, 40), (y - 20) / 86), 1.0
    return colour, 1.0


def render():
    rows = []
    step = 1.0 / SUB
    for py in range(SIZE):
        row = bytearray([0])  # filter type 0 for every scanline
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0]
            cover = 0.0
            for sy in range(SUB):
                for sx in range(SUB):
                    colour, a = sample(px + (sx + 0.5) * step, py + (sy + 0.5) * step)
                    if a:
                        cover += 1
                        for i in range(3):
                            acc[i] += colour[i]
            if cover:
                rgb = [round(acc[i] / cover) for i in range(3)]
                alpha = round(255 * cover / (SUB * SUB))
            else:
                rgb, alpha = [0, 0, 0], 0
            row += bytes(rgb + [alpha])
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, pixels):
    # 8 bits per channel, colour type 6 (RGBA), deflate, no filter, not interlaced
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(pixels, 9)))
        f.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    write_png(sys.argv[1] if len(sys.argv) > 1 else "about_picture.png", render())
