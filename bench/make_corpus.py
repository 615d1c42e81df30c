#!/usr/bin/python3
"""Makes the benchmark corpus, deterministically, outside the checkout.

    bench/make_corpus.py [--out DIR] [--small] [--jobs N]

Layout of DIR (default /var/tmp/pelmora-bench/corpus, or .../corpus-small with --small):
    bmp/NAME.bmp, jpeg/NAME.jpg   every picture as BMP and as JPEG quality 90
    tiny/tNNNN.bmp                small 24-bit BMPs for the per-entry overhead job
    manifest.txt                  the generator's settings; a corpus whose manifest
                                  matches is kept as it is

Pictures:
    photo_NN   24-bit, smooth colour fields, shapes with hard edges, text, film grain
    screen_NN  8-bit palette, a desktop with windows, text, buttons and a dithered photo
    scan_NN    8-bit grey, a printed page: uneven paper, paragraphs, a figure, sensor noise
"""
import argparse
import multiprocessing
import os
import shutil
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont

VERSION = 1
FULL = dict(photos=24, photo_size=(3000, 2000), screens=12, scans=12,
            palette_size=(2400, 1800), tiny=2000, tiny_size=(16, 16))
SMALL = dict(photos=2, photo_size=(300, 200), screens=1, scans=1,
             palette_size=(240, 180), tiny=20, tiny_size=(16, 16))

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
WORDS = ("pelmora converts every listed picture through the viewer plug-ins and writes "
         "bitmap portable network graphics or joint photographic files into one folder "
         "quality ninety baseline palette row filter deflate window section entry "
         "base folder registry dialog message closing notice").split()


def font(name, size):
    try:
        return ImageFont.truetype(os.path.join(FONT_DIR, name), size)
    except OSError:
        return ImageFont.load_default()


def sentence(rng, n):
    return " ".join(WORDS[i] for i in rng.integers(0, len(WORDS), n))


def smooth_field(rng, size, cells, channels=3):
    """A smooth random field: a few random values per axis, upsampled bicubically."""
    w, h = size
    small = rng.integers(0, 256, (cells[1], cells[0], channels), dtype=np.uint8)
    mode = "RGB" if channels == 3 else "L"
    img = Image.fromarray(small if channels == 3 else small[:, :, 0], mode)
    return img.resize((w, h), Image.BICUBIC)


def photo(seed, size):
    rng = np.random.default_rng(seed)
    w, h = size
    base = smooth_field(rng, size, (5, 4))
    detail = np.asarray(smooth_field(rng, size, (40, 27)), dtype=np.int16) - 128
    img = np.asarray(base, dtype=np.int16) + detail // 5
    base = Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), "RGB")

    # Shapes with hard edges, each filled with a smooth field of its own.
    mask = Image.new("L", size, 0)
    draw = ImageDraw.Draw(mask)
    for _ in range(14):
        x0, y0 = rng.integers(0, w), rng.integers(0, h)
        x1 = x0 + rng.integers(w // 20, w // 3)
        y1 = y0 + rng.integers(h // 20, h // 3)
        kind = rng.integers(0, 3)
        if kind == 0:
            draw.rectangle((x0, y0, x1, y1), fill=255)
        elif kind == 1:
            draw.ellipse((x0, y0, x1, y1), fill=255)
        else:
            pts = [(int(x0 + rng.integers(0, w // 4)), int(y0 + rng.integers(0, h // 4)))
                   for _ in range(5)]
            draw.polygon(pts, fill=255)
    fill = smooth_field(rng, size, (3, 3))
    img = Image.composite(fill, base, mask)

    # Text: captions and a block of small print.
    draw = ImageDraw.Draw(img)
    scale = w / 3000
    for i in range(6):
        f = font("DejaVuSans-Bold.ttf", max(8, int(rng.integers(40, 120) * scale)))
        colour = tuple(int(c) for c in rng.integers(0, 256, 3))
        draw.text((int(rng.integers(0, w * 3 // 4)), int(rng.integers(0, h * 9 // 10))),
                  sentence(rng, 3), font=f, fill=colour)
    f = font("DejaVuSerif.ttf", max(8, int(28 * scale)))
    x, y = int(w * 0.55), int(h * 0.6)
    for i in range(12):
        draw.text((x, y + i * int(36 * scale)), sentence(rng, 6), font=f, fill=(250, 250, 240))

    # Film grain: gentle Gaussian noise, stronger in the shadows.
    arr = np.asarray(img, dtype=np.float32)
    grain = rng.standard_normal((h, w, 1), dtype=np.float32) * 3.0
    grain = grain + rng.standard_normal((h, w, 3), dtype=np.float32) * 1.5
    arr += grain * (1.6 - arr / 320.0)
    return Image.fromarray(np.clip(arr + 0.5, 0, 255).astype(np.uint8), "RGB")


def screen_palette():
    cube = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    greys = [(v, v, v) for v in np.linspace(8, 248, 40).astype(int)]
    return [int(c) for rgb in cube + greys for c in rgb]


def cube_index(rgb):
    return 36 * rgb[0] + 6 * rgb[1] + rgb[2]


def screen(seed, size):
    rng = np.random.default_rng(seed)
    w, h = size
    img = Image.new("P", size, cube_index((0, 2, 3)))
    img.putpalette(screen_palette())
    draw = ImageDraw.Draw(img)
    scale = w / 2400
    s = lambda v: max(1, int(v * scale))
    ui = font("DejaVuSans.ttf", max(8, s(22)))
    mono = font("DejaVuSansMono.ttf", max(8, s(20)))
    grey = lambda k: 216 + k  # 0 dark .. 39 light

    # A dithered photo as the desktop wallpaper's centre piece.
    pw, ph = w // 2, h // 2
    field = np.asarray(smooth_field(rng, (pw, ph), (6, 5)), dtype=np.float32) / 51.0
    bayer = np.array([[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]],
                     dtype=np.float32) / 16.0
    thresh = np.tile(bayer, (ph // 4 + 1, pw // 4 + 1))[:ph, :pw, None]
    levels = np.clip(np.floor(field + thresh), 0, 5).astype(np.uint8)
    idx = 36 * levels[:, :, 0] + 6 * levels[:, :, 1] + levels[:, :, 2]
    img.paste(Image.fromarray(idx.astype(np.uint8), "L"), (w // 4, h // 5))

    # Windows with title bars, text, buttons and list rows.
    for wi in range(7):
        x0, y0 = int(rng.integers(0, w * 2 // 3)), int(rng.integers(0, h * 2 // 3))
        ww, wh = int(rng.integers(w // 5, w // 2)), int(rng.integers(h // 5, h // 2))
        draw.rectangle((x0 + s(6), y0 + s(6), x0 + ww + s(6), y0 + wh + s(6)), fill=grey(6))
        draw.rectangle((x0, y0, x0 + ww, y0 + wh), fill=grey(36), outline=grey(10))
        draw.rectangle((x0, y0, x0 + ww, y0 + s(34)), fill=cube_index((0, 1, 4)))
        draw.text((x0 + s(10), y0 + s(6)), sentence(rng, 3), font=ui, fill=grey(39))
        y = y0 + s(48)
        for row in range(int(wh / max(1, s(30))) - 3):
            if row % 2:
                draw.rectangle((x0 + s(4), y, x0 + ww - s(4), y + s(28)), fill=grey(33))
            draw.text((x0 + s(12), y + s(3)), sentence(rng, 5),
                      font=mono if wi % 2 else ui, fill=grey(0))
            y += s(30)
        bx = x0 + ww - s(220)
        for b in range(2):
            draw.rectangle((bx + b * s(110), y0 + wh - s(44), bx + b * s(110) + s(100),
                            y0 + wh - s(10)), fill=grey(30), outline=grey(4))
            draw.text((bx + b * s(110) + s(22), y0 + wh - s(40)), ("OK", "Cancel")[b],
                      font=ui, fill=grey(0))
    # Task bar.
    draw.rectangle((0, h - s(48), w, h), fill=grey(28))
    for i in range(8):
        draw.rectangle((s(60) + i * s(200), h - s(42), s(250) + i * s(200), h - s(6)),
                       fill=grey(34), outline=grey(12))
    return img


def scan(seed, size):
    rng = np.random.default_rng(seed)
    w, h = size
    paper = np.asarray(smooth_field(rng, size, (3, 3), channels=1), dtype=np.float32)
    page = Image.fromarray((215 + paper / 8).astype(np.uint8), "L")
    draw = ImageDraw.Draw(page)
    scale = w / 2400
    s = lambda v: max(1, int(v * scale))
    body = font("DejaVuSerif.ttf", max(8, s(30)))
    head = font("DejaVuSerif-Bold.ttf", max(8, s(56)))
    draw.text((s(180), s(140)), sentence(rng, 4), font=head, fill=30)
    y = s(260)
    while y < h - s(200):
        if rng.integers(0, 6) == 0:  # a figure: a frame with a line chart
            fx0, fy0, fx1, fy1 = s(400), y, w - s(400), y + s(360)
            draw.rectangle((fx0, fy0, fx1, fy1), outline=50, width=s(3))
            pts = [(fx0 + (fx1 - fx0) * i // 20,
                    fy1 - s(30) - int(rng.integers(0, max(2, fy1 - fy0 - s(60)))))
                   for i in range(21)]
            draw.line(pts, fill=60, width=s(4))
            y = fy1 + s(60)
            continue
        for _ in range(int(rng.integers(4, 9))):
            draw.text((s(180), y), sentence(rng, 11), font=body, fill=int(rng.integers(20, 60)))
            y += s(44)
        y += s(40)
    arr = np.asarray(page, dtype=np.float32)
    arr += rng.standard_normal((h, w), dtype=np.float32) * 3.5
    return Image.fromarray(np.clip(arr + 0.5, 0, 255).astype(np.uint8), "L")


def make_one(task):
    kind, index, size, out = task
    seed = {"photo": 1000, "screen": 2000, "scan": 3000}[kind] + index
    img = {"photo": photo, "screen": screen, "scan": scan}[kind](seed, size)
    name = "%s_%02d" % (kind, index)
    img.save(os.path.join(out, "bmp", name + ".bmp"))
    (img.convert("RGB") if img.mode == "P" else img).save(
        os.path.join(out, "jpeg", name + ".jpg"), quality=90)
    return name


def make_tiny(out, count, size):
    rng = np.random.default_rng(4000)
    w, h = size
    yy, xx = np.mgrid[0:h, 0:w]
    for i in range(count):
        c = rng.integers(0, 256, 3)
        arr = np.stack([(xx * 16 + c[0]) % 256, (yy * 16 + c[1]) % 256,
                        np.full((h, w), c[2])], axis=2).astype(np.uint8)
        Image.fromarray(arr, "RGB").save(os.path.join(out, "tiny", "t%04d.bmp" % (i + 1)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out")
    ap.add_argument("--small", action="store_true", help="a few tiny pictures (smoke run)")
    ap.add_argument("--jobs", type=int, default=min(2, os.cpu_count() or 1))
    args = ap.parse_args()
    cfg = SMALL if args.small else FULL
    out = args.out or ("/var/tmp/pelmora-bench/corpus" + ("-small" if args.small else ""))
    manifest = "version %d\n%s\nnumpy %s\npillow %s\n" % (
        VERSION, sorted(cfg.items()), np.__version__, Image.__version__)
    mpath = os.path.join(out, "manifest.txt")
    if os.path.exists(mpath) and open(mpath).read() == manifest:
        print("corpus up to date:", out)
        return 0
    if os.path.isdir(out):
        shutil.rmtree(out)
    for sub in ("bmp", "jpeg", "tiny"):
        os.makedirs(os.path.join(out, sub))
    tasks = ([("photo", i + 1, cfg["photo_size"], out) for i in range(cfg["photos"])]
             + [("screen", i + 1, cfg["palette_size"], out) for i in range(cfg["screens"])]
             + [("scan", i + 1, cfg["palette_size"], out) for i in range(cfg["scans"])])
    with multiprocessing.Pool(max(1, args.jobs)) as pool:
        for name in pool.imap_unordered(make_one, tasks):
            print("  ", name, flush=True)
    make_tiny(out, cfg["tiny"], cfg["tiny_size"])
    with open(mpath, "w") as f:
        f.write(manifest)
    print("corpus made:", out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
