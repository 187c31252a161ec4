#!/usr/bin/env python3
"""Draws photoadjust's emblem and writes every picture the program and the desktop use.

Outputs (all under resources/, committed; the build never runs this script):
  photoadjust.ico       16x16 4-bit (16 colours), 32x32 24-bit, 16x16 24-bit
  about.jpg             107x300 baseline JFIF, three components at full resolution
  about-picture.rec     the picture record: class-name length, "TJPEGImage", LE32 count, JPEG
  icons/hicolor/NxN/apps/photoadjust.png   desktop icons

With --check it writes nothing and checks the committed files instead (a CTest runs that).
Needs Python 3's standard library and cjpeg (libjpeg-turbo-progs). Every output is a pure
function of this file and the cjpeg version, so running it twice gives the same bytes.
"""

import os
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "resources")

# The emblem: an ID photo (white frame, pale backdrop, dark head-and-shoulders silhouette)
# on a rounded blue tile. Shapes live in the unit square so one description serves every size.
BLUE_TOP = (43, 108, 196)
BLUE_BOTTOM = (20, 70, 140)
FRAME = (255, 255, 255)
BACKDROP = (214, 232, 250)
PERSON = (22, 52, 102)

FRAME_BOX = (0.20, 0.11, 0.80, 0.89)      # 110:140 like the photo the program makes
INSET = 0.055
HEAD = (0.50, 0.41, 0.14)                # centre x, centre y, radius
SHOULDERS = (0.50, 0.92, 0.27, 0.29)      # centre x, centre y, radius x, radius y
TILE_RADIUS = 0.18


def inside_rounded(x, y, r):
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def shape_at(x, y, radius):
    """Which part of the emblem covers the point: None (outside the tile) or a part name."""
    if not inside_rounded(x, y, radius):
        return None
    fx0, fy0, fx1, fy1 = FRAME_BOX
    if not (fx0 <= x < fx1 and fy0 <= y < fy1):
        return "tile"
    if not (fx0 + INSET <= x < fx1 - INSET and fy0 + INSET <= y < fy1 - INSET):
        return "frame"
    hx, hy, hr = HEAD
    sx, sy, srx, sry = SHOULDERS
    if (x - hx) ** 2 + (y - hy) ** 2 <= hr * hr:
        return "person"
    if ((x - sx) / srx) ** 2 + ((y - sy) / sry) ** 2 <= 1:
        return "person"
    return "backdrop"


def part_colour(part, y):
    if part == "tile":
        return tuple(round(a + (b - a) * y) for a, b in zip(BLUE_TOP, BLUE_BOTTOM))
    return {"frame": FRAME, "backdrop": BACKDROP, "person": PERSON}[part]


def render_rgba(size, samples=4, radius=TILE_RADIUS):
    """Supersampled emblem: rows of (r, g, b, a) tuples, top row first."""
    rows = []
    n = samples * samples
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0]
            covered = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    part = shape_at(x, y, radius)
                    if part is None:
                        continue
                    covered += 1
                    for i, c in enumerate(part_colour(part, y)):
                        acc[i] += c
            if covered:
                row.append(tuple(round(c / covered) for c in acc) + (round(255 * covered / n),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


# The classic 16-colour palette; the small icon picks its entries by part, not by nearest colour,
# so that the silhouette stays distinct from the tile.
VGA16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
PART_INDEX = {"tile": 4, "frame": 15, "backdrop": 7, "person": 0}


def render_indexed16():
    """16x16 emblem in palette indices; None where transparent. Point-sampled at pixel centres."""
    rows = []
    for py in range(16):
        row = []
        for px in range(16):
            part = shape_at((px + 0.5) / 16, (py + 0.5) / 16, 0)
            row.append(None if part is None else PART_INDEX[part])
        rows.append(row)
    return rows


def pad4(b):
    return b + b"\0" * (-len(b) % 4)


def and_mask(opaque_rows):
    """1-bit mask, bottom-up, 1 = transparent."""
    out = b""
    for row in reversed(opaque_rows):
        bits = bytearray((len(row) + 7) // 8)
        for x, opaque in enumerate(row):
            if not opaque:
                bits[x // 8] |= 0x80 >> (x % 8)
        out += pad4(bytes(bits))
    return out


def dib_header(size, bpp, image_bytes, colours):
    return struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bpp, 0, image_bytes, 0, 0, colours, 0)


def ico_image_4bit(rows):
    size = len(rows)
    pixels = b""
    for row in reversed(rows):
        nibbles = [0 if i is None else i for i in row]
        pixels += pad4(bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, size, 2)))
    mask = and_mask([[i is not None for i in row] for row in rows])
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in VGA16)
    return dib_header(size, 4, len(pixels) + len(mask), 16) + palette + pixels + mask


def ico_image_24bit(rows):
    size = len(rows)
    pixels = b""
    for row in reversed(rows):
        line = b""
        for r, g, b, a in row:
            # Without an alpha channel, edge pixels keep their colour and the mask decides.
            line += bytes((b, g, r)) if a >= 128 else b"\0\0\0"
        pixels += pad4(line)
    mask = and_mask([[p[3] >= 128 for p in row] for row in rows])
    return dib_header(size, 24, len(pixels) + len(mask), 0) + pixels + mask


def write_ico(path):
    # Square tiles without transparency: Qt's ICO reader drops the AND mask of 24-bit images,
    # and rounded corners would show black in the window icon.
    images = [
        (16, 16, ico_image_4bit(render_indexed16()), 4),
        (32, 0, ico_image_24bit(render_rgba(32, radius=0)), 24),
        (16, 0, ico_image_24bit(render_rgba(16, radius=0)), 24),
    ]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, colours, blob, bpp in images:
        data += struct.pack("<BBBBHHII", size, size, colours, 0, 1, bpp, len(blob), offset)
        offset += len(blob)
    data += b"".join(blob for _, _, blob, _ in images)
    write(path, data)


def write_png(path, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    size = len(rows)
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)
    data = (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))
    write(path, data)


ABOUT_W, ABOUT_H = 107, 300
ABOUT_EMBLEM = 72
ABOUT_EMBLEM_TOP = 18


def about_pixels():
    """The About banner: a vertical blue gradient with soft diagonal light, the emblem near its top
    and thin rules beneath it. Rows of (r, g, b), top first."""
    emblem = render_rgba(ABOUT_EMBLEM, samples=6)
    left = (ABOUT_W - ABOUT_EMBLEM) // 2
    top_colour, bottom_colour = (36, 96, 184), (10, 40, 96)
    rows = []
    for y in range(ABOUT_H):
        t = y / (ABOUT_H - 1)
        row = []
        for x in range(ABOUT_W):
            base = [a + (b - a) * t for a, b in zip(top_colour, bottom_colour)]
            # Broad, faint diagonal bands give the banner some depth without drawing attention.
            band = ((x + y * 0.6) // 24) % 2
            base = [c + (5 if band else 0) for c in base]
            # A lighter edge on the right reads as the fold of a banner.
            if x >= ABOUT_W - 3:
                base = [c + 28 - 8 * (ABOUT_W - 1 - x) for c in base]
            ey, ex = y - ABOUT_EMBLEM_TOP, x - left
            if 0 <= ey < ABOUT_EMBLEM and 0 <= ex < ABOUT_EMBLEM:
                r, g, b, a = emblem[ey][ex]
                base = [c * (255 - a) / 255 + e * a / 255 for c, e in zip(base, (r, g, b))]
            for rule_y in (ABOUT_EMBLEM_TOP + ABOUT_EMBLEM + 14, ABOUT_EMBLEM_TOP + ABOUT_EMBLEM + 18):
                if y == rule_y and 14 <= x < ABOUT_W - 14:
                    base = [c * 0.45 + 255 * 0.55 for c in base]
            row.append(tuple(max(0, min(255, round(c))) for c in base))
        rows.append(row)
    return rows


def write_about(jpg_path, rec_path):
    rows = about_pixels()
    ppm = b"P6\n%d %d\n255\n" % (ABOUT_W, ABOUT_H) + b"".join(bytes(p) for row in rows for p in row)
    with tempfile.NamedTemporaryFile(suffix=".ppm") as tmp:
        tmp.write(ppm)
        tmp.flush()
        jpeg = subprocess.run(
            ["cjpeg", "-quality", "90", "-baseline", "-sample", "1x1", tmp.name],
            check=True, capture_output=True).stdout
    # cjpeg writes JFIF 1.01; the About picture is a JFIF 1.02 file. The two differ only in
    # the version field of the APP0 segment.
    if jpeg[2:4] != b"\xff\xe0" or jpeg[6:11] != b"JFIF\0":
        sys.exit("make-resources: cjpeg did not write a JFIF header")
    jpeg = jpeg[:11] + b"\x01\x02" + jpeg[13:]
    write(jpg_path, jpeg)
    name = b"TJPEGImage"
    write(rec_path, bytes((len(name),)) + name + struct.pack("<I", len(jpeg)) + jpeg)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print("wrote", os.path.relpath(path, ROOT), len(data), "bytes")


def jpeg_frame(jpeg):
    """(marker, height, width, [(id, h, v)]) of the first frame header."""
    i = 2
    while i + 4 <= len(jpeg) and jpeg[i] == 0xFF:
        marker, length = jpeg[i + 1], struct.unpack(">H", jpeg[i + 2:i + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            _, height, width, n = struct.unpack(">BHHB", jpeg[i + 4:i + 10])
            comps = [(jpeg[i + 10 + 3 * k], jpeg[i + 11 + 3 * k] >> 4, jpeg[i + 11 + 3 * k] & 15)
                     for k in range(n)]
            return marker, height, width, comps
        i += 2 + length
    return None


def check():
    """Checks the committed files against what the program and the desktop expect of them."""
    problems = []
    ico = open(os.path.join(OUT, "photoadjust.ico"), "rb").read()
    reserved, kind, count = struct.unpack("<HHH", ico[:6])
    entries = [struct.unpack("<BBBBHHII", ico[6 + 16 * i:22 + 16 * i]) for i in range(count)]
    got = []
    for w, h, colours, _, _, bpp, size, offset in entries:
        hdr = struct.unpack("<IiiHHIIiiII", ico[offset:offset + 40])
        got.append((w, h, colours, bpp, hdr[1], hdr[2], hdr[4]))
        if offset + size > len(ico):
            problems.append(f"icon image {w}x{h} runs past the end of the file")
    want = [(16, 16, 16, 4, 16, 32, 4), (32, 32, 0, 24, 32, 64, 24), (16, 16, 0, 24, 16, 32, 24)]
    if (reserved, kind) != (0, 1) or got != want:
        problems.append(f"photoadjust.ico: images {got}, expected {want}")

    jpeg = open(os.path.join(OUT, "about.jpg"), "rb").read()
    if jpeg[:4] != b"\xff\xd8\xff\xe0" or jpeg[6:13] != b"JFIF\0\x01\x02":
        problems.append("about.jpg: not a JFIF 1.02 file")
    frame = jpeg_frame(jpeg)
    if frame != (0xC0, ABOUT_H, ABOUT_W, [(1, 1, 1), (2, 1, 1), (3, 1, 1)]):
        problems.append(f"about.jpg: frame {frame}, expected baseline {ABOUT_W}x{ABOUT_H}, 3 components 1x1")
    rec = open(os.path.join(OUT, "about-picture.rec"), "rb").read()
    if rec != b"\x0aTJPEGImage" + struct.pack("<I", len(jpeg)) + jpeg:
        problems.append("about-picture.rec: not the picture record of about.jpg")

    for size in (16, 32, 48, 128):
        png = open(os.path.join(OUT, "icons", "hicolor", f"{size}x{size}", "apps", "photoadjust.png"), "rb").read()
        if png[:8] != b"\x89PNG\r\n\x1a\n" or struct.unpack(">II", png[16:24]) != (size, size):
            problems.append(f"icons/hicolor/{size}x{size}/apps/photoadjust.png: not a {size}x{size} PNG")

    for p in problems:
        print("make-resources --check:", p)
    return 1 if problems else 0


def main():
    if sys.argv[1:] == ["--check"]:
        sys.exit(check())
    write_ico(os.path.join(OUT, "photoadjust.ico"))
    write_about(os.path.join(OUT, "about.jpg"), os.path.join(OUT, "about-picture.rec"))
    for size in (16, 32, 48, 128):
        write_png(os.path.join(OUT, "icons", "hicolor", f"{size}x{size}", "apps", "photoadjust.png"),
                  render_rgba(size))


if __name__ == "__main__":
    main()
