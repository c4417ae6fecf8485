#!/usr/bin/env python3
"""Draws the program's own pictures into assets/textures.

The window icon, the thirteen toolbar tools, the eight node icons of the
project tree, the splash screen and the emergency-stop block texture are
ours: simple shapes drawn here, with nothing but the standard library (PNG
through zlib, the splash as a 24-bit BMP because the program loads it as
one). Run it after changing a picture and commit what it writes:

    python3 scripts/make_pictures.py

The output is deterministic: running it twice writes the same bytes.
"""

import math
import os
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEXTURES = os.path.join(ROOT, "assets", "textures")

SUB = 4  # samples per pixel along each axis


class Canvas:
    """RGBA pixels (0..1 floats); shapes are coverage tests in pixel units."""

    def __init__(self, width, height, background=(0, 0, 0, 0)):
        self.width = width
        self.height = height
        self.pixels = [list(background) for _ in range(width * height)]

    def shape(self, inside, colour, box=None):
        """Blends `colour` (r, g, b[, a], 0..255) where `inside(x, y)` holds."""
        r, g, b = (c / 255.0 for c in colour[:3])
        a = (colour[3] / 255.0) if len(colour) > 3 else 1.0
        x0, y0, x1, y1 = box if box else (0, 0, self.width, self.height)
        x0, y0 = max(0, int(math.floor(x0))), max(0, int(math.floor(y0)))
        x1, y1 = min(self.width, int(math.ceil(x1))), min(self.height, int(math.ceil(y1)))
        for y in range(y0, y1):
            for x in range(x0, x1):
                hits = 0
                for sy in range(SUB):
                    for sx in range(SUB):
                        if inside(x + (sx + 0.5) / SUB, y + (sy + 0.5) / SUB):
                            hits += 1
                if hits == 0:
                    continue
                alpha = a * hits / (SUB * SUB)
                p = self.pixels[y * self.width + x]
                out_a = alpha + p[3] * (1 - alpha)
                if out_a <= 0:
                    continue
                for i, c in enumerate((r, g, b)):
                    p[i] = (c * alpha + p[i] * p[3] * (1 - alpha)) / out_a
                p[3] = out_a

    def rect(self, x0, y0, x1, y1, colour):
        self.shape(lambda x, y: x0 <= x < x1 and y0 <= y < y1, colour, (x0, y0, x1, y1))

    def circle(self, cx, cy, radius, colour, inner=0.0):
        self.shape(lambda x, y: inner * inner <= (x - cx) ** 2 + (y - cy) ** 2 < radius * radius, colour,
                   (cx - radius, cy - radius, cx + radius, cy + radius))

    def polygon(self, points, colour):
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]

        def inside(x, y):
            # Even-odd rule.
            result = False
            j = len(points) - 1
            for i in range(len(points)):
                xi, yi = points[i]
                xj, yj = points[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    result = not result
                j = i
            return result

        self.shape(inside, colour, (min(xs), min(ys), max(xs), max(ys)))

    def line(self, x0, y0, x1, y1, width, colour):
        dx, dy = x1 - x0, y1 - y0
        length = math.hypot(dx, dy) or 1.0
        nx, ny = -dy / length * width / 2, dx / length * width / 2
        self.polygon([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)], colour)

    def polyline(self, points, width, colour):
        for (a, b) in zip(points, points[1:]):
            self.line(a[0], a[1], b[0], b[1], width, colour)
            self.circle(b[0], b[1], width / 2, colour)

    def bytes_rgba(self):
        out = bytearray()
        for p in self.pixels:
            out += bytes(max(0, min(255, int(round(c * 255)))) for c in p)
        return out


def write_png(path, canvas):
    raw = bytearray()
    data = canvas.bytes_rgba()
    stride = canvas.width * 4
    for y in range(canvas.height):
        raw.append(0)
        raw += data[y * stride:(y + 1) * stride]

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png)


def write_bmp(path, canvas):
    """24-bit bottom-up BMP, alpha flattened on black."""
    row = (canvas.width * 3 + 3) & ~3
    body = bytearray()
    data = canvas.bytes_rgba()
    for y in range(canvas.height - 1, -1, -1):
        line = bytearray()
        for x in range(canvas.width):
            r, g, b, a = data[(y * canvas.width + x) * 4:(y * canvas.width + x) * 4 + 4]
            line += bytes((b * a // 255, g * a // 255, r * a // 255))
        line += b"\0" * (row - len(line))
        body += line
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(body), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(header + info + body)


# Colours of the pictures.
ORANGE = (255, 128, 0)
DARK = (40, 44, 52)
GREY = (120, 126, 136)
LIGHT = (236, 238, 242)
BLUE = (40, 110, 200)
GREEN = (40, 160, 80)
RED = (210, 40, 40)
YELLOW = (240, 200, 40)
PAPER = (250, 250, 250)


def heat(t):
    """Blue to red over 0..1, the heat maps' direction."""
    t = max(0.0, min(1.0, t))
    if t < 0.5:
        u = t / 0.5
        return (int(40 + 0 * u), int(80 + 150 * u), int(220 - 140 * u))
    u = (t - 0.5) / 0.5
    return (int(40 + 210 * u), int(230 - 170 * u), int(80 - 40 * u))


def spectrum(c, x0, y0, x1, y1, colour, width):
    """A spectrum trace with a peak, in the box."""
    points = []
    steps = 24
    for i in range(steps + 1):
        t = i / steps
        level = 0.15 + 0.08 * math.sin(t * 19) + 0.75 * math.exp(-((t - 0.62) ** 2) / 0.004) + \
            0.35 * math.exp(-((t - 0.25) ** 2) / 0.003)
        points.append((x0 + t * (x1 - x0), y1 - level * (y1 - y0)))
    c.polyline(points, width, colour)


def heat_grid(c, x0, y0, x1, y1, cells):
    w = (x1 - x0) / cells
    h = (y1 - y0) / cells
    for j in range(cells):
        for i in range(cells):
            d = math.hypot(i - cells * 0.62, j - cells * 0.4) / cells
            c.rect(x0 + i * w, y0 + j * h, x0 + (i + 1) * w - 0.3, y0 + (j + 1) * h - 0.3, heat(1 - 1.6 * d))


def document(c, x0, y0, x1, y1):
    fold = (x1 - x0) * 0.3
    c.polygon([(x0, y0), (x1 - fold, y0), (x1, y0 + fold), (x1, y1), (x0, y1)], GREY)
    c.polygon([(x0 + 1, y0 + 1), (x1 - fold - 0.5, y0 + 1), (x1 - 1, y0 + fold + 0.5), (x1 - 1, y1 - 1),
               (x0 + 1, y1 - 1)], PAPER)
    c.polygon([(x1 - fold, y0), (x1, y0 + fold), (x1 - fold, y0 + fold)], GREY)


def tool(name, draw, size=32):
    c = Canvas(size, size)
    draw(c, size / 32.0)
    write_png(os.path.join(TEXTURES, name), c)


def draw_new(c, s):
    document(c, 7 * s, 3 * s, 24 * s, 29 * s)
    c.rect(19 * s, 18 * s, 21.5 * s, 30 * s, GREEN)
    c.rect(14.25 * s, 22.75 * s, 26.25 * s, 25.25 * s, GREEN)


def draw_open(c, s):
    c.polygon([(3 * s, 7 * s), (12 * s, 7 * s), (14 * s, 10 * s), (27 * s, 10 * s), (27 * s, 26 * s),
               (3 * s, 26 * s)], (200, 150, 60))
    c.polygon([(6 * s, 14 * s), (30 * s, 14 * s), (26 * s, 26 * s), (3 * s, 26 * s)], YELLOW)


def draw_save(c, s):
    c.rect(4 * s, 4 * s, 28 * s, 28 * s, BLUE)
    c.rect(9 * s, 4 * s, 23 * s, 13 * s, LIGHT)
    c.rect(18 * s, 6 * s, 21 * s, 11 * s, BLUE)
    c.rect(8 * s, 18 * s, 24 * s, 28 * s, PAPER)


def draw_play(c, s):
    c.polygon([(8 * s, 5 * s), (27 * s, 16 * s), (8 * s, 27 * s)], GREEN)


def draw_cont(c, s):
    """A ring with a gap in its upper right quarter and an arrow head there."""
    cx = cy = 16 * s

    def ring(x, y):
        d = (x - cx) ** 2 + (y - cy) ** 2
        return (9.5 * s) ** 2 <= d < (13 * s) ** 2 and not (x > cx and y < cy)

    c.shape(ring, GREEN)
    c.polygon([(cx - 1 * s, 1 * s), (cx + 7 * s, 4.75 * s), (cx - 1 * s, 8.5 * s)], GREEN)


def draw_stop(c, s):
    c.rect(7 * s, 7 * s, 25 * s, 25 * s, RED)


def draw_node(c, s):
    c.circle(16 * s, 16 * s, 11 * s, GREY)
    c.circle(16 * s, 16 * s, 6 * s, LIGHT)
    for k in range(8):
        a = k * math.pi / 4
        c.line(16 * s + math.cos(a) * 9 * s, 16 * s + math.sin(a) * 9 * s, 16 * s + math.cos(a) * 14.5 * s,
               16 * s + math.sin(a) * 14.5 * s, 4 * s, GREY)
    c.circle(16 * s, 16 * s, 3.5 * s, GREY)


def draw_module(c, s):
    c.rect(4 * s, 6 * s, 28 * s, 26 * s, (30, 120, 60))
    for y in (10, 15, 20):
        c.rect(8 * s, y * s, 24 * s, (y + 2) * s, (200, 170, 60))
    c.rect(6 * s, 8 * s, 10 * s, 12 * s, DARK)
    c.rect(20 * s, 17 * s, 26 * s, 23 * s, DARK)


def draw_spectral(c, s):
    c.rect(3 * s, 27 * s, 29 * s, 28.5 * s, DARK)
    c.rect(3 * s, 4 * s, 4.5 * s, 28.5 * s, DARK)
    spectrum(c, 5 * s, 5 * s, 29 * s, 26 * s, BLUE, 2 * s)


def draw_spatial(c, s):
    heat_grid(c, 3 * s, 3 * s, 29 * s, 29 * s, 6)


def draw_combined(c, s):
    heat_grid(c, 3 * s, 3 * s, 23 * s, 23 * s, 5)
    c.rect(10 * s, 14 * s, 30 * s, 30 * s, PAPER)
    c.rect(10 * s, 14 * s, 30 * s, 15 * s, GREY)
    c.rect(10 * s, 14 * s, 11 * s, 30 * s, GREY)
    spectrum(c, 12 * s, 16 * s, 29 * s, 29 * s, BLUE, 1.6 * s)


def draw_report(c, s):
    document(c, 6 * s, 3 * s, 26 * s, 29 * s)
    for y in (10, 14, 18):
        c.rect(10 * s, y * s, 22 * s, (y + 1.5) * s, GREY)
    heat_grid(c, 10 * s, 21 * s, 18 * s, 27 * s, 3)


def draw_comparison(c, s):
    spectrum(c, 3 * s, 5 * s, 29 * s, 26 * s, BLUE, 1.8 * s)
    pts = []
    for i in range(25):
        t = i / 24
        pts.append((3 * s + t * 26 * s, 26 * s - (0.2 + 0.5 * math.exp(-((t - 0.4) ** 2) / 0.01)) * 21 * s))
    c.polyline(pts, 1.8 * s, ORANGE)
    c.rect(3 * s, 28 * s, 29 * s, 29.5 * s, DARK)


def draw_icon(c, s):
    """The window icon: an orange disc with a probe over a heat spot."""
    c.circle(32 * s, 32 * s, 30 * s, ORANGE)
    c.circle(32 * s, 32 * s, 25 * s, DARK)
    for r, t in ((20, 0.1), (15, 0.4), (10, 0.7), (5, 1.0)):
        c.circle(29 * s, 36 * s, r * s, heat(t))
    c.polygon([(40 * s, 6 * s), (48 * s, 10 * s), (33 * s, 34 * s), (30 * s, 33 * s)], LIGHT)


def draw_block(c, s):
    """The emergency-stop block: yellow and black hazard stripes, tiling."""
    size = c.width
    c.rect(0, 0, size, size, YELLOW)
    stripe = size / 2
    for k in range(-2, 3):
        o = k * size
        c.polygon([(o, size), (o + stripe, size), (o + stripe + size, 0), (o + size, 0)], DARK)


# A 5×7 pixel font for the splash's words.
GLYPHS = {
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "2": ["01110", "10001", "00001", "00110", "01000", "10000", "11111"],
    " ": ["00000"] * 7,
}


def text(c, x, y, words, pixel, colour):
    for ch in words:
        for j, row in enumerate(GLYPHS[ch]):
            for i, bit in enumerate(row):
                if bit == "1":
                    c.rect(x + i * pixel, y + j * pixel, x + (i + 1) * pixel - 0.5, y + (j + 1) * pixel - 0.5, colour)
        x += 6 * pixel


def draw_splash():
    w, h = 480, 270
    c = Canvas(w, h, (DARK[0] / 255, DARK[1] / 255, DARK[2] / 255, 1.0))
    # A heat map fading in from the right, under the name.
    cells = 20
    cw = 160 / cells
    for j in range(cells):
        for i in range(cells):
            d = math.hypot(i - 12, j - 9) / cells
            colour = heat(1 - 1.7 * d) + (int(200 * min(1.0, i / 6)),)
            c.rect(295 + i * cw, 55 + j * cw, 295 + (i + 1) * cw - 1, 55 + (j + 1) * cw - 1, colour)
    text(c, 28, 110, "SONDRAKE 2", 4, ORANGE)
    c.rect(28, 150, 262, 153, ORANGE)
    spectrum(c, 28, 165, 262, 225, LIGHT, 2.0)
    write_bmp(os.path.join(TEXTURES, "splashscreen.bmp"), c)


def main():
    tools = {
        "toolnew.png": draw_new,
        "toolopen.png": draw_open,
        "toolsave.png": draw_save,
        "toolplay.png": draw_play,
        "toolcont.png": draw_cont,
        "toolstop.png": draw_stop,
        "toolnode.png": draw_node,
        "toolmodule.png": draw_module,
        "toolspectral.png": draw_spectral,
        "toolspatial.png": draw_spatial,
        "toolcombined.png": draw_combined,
        "toolreport.png": draw_report,
        "toolcomparison.png": draw_comparison,
    }
    for name, draw in tools.items():
        tool(name, draw)

    nodes = {
        "project.png": draw_module,
        "spectral.png": draw_spectral,
        "spatial.png": draw_spatial,
        "combined.png": draw_combined,
        "immunity.png": lambda c, s: (c.circle(16 * s, 16 * s, 12 * s, GREY, inner=9 * s),
                                      c.polygon([(17 * s, 5 * s), (10 * s, 18 * s), (16 * s, 18 * s),
                                                 (14 * s, 28 * s), (22 * s, 13 * s), (16 * s, 13 * s)], YELLOW)),
        "reportgen.png": draw_report,
        "comparison.png": draw_comparison,
        "custom.png": draw_node,
    }
    for name, draw in nodes.items():
        tool(os.path.join("node", name), draw, size=16)

    icon = Canvas(64, 64)
    draw_icon(icon, 1.0)
    write_png(os.path.join(TEXTURES, "sondrake.png"), icon)

    block = Canvas(32, 32)
    draw_block(block, 1.0)
    write_png(os.path.join(TEXTURES, "ems", "block.png"), block)

    draw_splash()
    return 0


if __name__ == "__main__":
    sys.exit(main())
