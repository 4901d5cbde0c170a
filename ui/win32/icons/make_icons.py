#!/usr/bin/env python3
"""Draws the dialogs' two icons and writes them as .ico files.

pin.ico (resource 1006, the PIN dialog): a padlock, 16x16, 32x32 and 48x48,
each in 16 and 256 colours. token.ico (resource 1007, the token list's row
image): a USB token, 32x32 in 256 colours.

Usage: make_icons.py [output directory]   (default: this script's folder)
The pictures are geometry evaluated per pixel, so every size is drawn anew
rather than scaled.
"""
import os
import struct
import sys

# The 16 colours of the standard Windows palette.
VGA16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def palette256():
    """The 16 standard colours, a 6x6x6 colour cube and a grey ramp."""
    pal = list(VGA16)
    for r in range(6):
        for g in range(6):
            for b in range(6):
                pal.append((r * 51, g * 51, b * 51))
    for i in range(24):
        v = 8 + i * 10
        pal.append((v, v, v))
    return pal[:256]


def nearest(pal, rgb):
    return min(range(len(pal)),
               key=lambda i: sum((a - b) ** 2 for a, b in zip(pal[i], rgb)))


def shade(rgb, f):
    return tuple(max(0, min(255, int(c * f))) for c in rgb)


def padlock(u, v):
    """The padlock at a point of the unit square (u right, v down); None is
    transparent."""
    body = (0.16, 0.44, 0.84, 0.94)  # left, top, right, bottom
    if body[0] <= u <= body[2] and body[1] <= v <= body[3]:
        # keyhole: a round head and a slot below it
        if (u - 0.5) ** 2 + (v - 0.62) ** 2 <= 0.075 ** 2 or \
                (abs(u - 0.5) <= 0.035 and 0.62 <= v <= 0.80):
            return (40, 30, 10)
        edge = min(u - body[0], body[2] - u, v - body[1], body[3] - v)
        if edge < 0.045:
            return (150, 90, 0)
        # lighter at the top left, darker at the bottom right
        return shade((236, 170, 30), 1.15 - 0.35 * (u + v - 0.6))
    # shackle: a half ring above the body with two legs down into it
    cx, cy, r_out, r_in = 0.5, 0.40, 0.27, 0.17
    d2 = (u - cx) ** 2 + (v - cy) ** 2
    if v <= cy and r_in ** 2 <= d2 <= r_out ** 2:
        return shade((200, 200, 210), 1.1 - 0.4 * (v / cy) * 0.5)
    if cy < v < body[1] and (cx - r_out <= u <= cx - r_in or cx + r_in <= u <= cx + r_out):
        return (170, 170, 180)
    return None


def usb_token(u, v):
    """A USB token lying diagonally: connector at the top right."""
    # rotate by 45 degrees about the centre into the token's own axes
    x, y = u - 0.5, v - 0.5
    s = 0.70710678
    a = (x - y) * s   # along the token, towards the top right
    b = (x + y) * s   # across it
    if -0.42 <= a <= 0.18 and abs(b) <= 0.17:
        if abs(b) > 0.13 or a < -0.38:
            return (10, 40, 110)
        # a green light near the far end, a ring hole at the near end
        if (a + 0.28) ** 2 + b ** 2 <= 0.05 ** 2:
            return None
        if (a - 0.08) ** 2 + b ** 2 <= 0.045 ** 2:
            return (40, 220, 60)
        return shade((30, 90, 200), 1.2 - 0.6 * (b + 0.17))
    if 0.18 < a <= 0.42 and abs(b) <= 0.11:
        if abs(b) > 0.08 or a > 0.39:
            return (110, 110, 120)
        if 0.24 <= a <= 0.34 and 0.01 <= abs(b) <= 0.05:
            return (60, 60, 70)
        return (205, 205, 215)
    return None


def render(picture, size, pal):
    """Pixel indices (rows top to bottom) and a transparency mask, each pixel
    from four samples."""
    pixels, mask = [], []
    for y in range(size):
        row, mrow = [], []
        for x in range(size):
            hits = []
            for sy in (0.25, 0.75):
                for sx in (0.25, 0.75):
                    c = picture((x + sx) / size, (y + sy) / size)
                    if c is not None:
                        hits.append(c)
            if len(hits) >= 2:
                avg = tuple(sum(c[i] for c in hits) // len(hits) for i in range(3))
                row.append(nearest(pal, avg))
                mrow.append(0)
            else:
                row.append(0)
                mrow.append(1)
        pixels.append(row)
        mask.append(mrow)
    return pixels, mask


def dib(picture, size, bpp):
    pal = VGA16 if bpp == 4 else palette256()
    pixels, mask = render(picture, size, pal)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, bpp, 0, 0, 0, 0, len(pal), 0)
    colours = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in pal)
    xor_stride = ((size * bpp + 31) // 32) * 4
    and_stride = ((size + 31) // 32) * 4
    xor, andm = b'', b''
    for y in reversed(range(size)):  # bottom-up rows
        if bpp == 8:
            line = bytes(pixels[y])
        else:
            line = bytes((pixels[y][x] << 4) | pixels[y][x + 1] for x in range(0, size, 2))
        xor += line.ljust(xor_stride, b'\0')
        bits = bytearray(and_stride)
        for x in range(size):
            if mask[y][x]:
                bits[x // 8] |= 0x80 >> (x % 8)
        andm += bytes(bits)
    return header + colours + xor + andm


def write_ico(path, picture, formats):
    images = [(size, bpp, dib(picture, size, bpp)) for size, bpp in formats]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bpp, data in images:
        out += struct.pack('<BBBBHHII', size % 256, size % 256, 16 if bpp == 4 else 0, 0, 1, bpp,
                           len(data), offset)
        offset += len(data)
    out += b''.join(data for _, _, data in images)
    with open(path, 'wb') as f:
        f.write(out)


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    write_ico(os.path.join(outdir, 'pin.ico'), padlock,
              [(s, b) for s in (16, 32, 48) for b in (4, 8)])
    write_ico(os.path.join(outdir, 'token.ico'), usb_token, [(32, 8)])


if __name__ == '__main__':
    main()
