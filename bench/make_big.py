#!/usr/bin/python3
"""Adds the benchmark's one large picture to a corpus that bench/make_corpus.py made.

    bench/make_big.py [--out DIR] [--small]

Writes DIR/big/big_01.bmp (default DIR /var/tmp/pelmora-bench/corpus, or .../corpus-small
with --small): a 24-bit BMP of 16000x12000 (1600x1200 with --small), the corpus' photos
from DIR/bmp pasted over it as tiles, row after row, the last tile of a row and the last
row cropped. Its deflate behaves as on the photos: a tile's rows are a photo's rows, and
a photo seen again is further away than any deflate window reaches.

big/manifest.txt holds this script's settings and source hash and the corpus' own
manifest: a big/ that matches is kept, anything else is made again. It has a manifest of
its own so that the large picture never makes the rest of the corpus be made again (the
corpus' manifest hashes make_corpus.py alone); a corpus made again by make_corpus.py
loses big/ with the rest, and this script makes it anew.

The picture is written band by band (one row of tiles at a time, bottom band first, as a
BMP stores its rows), so that one band and one photo are in memory (about 150 MB), not the whole
picture (770 MB as PIL holds it).
"""
import argparse
import hashlib
import os
import shutil
import struct
import sys

from PIL import Image

VERSION = 1
FULL = dict(size=(16000, 12000))
SMALL = dict(size=(1600, 1200))
NAME = "big_01.bmp"
PIXELS_PER_METRE = 3780  # 96 dpi, as PIL writes the corpus' BMPs


def bmp_header(width, height, row_bytes):
    """BITMAPFILEHEADER and BITMAPINFOHEADER of a bottom-up 24-bit BMP without a palette."""
    image_bytes = row_bytes * height
    offset = 14 + 40
    return (struct.pack("<2sIHHI", b"BM", offset + image_bytes, 0, 0, offset)
            + struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, image_bytes,
                          PIXELS_PER_METRE, PIXELS_PER_METRE, 0, 0))


def write_big(path, size, photos):
    """Tiles `photos` (paths of 24-bit BMPs of one size) over a picture of `size`, into
    the BMP `path`."""
    width, height = size
    with Image.open(photos[0]) as first:
        tile_w, tile_h = first.size
    cols = -(-width // tile_w)
    rows = -(-height // tile_h)
    row_bytes = (width * 3 + 3) & ~3
    with open(path, "wb") as f:
        f.write(bmp_header(width, height, row_bytes))
        for r in reversed(range(rows)):
            band = Image.new("RGB", (width, min(tile_h, height - r * tile_h)))
            for c in range(cols):
                # One photo in memory at a time beside the band.
                with Image.open(photos[(r * cols + c) % len(photos)]) as tile:
                    if tile.size != (tile_w, tile_h) or tile.mode != "RGB":
                        raise SystemExit("%s: not a 24-bit photo of %dx%d" % (
                            tile.filename, tile_w, tile_h))
                    band.paste(tile, (c * tile_w, 0))
            # Rows bottom-up, blue-green-red, each padded to four bytes.
            f.write(band.tobytes("raw", "BGR", row_bytes, -1))
            band.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out")
    ap.add_argument("--small", action="store_true", help="a small stand-in (smoke run)")
    args = ap.parse_args()
    cfg = SMALL if args.small else FULL
    out = args.out or ("/var/tmp/pelmora-bench/corpus" + ("-small" if args.small else ""))
    corpus_manifest = os.path.join(out, "manifest.txt")
    photos = sorted(os.path.join(out, "bmp", n) for n in os.listdir(os.path.join(out, "bmp"))
                    if n.startswith("photo_") and n.endswith(".bmp")) \
        if os.path.exists(corpus_manifest) else []
    if not photos:
        sys.exit("no corpus with photos in %s: run bench/make_corpus.py first" % out)
    with open(os.path.abspath(__file__), "rb") as me:
        source = hashlib.sha256(me.read()).hexdigest()[:16]
    with open(corpus_manifest) as f:
        corpus = f.read()
    manifest = "version %d\n%s\npillow %s\ngenerator %s\ncorpus\n%s" % (
        VERSION, sorted(cfg.items()), Image.__version__, source, corpus)
    big = os.path.join(out, "big")
    mpath = os.path.join(big, "manifest.txt")
    picture = os.path.join(big, NAME)
    if (os.path.exists(mpath) and os.path.exists(picture)
            and open(mpath).read() == manifest):
        print("large picture up to date:", big)
        return 0
    if os.path.isdir(big):
        shutil.rmtree(big)
    os.makedirs(big)
    part = picture + ".part"
    write_big(part, cfg["size"], photos)
    os.rename(part, picture)
    with open(mpath, "w") as f:
        f.write(manifest)
    print("large picture made:", picture)
    return 0


if __name__ == "__main__":
    sys.exit(main())
