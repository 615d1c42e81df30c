#!/usr/bin/python3
"""Makes the benchmark corpus, deterministically, outside the checkout.

    bench/make_corpus.py [--out DIR] [--small] [--jobs N]

Layout of DIR (default /var/tmp/pelmora-bench/corpus, or .../corpus-small with --small):
    bmp/NAME.bmp, jpeg/NAME.jpg   every picture as BMP and as JPEG quality 90
    jpeg-meta/NAME.jpg            the same JPEGs with a camera's EXIF (date, make, model,
                                  place) and an ICC profile, as photos carry them
    tiny/tNNNN.bmp                small 24-bit BMPs for the per-entry overhead job
    manifest.txt                  the generator's settings and source hash; a corpus
                                  whose manifest matches is kept as it is

Pictures:
    photo_NN   24-bit, smooth colour fields, fine texture, shapes with hard edges, text,
               film grain
    screen_NN  8-bit palette, a desktop with windows, text, buttons and a dithered photo
    scan_NN    8-bit grey, a printed page: uneven paper, paragraphs, a figure, sensor noise

Only PIL operations and Python's seeded random numbers: the same bytes on every run
with the same Python and Pillow versions (both are in the manifest).
"""
import argparse
import hashlib
import multiprocessing
import os
import random
import shutil
import statistics
import sys

from PIL import Image, ImageChops, ImageCms, ImageDraw, ImageFont

VERSION = 5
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
    return " ".join(rng.choice(WORDS) for _ in range(n))


def smooth_field(rng, size, cells, mode="RGB"):
    """A smooth random field: a few random values per axis, upsampled bicubically."""
    channels = len(mode)
    small = Image.frombytes(mode, cells, rng.randbytes(cells[0] * cells[1] * channels))
    return small.resize(size, Image.BICUBIC)


def gaussian_lut(sigma):
    """Maps uniform bytes to a Gaussian around 128 with the given deviation."""
    normal = statistics.NormalDist(128, sigma)
    return [max(0, min(255, round(normal.inv_cdf((u + 0.5) / 256)))) for u in range(256)]


def noise(rng, size, sigma, mode="L"):
    """Gaussian noise around 128, one independent layer per channel."""
    lut = gaussian_lut(sigma)
    layers = [Image.frombytes("L", size, rng.randbytes(size[0] * size[1])).point(lut)
              for _ in mode]
    return layers[0] if mode == "L" else Image.merge(mode, layers)


def add_noise(img, grain):
    """img + grain - 128, clipped."""
    return ImageChops.add(img, grain, scale=1.0, offset=-128)


def texture(rng, size, cells, amount):
    """A grey smooth field around 128, its swing scaled by `amount`, in all three channels."""
    lut = [max(0, min(255, round(128 + (v - 128) * amount))) for v in range(256)]
    field = smooth_field(rng, size, cells, "L").point(lut)
    return Image.merge("RGB", (field, field, field))


def photo(seed, size):
    rng = random.Random(seed)
    w, h = size
    base = Image.blend(smooth_field(rng, size, (5, 4)), smooth_field(rng, size, (40, 27)), 0.2)
    # Texture at two finer scales, mostly in brightness, as foliage, fabric or gravel give
    # a photo: without it the filtered rows are so uniform that deflate spends its time
    # on long hash chains, which no real photo makes it do.
    base = Image.blend(base, smooth_field(rng, size, (w // 10, h // 10)), 0.15)
    base = add_noise(base, texture(rng, size, (w // 10, h // 10), 0.5))
    base = add_noise(base, texture(rng, size, (w // 2, h // 2), 0.4))

    # Shapes with hard edges, each filled with a smooth field of its own.
    mask = Image.new("L", size, 0)
    draw = ImageDraw.Draw(mask)
    for _ in range(14):
        x0, y0 = rng.randrange(w), rng.randrange(h)
        x1, y1 = x0 + rng.randrange(w // 20, w // 3), y0 + rng.randrange(h // 20, h // 3)
        kind = rng.randrange(3)
        if kind == 0:
            draw.rectangle((x0, y0, x1, y1), fill=255)
        elif kind == 1:
            draw.ellipse((x0, y0, x1, y1), fill=255)
        else:
            draw.polygon([(x0 + rng.randrange(w // 4), y0 + rng.randrange(h // 4))
                          for _ in range(5)], fill=255)
    img = Image.composite(smooth_field(rng, size, (3, 3)), base, mask)

    # Text: captions and a block of small print.
    draw = ImageDraw.Draw(img)
    scale = w / 3000
    for _ in range(6):
        f = font("DejaVuSans-Bold.ttf", max(8, int(rng.randrange(40, 120) * scale)))
        colour = tuple(rng.randrange(256) for _ in range(3))
        draw.text((rng.randrange(w * 3 // 4), rng.randrange(h * 9 // 10)), sentence(rng, 3),
                  font=f, fill=colour)
    f = font("DejaVuSerif.ttf", max(8, int(28 * scale)))
    x, y = int(w * 0.55), int(h * 0.6)
    for i in range(12):
        draw.text((x, y + i * int(36 * scale)), sentence(rng, 6), font=f, fill=(250, 250, 240))

    # Film grain: the same grain in every channel, and a little colour noise on top.
    mono = noise(rng, size, 2.0)
    img = add_noise(img, Image.merge("RGB", (mono, mono, mono)))
    return add_noise(img, noise(rng, size, 1.0, "RGB"))


def screen_palette():
    cube = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    greys = [(v, v, v) for v in (8 + round(i * 240 / 39) for i in range(40))]
    return [c for rgb in cube + greys for c in rgb]


def cube_index(r, g, b):
    return 36 * r + 6 * g + b


def screen(seed, size):
    rng = random.Random(seed)
    w, h = size
    palette = screen_palette()
    img = Image.new("P", size, cube_index(0, 2, 3))
    img.putpalette(palette)
    draw = ImageDraw.Draw(img)
    scale = w / 2400

    def s(v):
        return max(1, int(v * scale))

    def grey(k):  # 0 dark .. 39 light
        return 216 + k

    ui = font("DejaVuSans.ttf", max(8, s(22)))
    mono = font("DejaVuSansMono.ttf", max(8, s(20)))

    # A photo dithered to the palette as the wallpaper's centre piece.
    cube = Image.new("P", (1, 1))
    cube.putpalette(palette)
    wallpaper = smooth_field(rng, (w // 2, h // 2), (6, 5)).quantize(
        palette=cube, dither=Image.FLOYDSTEINBERG)
    img.paste(wallpaper, (w // 4, h // 5))

    # Windows with title bars, text, buttons and list rows.
    for wi in range(7):
        x0, y0 = rng.randrange(w * 2 // 3), rng.randrange(h * 2 // 3)
        ww, wh = rng.randrange(w // 5, w // 2), rng.randrange(h // 5, h // 2)
        draw.rectangle((x0 + s(6), y0 + s(6), x0 + ww + s(6), y0 + wh + s(6)), fill=grey(6))
        draw.rectangle((x0, y0, x0 + ww, y0 + wh), fill=grey(36), outline=grey(10))
        draw.rectangle((x0, y0, x0 + ww, y0 + s(34)), fill=cube_index(0, 1, 4))
        draw.text((x0 + s(10), y0 + s(6)), sentence(rng, 3), font=ui, fill=grey(39))
        y = y0 + s(48)
        for row in range(int(wh / s(30)) - 3):
            if row % 2:
                draw.rectangle((x0 + s(4), y, x0 + ww - s(4), y + s(28)), fill=grey(33))
            draw.text((x0 + s(12), y + s(3)), sentence(rng, 5),
                      font=mono if wi % 2 else ui, fill=grey(0))
            y += s(30)
        bx = x0 + ww - s(220)
        for b, label in enumerate(("OK", "Cancel")):
            left = bx + b * s(110)
            draw.rectangle((left, y0 + wh - s(44), left + s(100), y0 + wh - s(10)),
                           fill=grey(30), outline=grey(4))
            draw.text((left + s(22), y0 + wh - s(40)), label, font=ui, fill=grey(0))
    # Task bar.
    draw.rectangle((0, h - s(48), w, h), fill=grey(28))
    for i in range(8):
        draw.rectangle((s(60) + i * s(200), h - s(42), s(250) + i * s(200), h - s(6)),
                       fill=grey(34), outline=grey(12))
    return img


def scan(seed, size):
    rng = random.Random(seed)
    w, h = size
    page = smooth_field(rng, size, (3, 3), "L").point(lambda v: 215 + v // 8)
    draw = ImageDraw.Draw(page)
    scale = w / 2400

    def s(v):
        return max(1, int(v * scale))

    body = font("DejaVuSerif.ttf", max(8, s(30)))
    head = font("DejaVuSerif-Bold.ttf", max(8, s(56)))
    draw.text((s(180), s(140)), sentence(rng, 4), font=head, fill=30)
    y = s(260)
    while y < h - s(200):
        if rng.randrange(6) == 0:  # a figure: a frame with a line chart
            fx0, fy0, fx1, fy1 = s(400), y, w - s(400), y + s(360)
            draw.rectangle((fx0, fy0, fx1, fy1), outline=50, width=s(3))
            pts = [(fx0 + (fx1 - fx0) * i // 20,
                    fy1 - s(30) - rng.randrange(max(2, fy1 - fy0 - s(60)))) for i in range(21)]
            draw.line(pts, fill=60, width=s(4))
            y = fy1 + s(60)
            continue
        for _ in range(rng.randrange(4, 9)):
            draw.text((s(180), y), sentence(rng, 11), font=body, fill=rng.randrange(20, 60))
            y += s(44)
        y += s(40)
    return add_noise(page, noise(rng, size, 3.5))


def camera_exif(index):
    exif = Image.Exif()
    exif[0x010F] = "Pelmora Optics"                    # Make
    exif[0x0110] = "Bench Camera %d" % index           # Model
    exif[0x0132] = "2023:05:%02d 10:20:30" % index     # DateTime
    exif[0x0112] = 1                                   # Orientation
    exif[0x8825] = {1: "N", 2: (35.0, 39.0, 31.0), 3: "E", 4: (139.0, 44.0, 43.0)}  # GPS
    return exif.tobytes()


PROFILE = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()


def make_one(task):
    kind, index, size, out = task
    seed = {"photo": 1000, "screen": 2000, "scan": 3000}[kind] + index
    img = {"photo": photo, "screen": screen, "scan": scan}[kind](seed, size)
    name = "%s_%02d" % (kind, index)
    img.save(os.path.join(out, "bmp", name + ".bmp"))
    jpeg = img.convert("RGB") if img.mode == "P" else img
    jpeg.save(os.path.join(out, "jpeg", name + ".jpg"), quality=90)
    jpeg.save(os.path.join(out, "jpeg-meta", name + ".jpg"), quality=90, exif=camera_exif(index),
              icc_profile=PROFILE)
    return name


def make_tiny(out, count, size):
    rng = random.Random(4000)
    for i in range(count):
        img = Image.frombytes("RGB", size, rng.randbytes(size[0] * size[1] * 3))
        img.save(os.path.join(out, "tiny", "t%04d.bmp" % (i + 1)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out")
    ap.add_argument("--small", action="store_true", help="a few small pictures (smoke run)")
    ap.add_argument("--jobs", type=int, default=min(2, os.cpu_count() or 1))
    args = ap.parse_args()
    cfg = SMALL if args.small else FULL
    out = args.out or ("/var/tmp/pelmora-bench/corpus" + ("-small" if args.small else ""))
    with open(os.path.abspath(__file__), "rb") as me:
        source = hashlib.sha256(me.read()).hexdigest()[:16]
    manifest = "version %d\n%s\npython %s\npillow %s\ngenerator %s\n" % (
        VERSION, sorted(cfg.items()), sys.version.split()[0], Image.__version__, source)
    mpath = os.path.join(out, "manifest.txt")
    if os.path.exists(mpath) and open(mpath).read() == manifest:
        print("corpus up to date:", out)
        return 0
    if os.path.isdir(out):
        shutil.rmtree(out)
    for sub in ("bmp", "jpeg", "jpeg-meta", "tiny"):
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
