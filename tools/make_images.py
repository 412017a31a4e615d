#!/usr/bin/env python3
"""Draws the program's icons, cursor and toolbar strip and writes them as
ICO, CUR and BMP files into the directory named on the command line.

Everything is drawn in the 16-colour system palette from small pixel-art
grids, so the output is the same byte for byte on every run."""

import math
import os
import struct
import sys

# The standard 16-colour palette, in its usual order.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
MONO_PALETTE = [(0, 0, 0), (255, 255, 255)]

# Letters of the grids: lower case the dark colours, upper case the bright ones.
INK = {
    'k': 0, 'r': 1, 'g': 2, 'y': 3, 'b': 4, 'm': 5, 'c': 6, 's': 7,
    'd': 8, 'R': 9, 'G': 10, 'Y': 11, 'B': 12, 'M': 13, 'C': 14, 'W': 15,
}
CLEAR = None          # transparent pixel ('.' in a grid)
BUTTON_FACE = 7       # toolbar background, light grey RGB(192, 192, 192)


class Canvas:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.pixels = [[CLEAR] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def paste(self, grid, x0=0, y0=0):
        """Copies a grid of letters; '.' leaves the canvas as it is."""
        width = len(grid[0])
        for row in grid:
            if len(row) != width:
                raise ValueError('ragged grid row: %r' % row)
        for dy, row in enumerate(grid):
            for dx, ch in enumerate(row):
                if ch != '.':
                    self.put(x0 + dx, y0 + dy, INK[ch])

    def line(self, x0, y0, x1, y1, colour, thick=1):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            x = round(x0 + (x1 - x0) * i / steps)
            y = round(y0 + (y1 - y0) * i / steps)
            for t in range(thick):
                self.put(x + t, y, colour)

    def ring(self, cx, cy, inner, outer, colour):
        for y in range(self.height):
            for x in range(self.width):
                d = math.hypot(x - cx, y - cy)
                if inner <= d <= outer:
                    self.put(x, y, colour)

    def strike(self, colour=INK['R']):
        """A red bar from the lower left to the upper right corner."""
        self.line(1, self.height - 2, self.width - 3, 1, colour, thick=2)

    def filled(self, colour):
        out = Canvas(self.width, self.height)
        out.pixels = [[colour if p is CLEAR else p for p in row] for row in self.pixels]
        return out


def from_grid(grid):
    canvas = Canvas(len(grid[0]), len(grid))
    canvas.paste(grid)
    return canvas


# ---------------------------------------------------------------- toolbar

FLOPPY = [
    "................",
    ".kkkkkkkkkkkkkk.",
    ".kbkWWWWWWWWkbk.",
    ".kbkWWWWWWWWkkk.",
    ".kbkWddddddWkbk.",
    ".kbkWWWWWWWWkbk.",
    ".kbkWddddddWkbk.",
    ".kbkWWWWWWWWkbk.",
    ".kbbkkkkkkkkbbk.",
    ".kbbbbbbbbbbbbk.",
    ".kbbkkkkkkkkbbk.",
    ".kbbkWWWkbbkbbk.",
    ".kbbkWWWkbbkbbk.",
    ".kbbkWWWkbbkbbk.",
    ".kkkkkkkkkkkkkk.",
]

PAGE = [
    ".kkkkkkk...",
    ".kWWWWWkk..",
    ".kWWWWWkWk.",
    ".kWWWWWkkkk",
    ".kWWWWWWWWk",
    ".kWWWWWWWWk",
    ".kWWWWWWWWk",
    ".kWWWWWWWWk",
    ".kWWWWWWWWk",
    ".kWWWWWWWWk",
    ".kWWWWWWWWk",
    ".kWWWWWWWWk",
    ".kWWWWWWWWk",
    ".kkkkkkkkkk",
]

SPARK = [
    "y..Y..y",
    ".y.Y.y.",
    "..YWY..",
    "YYWWWYY",
    "..YWY..",
    ".y.Y.y.",
    "y..Y..y",
]

LETTER_A = [
    "................",
    "................",
    ".......kk.......",
    "......kkkk......",
    "......kkkk......",
    ".....kk..kk.....",
    ".....kk..kk.....",
    "....kk....kk....",
    "....kkkkkkkk....",
    "...kkkkkkkkkk...",
    "...kk......kk...",
    "..kk........kk..",
    ".kkkk......kkkk.",
    "................",
    "................",
]

PLUG = [
    "................",
    ".....kk...kk....",
    ".....Wk...Wk....",
    ".....dk...dk....",
    "...kkkkkkkkkkk..",
    "...kWWWWWWWWdk..",
    "...kWWWWWWWWdk..",
    "...kWdWdWdWddk..",
    "...kWWWWWWWWdk..",
    "....kWWWWWWdk...",
    ".....kkWWWdk....",
    ".......kkkk.....",
    "........kk......",
    "......kkk.......",
    "..kkkkk.........",
]

ARROWS = [
    "...gggg...",
    ".gggggggg.",
    "ggg....gg.",
    "gg....gggg",
    ".......gg.",
    ".gg.......",
    "gggg....gg",
    ".gg....ggg",
    ".gggggggg.",
    "...gggg...",
]


def toolbar_images():
    floppy = from_grid(FLOPPY)

    new_page = Canvas(16, 15)
    new_page.paste(PAGE, 1, 1)
    new_page.paste(SPARK, 9, 0)

    letter = from_grid(LETTER_A)
    letter_off = from_grid(LETTER_A)
    letter_off.strike()

    plug = from_grid(PLUG)
    plug_off = from_grid(PLUG)
    plug_off.strike()

    refresh = Canvas(16, 15)
    refresh.paste(PAGE, 0, 0)
    refresh.paste(ARROWS, 6, 5)

    return [floppy, new_page, letter, letter_off, plug, plug_off, refresh]


def toolbar_strip():
    images = toolbar_images()
    strip = Canvas(16 * len(images), 15)
    for i, image in enumerate(images):
        for y in range(15):
            for x in range(16):
                strip.pixels[y][16 * i + x] = image.pixels[y][x]
    return strip.filled(BUTTON_FACE)


# ---------------------------------------------------------------- icons

COMPUTER = [
    "kkkkkkkkkkk",
    "kWWWWWWWWsk",
    "kWkkkkkkksk",
    "kWkCCBBBksk",
    "kWkCBBBBksk",
    "kWkBBBBBksk",
    "kWkkkkkkksk",
    "ksssssssssk",
    "kkkkkkkkkkk",
    "...kkdkk...",
    ".kkkkkkkkk.",
    "kWWWWWWWWsk",
    "kkkkkkkkkkk",
]

# The small icon is drawn whole: at 16 pixels shapes do not scale down.
APP_ICON_16 = [
    ".....kkkkk......",
    "....kWWWWWk.....",
    "...kWkkkkkWk....",
    "...kWkCBBkWk....",
    "...kWkBBBkWk....",
    "...kWkkkkkWk....",
    "...kWWWkWWWk....",
    "...gkWkkkWkk....",
    "..g..kkkkkkyk...",
    ".g.........kyyk.",
    "g...........kkk.",
    "kkkkkk....kkkkkk",
    "kCBBdk....kCBBdk",
    "kBBBdkggggkBBBdk",
    "kkkkkk....kkkkkk",
    ".kkkk......kkkk.",
]

# Through the lens things look larger, and the empty background turns to glass.
MAGNIFICATION = 1.6
GLASS = INK['C']


def magnifier(canvas, cx, cy, radius, handle_to):
    before = [row[:] for row in canvas.pixels]
    for y in range(canvas.height):
        for x in range(canvas.width):
            if math.hypot(x - cx, y - cy) < radius - 1.2:
                sx = round(cx + (x - cx) / MAGNIFICATION)
                sy = round(cy + (y - cy) / MAGNIFICATION)
                p = before[sy][sx]
                canvas.pixels[y][x] = GLASS if p is CLEAR else p
    canvas.ring(cx, cy, radius - 1.2, radius - 0.2, INK['k'])
    canvas.ring(cx, cy, radius - 0.2, radius + 0.8, INK['y'])
    canvas.ring(cx, cy, radius + 0.8, radius + 1.5, INK['k'])
    # The handle leaves the rim at 45 degrees.
    edge = radius / math.sqrt(2)
    x0, y0 = round(cx + edge), round(cy + edge)
    x1, y1 = handle_to
    for t in range(-2, 3):
        canvas.line(x0 + t, y0, x1 + t, y1, INK['k'])
    for t in range(-1, 2):
        canvas.line(x0 + t, y0 + 1, x1 + t - 1, y1, INK['y'])


def app_icon_32():
    icon = Canvas(32, 32)
    top, left, right = (10, 2), (0, 18), (21, 18)
    cable = INK['g']
    icon.line(5, 18, 10, 9, cable, thick=2)
    icon.line(25, 18, 20, 9, cable, thick=2)
    icon.line(11, 26, 20, 26, cable)
    icon.line(11, 27, 20, 27, cable)
    for x, y in (left, right, top):
        icon.paste(COMPUTER, x, y)
    magnifier(icon, 16.5, 7.5, 5.0, (24, 15))
    return icon


def app_icon_16():
    return from_grid(APP_ICON_16)


def to_mono(canvas):
    """Dark colours become black and bright ones white; transparency is kept."""
    out = Canvas(canvas.width, canvas.height)
    for y in range(canvas.height):
        for x in range(canvas.width):
            p = canvas.pixels[y][x]
            if p is not CLEAR:
                out.pixels[y][x] = 1 if p == INK['s'] or p > INK['d'] else 0
    return out


def sort_triangle(up):
    icon = Canvas(16, 16)
    for row in range(5):
        y = 5 + row if up else 10 - row
        icon.line(7 - row, y, 7 + row, y, INK['d'])
    return icon


# ---------------------------------------------------------------- cursor

HAND = [
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "...........kkk..................",
    "..........kWWWk.................",
    "..........kWWWk.................",
    "..........kWWWk.................",
    "..........kWWWk.................",
    "..........kWWWkkk...............",
    "..........kWWWkWWkkk............",
    "..........kWWWkWWkWWkk..........",
    "..........kWWWkWWkWWkWk.........",
    "......kkk.kWWWWWWWWWkWWk........",
    "......kWWkkWWWWWWWWWWWWk........",
    "......kWWWkWWWWWWWWWWWWk........",
    ".......kWWWWWWWWWWWWWWWk........",
    "........kWWWWWWWWWWWWWWk........",
    "........kWWWWWWWWWWWWWWk........",
    ".........kWWWWWWWWWWWWk.........",
    ".........kWWWWWWWWWWWWk.........",
    "..........kWWWWWWWWWWk..........",
    "..........kWWWWWWWWWWk..........",
    "..........kkkkkkkkkkkk..........",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
]
HAND_HOTSPOT = (12, 7)


def hand_cursor():
    return to_mono(from_grid(HAND))


# ---------------------------------------------------------------- file formats

def row_bytes(bits, width):
    return ((width * bits + 31) // 32) * 4


def pack_rows(canvas, bits, index_of):
    """Pixel rows bottom-up, each padded to 32 bits."""
    out = bytearray()
    stride = row_bytes(bits, canvas.width)
    per_byte = 8 // bits
    for y in range(canvas.height - 1, -1, -1):
        row = bytearray(stride)
        for x in range(canvas.width):
            value = index_of(canvas.pixels[y][x])
            shift = 8 - bits * (x % per_byte + 1)
            row[x // per_byte] |= value << shift
        out += row
    return bytes(out)


def dib(canvas, bits, palette, with_mask):
    """BITMAPINFOHEADER, palette and pixels; with_mask doubles the height and adds the AND mask."""
    height = canvas.height * 2 if with_mask else canvas.height
    xor = pack_rows(canvas, bits, lambda p: 0 if p is CLEAR else p)
    mask = pack_rows(canvas, 1, lambda p: 1 if p is CLEAR else 0) if with_mask else b''
    header = struct.pack('<IiiHHIIiiII', 40, canvas.width, height, 1, bits, 0,
                         len(xor) + len(mask), 0, 0, len(palette), 0)
    colours = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in palette)
    return header + colours + xor + mask


def icon_file(images, cursor_hotspot=None):
    """ICO (or CUR with a hotspot) from (canvas, bits, palette) entries."""
    kind = 1 if cursor_hotspot is None else 2
    blobs = [dib(c, bits, pal, True) for c, bits, pal in images]
    out = struct.pack('<HHH', 0, kind, len(images))
    offset = 6 + 16 * len(images)
    for (canvas, bits, palette), blob in zip(images, blobs):
        colours = len(palette) if bits < 8 else 0
        if cursor_hotspot is None:
            field1, field2 = 1, bits
        else:
            field1, field2 = cursor_hotspot
        out += struct.pack('<BBBBHHII', canvas.width % 256, canvas.height % 256,
                           colours, 0, field1, field2, len(blob), offset)
        offset += len(blob)
    return out + b''.join(blobs)


def bmp_file(canvas):
    body = dib(canvas, 4, PALETTE, False)
    return struct.pack('<2sIHHI', b'BM', 14 + len(body), 0, 0, 14 + 40 + 4 * len(PALETTE)) + body


def write(directory, name, data):
    path = os.path.join(directory, name)
    with open(path, 'wb') as f:
        f.write(data)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write('usage: make_images.py OUTPUT_DIR\n')
        return 2
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    big = app_icon_32()
    write(out, 'appicon.ico', icon_file([
        (big, 4, PALETTE),
        (to_mono(big), 1, MONO_PALETTE),
        (app_icon_16(), 4, PALETTE),
    ]))
    write(out, 'sort_up.ico', icon_file([(sort_triangle(True), 4, PALETTE)]))
    write(out, 'sort_down.ico', icon_file([(sort_triangle(False), 4, PALETTE)]))
    write(out, 'hand.cur', icon_file([(hand_cursor(), 1, MONO_PALETTE)], HAND_HOTSPOT))
    write(out, 'toolbar.bmp', bmp_file(toolbar_strip()))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
