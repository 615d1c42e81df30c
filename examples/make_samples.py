#!/usr/bin/env python3
"""Makes the demo's sample images in examples/images/: drawn patterns, no photographs.

Deterministic for a given PIL version: the same pictures and settings every time.

    python3 examples/make_samples.py [output folder]
"""

import math
import sys
from pathlib import Path

from PIL import Image, ImageDraw


def sunset(width, height):
    """Sky gradient, a sun and a dark sea: smooth areas and one sharp edge (JPEG colour)."""
    image = Image.new("RGB", (width, height))
    pixels = image.load()
    horizon = height * 2 // 3
    for y in range(height):
        for x in range(width):
            if y < horizon:
                t = y / horizon
                pixels[x, y] = (int(40 + 215 * t), int(60 + 100 * t), int(160 - 120 * t))
            else:
                t = (y - horizon) / (height - horizon)
                wave = int(12 * math.sin(x / 9.0 + y / 3.0))
                pixels[x, y] = (20 + wave, 40 + wave, int(90 - 50 * t) + wave)
    draw = ImageDraw.Draw(image)
    r = height // 6
    cx, cy = width * 2 // 3, horizon - r // 2
    draw.pieslice((cx - r, cy - r, cx + r, cy + r), 180, 360, fill=(255, 230, 120))
    return image


def rings(width, height):
    """Concentric rings in grey (JPEG greyscale)."""
    image = Image.new("L", (width, height))
    pixels = image.load()
    for y in range(height):
        for x in range(width):
            d = math.hypot(x - width / 2, y - height / 2)
            pixels[x, y] = int(128 + 110 * math.cos(d / 6.0))
    return image


def gradient(width, height):
    """Red across, green down, blue along the diagonal (PNG 24-bit)."""
    image = Image.new("RGB", (width, height))
    pixels = image.load()
    for y in range(height):
        for x in range(width):
            pixels[x, y] = (x * 255 // (width - 1), y * 255 // (height - 1),
                            (x + y) * 255 // (width + height - 2))
    return image


def palette_of(count):
    colours = []
    for i in range(count):
        angle = 2 * math.pi * i / count
        colours += [int(127 + 120 * math.cos(angle)), int(127 + 120 * math.cos(angle - 2.1)),
                    int(127 + 120 * math.cos(angle + 2.1))]
    return colours + [0, 0, 0] * (256 - count)


def checkers(width, height, count, cell):
    """A checkerboard in `count` palette colours (PNG palette, BMP 8-bit)."""
    image = Image.new("P", (width, height))
    image.putpalette(palette_of(count))
    pixels = image.load()
    for y in range(height):
        for x in range(width):
            pixels[x, y] = ((x // cell) + (y // cell) * 3) % count
    return image


def stripes(width, height):
    """Diagonal stripes and a frame (GIF)."""
    image = Image.new("P", (width, height))
    image.putpalette(palette_of(8))
    pixels = image.load()
    for y in range(height):
        for x in range(width):
            pixels[x, y] = ((x + y) // 8) % 7 + 1
    ImageDraw.Draw(image).rectangle((0, 0, width - 1, height - 1), outline=0)
    return image


def tiles(width, height):
    """Coloured tiles with white grout (BMP 24-bit)."""
    image = Image.new("RGB", (width, height), (255, 255, 255))
    draw = ImageDraw.Draw(image)
    for row in range(0, height, 15):
        for col in range(0, width, 20):
            colour = ((col * 7) % 256, (row * 11) % 256, ((col + row) * 5) % 256)
            draw.rectangle((col + 1, row + 1, col + 18, row + 13), fill=colour)
    return image


SAMPLES = [
    ("sunset.jpg", lambda: sunset(320, 240), "JPEG", {"quality": 88}),
    ("grey.jpg", lambda: rings(200, 150), "JPEG", {"quality": 85}),
    ("gradient.png", lambda: gradient(256, 192), "PNG", {}),
    ("palette.png", lambda: checkers(160, 120, 16, 10), "PNG", {}),
    ("stripes.gif", lambda: stripes(128, 96), "GIF", {}),
    ("tiles8.bmp", lambda: checkers(96, 64, 200, 4), "BMP", {}),
    ("tiles24.bmp", lambda: tiles(120, 90), "BMP", {}),
]


def main():
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent / "images"
    folder.mkdir(parents=True, exist_ok=True)
    for name, make, kind, options in SAMPLES:
        make().save(folder / name, kind, **options)
        print(folder / name)


if __name__ == "__main__":
    main()
