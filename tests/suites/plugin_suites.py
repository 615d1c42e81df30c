#!/usr/bin/env python3
"""Our input plug-ins on the test files of other projects' suites, under Wine.

Every case runs spi_decode.exe (all of them in one Wine start) and checks its dump: the
picture a plug-in hands back is compared pixel by pixel with PIL's decoding of the same
file (for HEIC, with heif-convert's PNG of it, read by PIL), converted the way the
plug-in converts; broken files must be refused with an error code, without a crash,
without a leak and with both outputs left null.

  plugin_suites.py --tool spi_decode.exe --plugins build/plugins --wine-run tools/wine-run
                   --work scratch-folder [--suffix .sph]

The 64-bit build runs its own spi_decode.exe on its .sph plug-ins (--suffix .sph).
"""

import argparse
import glob
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import warnings
import zlib

from PIL import Image, ImageOps

import avif_grid

CACHE = os.environ.get("PELMORA_CACHE", "/var/cache/pelmora")


def source_folder(package, *parts):
    found = sorted(glob.glob(os.path.join(CACHE, "src", package, "*", *parts)))
    found = [f for f in found if os.path.isdir(f)]
    if not found:
        raise SystemExit(f"no {os.path.join(package, *parts)} under {CACHE}/src: run tools/bootstrap")
    return found[-1]


PNGSUITE = source_folder("libpng1.6", "contrib", "pngsuite")
TESTPNGS = source_folder("libpng1.6", "contrib", "testpngs")
JPEG_IMAGES = source_folder("libjpeg-turbo", "testimages")
GIF_PICS = source_folder("giflib", "pic")
GIF_TESTS = source_folder("giflib", "tests")
HEIF_EXAMPLES = source_folder("libheif", "examples")
HEIF_CORPUS = source_folder("libheif", "fuzzing", "corpus")

# The files of the suites that a plug-in refuses, with the answer it gives and why.
PNG_REFUSED = {
    "crashers/badadler.png": (3, "its deflate stream is damaged (zlib: invalid data)"),
    "crashers/badcrc.png": (3, "the IDAT chunk's CRC is wrong (PIL ignores it and decodes)"),
    "crashers/bad_iCCP.png": (3, "the IHDR chunk's CRC is wrong"),
    "crashers/huge_IDAT.png": (3, "an IDAT chunk of 2^30 - 1 bytes in a 79-byte file"),
}
for _chunk in ("bKGD cHRM eXIf gAMA hIST iCCP iTXt pCAL pHYs sCAL sPLT sRGB sTER tEXt tIME "
               "zTXt").split():
    PNG_REFUSED[f"crashers/huge_{_chunk}_chunk.png"] = (
        3, f"a {_chunk} chunk of 2^30 - 1 bytes in a 57-byte file")
for _name in ("juNK_unsafe_to_copy", "juNk_safe_to_copy"):
    PNG_REFUSED[f"crashers/huge_{_name}.png"] = (3, "an unknown chunk of 2^30 - 1 bytes in a 57-byte file")
# Files that a plug-in decodes but PIL does not: only the picture check and the header.
NO_REFERENCE = {
    "crashers/empty_ancillary_chunks.png": ((1, 1, 8), "libpng skips its empty ancillary chunks; "
                                            "PIL refuses the empty bKGD chunk"),
    "made_rle4_absolute_run_past_row.bmp": ((4, 2, 4), "PIL lets an RLE4 absolute run spill into "
                                            "the next row; the stream is handed back as it is"),
}
JPEG_REFUSED = {
    "testorig12.jpg": (2, "12-bit samples; the library is built for 8-bit JPEG"),
}
GIF_REFUSED = {}
BMP_REFUSED = {}
# libheif's fuzzing corpus: its crashers are refused (heif-convert refuses each of them
# too); the files it decodes are the four "colors" samples.
HEIF_CORPUS_DECODED = {"colors-no-alpha.heic", "colors-no-alpha-thumbnail.heic", "colors-with-alpha.heic",
                       "colors-with-alpha-thumbnail.heic"}

# Cases that leave a few heap bytes behind inside a library, at most this many, and why:
# libheif 1.15's dav1d glue gives dav1d a buffer for an item's data and frees it only when
# it holds bytes, so an AV1 item of no bytes (a damaged item location) leaves dav1d's empty
# buffer behind. Refused all the same; any other leak fails.
LIBRARY_LEAKS = {
    "broken/avif_item_of_zero_bytes.avif": (128, "an AV1 item of no bytes: libheif keeps dav1d's empty buffer"),
    "damaged/damaged_avif_made_rgb_q80.avif_4": (128, "its item location gives the AV1 item no bytes: "
                                                      "libheif keeps dav1d's empty buffer"),
}

# Answers that count as a refusal of made broken files: broken data, which the run tells
# the user as a damaged file.
BROKEN = (3,)
UNKNOWN = (2,)
TOO_LARGE = (4,)
# The most a plug-in may touch while it refuses a small file that claims a large picture:
# far above what it needs to read such a file, far below the picture claimed.
CLAIM_PEAK_BYTES = 64 << 20


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# --- making test files -------------------------------------------------------------------

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_with_ihdr(width, height, depth=8, colour=2):
    signature = b"\x89PNG\r\n\x1a\n"
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    idat = zlib.compress(b"\0" * 64)
    return signature + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b"")


def jpeg_with_size(data, width, height):
    """The JPEG with its frame header (SOF0/SOF2) saying width x height."""
    data = bytearray(data)
    i = 2
    while i + 4 < len(data):
        marker = data[i + 1]
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            data[i + 5:i + 9] = struct.pack(">HH", height, width)
            return bytes(data)
        i += 2 + length
    raise ValueError("no frame header")


def exif_app1(orientation, order):
    """An APP1 Exif segment whose IFD0 holds a Model and the Orientation tag, in the byte
    order "II" (little-endian) or "MM"."""
    e = "<" if order == "II" else ">"
    entries = (struct.pack(e + "HHI", 0x0110, 2, 4) + b"cam\0"
               + struct.pack(e + "HHIHH", 0x0112, 3, 1, orientation, 0))
    tiff = order.encode() + struct.pack(e + "HI", 42, 8) + struct.pack(e + "H", 2) + entries + struct.pack(e + "I", 0)
    body = b"Exif\0\0" + tiff
    return b"\xff\xe1" + struct.pack(">H", 2 + len(body)) + body


def scan_data(data):
    """Where each scan's entropy-coded data lies in a JPEG file: (start, end) per SOS
    segment, from behind its header to the next marker that is no restart marker (or to
    the end of the file)."""
    scans = []
    at = 2
    while at + 4 <= len(data):
        if data[at] != 0xFF:
            raise ValueError(f"no marker at {at}")
        marker = data[at + 1]
        if marker == 0xD9:
            break
        length = (data[at + 2] << 8) | data[at + 3]
        at += 2 + length
        if marker != 0xDA:
            continue
        start = at
        while at + 1 < len(data) and not (data[at] == 0xFF and data[at + 1] not in (0x00, *range(0xD0, 0xD8))):
            at += 1
        if at + 1 >= len(data):
            at = len(data)
        scans.append((start, at))
    return scans


def jpeg_with_app1(image, app1):
    """The picture as PIL writes a JPEG, with the given segments after its JFIF APP0 (or
    its SOI when it has none, as cameras write them)."""
    out = io.BytesIO()
    image.save(out, "JPEG", quality=90)
    data = out.getvalue()
    end = 4 + struct.unpack(">H", data[4:6])[0] if data[2:4] == b"\xff\xe0" else 2
    return data[:end] + app1 + data[end:]


def gif_first_image_offset(data):
    flags = data[10]
    i = 13 + (3 * 2 ** ((flags & 7) + 1) if flags & 0x80 else 0)
    while data[i] == 0x21:
        i += 2
        while data[i]:
            i += 1 + data[i]
        i += 1
    assert data[i] == 0x2C
    return i


def gif_with_size(data, width, height):
    data = bytearray(data)
    data[6:10] = struct.pack("<HH", width, height)
    image = gif_first_image_offset(data)
    data[image + 5:image + 9] = struct.pack("<HH", width, height)
    return bytes(data)


def bmp_file(width, height, bpp, rows, *, palette=None, compression=0, header="info",
             masks=None, alpha_mask=0, pixel_bytes=None, clr_used=None, off_bits=None):
    """A BMP file: `rows` are the stored rows (already padded), in file order."""
    pixels = pixel_bytes if pixel_bytes is not None else b"".join(rows)
    palette = palette or []
    if header == "core":
        info = struct.pack("<IHHHH", 12, width, height, 1, bpp)
        table = b"".join(bytes((b, g, r)) for r, g, b in palette)
    else:
        size = {"info": 40, "v4": 108, "v5": 124}[header]
        used = len(palette) if clr_used is None else clr_used
        info = struct.pack("<IiiHHIIiiII", size, width, height, 1, bpp, compression, len(pixels),
                           2835, 2835, used, 0)
        if header == "info":
            if masks:
                info += struct.pack("<III", *masks)
        else:
            info += struct.pack("<IIII", *(masks or (0, 0, 0)), alpha_mask)
            info += b"\0" * (size - len(info))
        table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 14 + len(info) + len(table) if off_bits is None else off_bits
    head = b"BM" + struct.pack("<IHHI", 14 + len(info) + len(table) + len(pixels), 0, 0, offset)
    return head + info + table + pixels


def pad(row):
    return row + b"\0" * (-len(row) % 4)


def pack_bits(values, bpp):
    out = bytearray()
    per = 8 // bpp
    for i in range(0, len(values), per):
        byte = 0
        for j, v in enumerate(values[i:i + per]):
            byte |= v << (8 - bpp * (j + 1))
        out.append(byte)
    return bytes(out)


def made_bmps():
    """Hand-made BMP files for what PIL cannot write: name -> bytes."""
    w, h = 13, 7
    grey4 = [(i * 17, 255 - i * 17, (i * 40) % 256) for i in range(16)]
    index = lambda x, y, n: (x * 3 + y * 5) % n
    files = {}
    rows4 = [pad(pack_bits([index(x, y, 16) for x in range(w)], 4)) for y in range(h)]
    files["made_4bpp.bmp"] = bmp_file(w, h, 4, rows4, palette=grey4)
    files["made_4bpp_top_down.bmp"] = bmp_file(w, -h, 4, rows4, palette=grey4)
    files["made_4bpp_few_colours.bmp"] = bmp_file(
        w, h, 4, [pad(pack_bits([index(x, y, 5) for x in range(w)], 4)) for y in range(h)],
        palette=grey4[:5])
    pal8 = [(i, (i * 7) % 256, 255 - i) for i in range(256)]
    rows8 = [pad(bytes(index(x, y, 256) for x in range(w))) for y in range(h)]
    files["made_8bpp_os2_core.bmp"] = bmp_file(w, h, 8, rows8, palette=pal8, header="core")
    rows1 = [pad(pack_bits([(x + y) % 2 for x in range(w)], 1)) for y in range(h)]
    files["made_1bpp_os2_core.bmp"] = bmp_file(w, h, 1, rows1, palette=[(10, 20, 30), (200, 210, 220)],
                                               header="core")
    rows24 = [pad(b"".join(bytes(((x * 19) % 256, (y * 37) % 256, (x * y) % 256)) for x in range(w)))
              for y in range(h)]
    files["made_24bpp_os2_core.bmp"] = bmp_file(w, h, 24, rows24, header="core")
    files["made_24bpp_top_down.bmp"] = bmp_file(w, -h, 24, rows24)
    files["made_24bpp_v5_header.bmp"] = bmp_file(w, h, 24, rows24, header="v5")
    rgb555 = [pad(b"".join(struct.pack("<H", (x * 2 % 32) << 10 | (y * 4 % 32) << 5 | (x + y) % 32)
                           for x in range(w))) for y in range(h)]
    files["made_16bpp_555.bmp"] = bmp_file(w, h, 16, rgb555)
    rgb565 = [pad(b"".join(struct.pack("<H", (x * 2 % 32) << 11 | (y * 9 % 64) << 5 | (x + y) % 32)
                           for x in range(w))) for y in range(h)]
    files["made_16bpp_565_bitfields.bmp"] = bmp_file(w, h, 16, rgb565, compression=3,
                                                     masks=(0xF800, 0x07E0, 0x001F))
    files["made_16bpp_565_bitfields_v4.bmp"] = bmp_file(w, h, 16, rgb565, compression=3, header="v4",
                                                        masks=(0xF800, 0x07E0, 0x001F))
    rgb32 = [b"".join(bytes(((x * 19) % 256, (y * 37) % 256, (x * y) % 256, 0)) for x in range(w))
             for y in range(h)]
    files["made_32bpp_bitfields.bmp"] = bmp_file(w, h, 32, rgb32, compression=3,
                                                 masks=(0xFF0000, 0xFF00, 0xFF))
    # RLE8: runs, an absolute run, an end of line, a delta, the end of the picture.
    rle8 = bytes([4, 1, 3, 2, 0, 3, 7, 8, 9, 0, 3, 3, 0, 0,
                  13, 5, 0, 0,
                  0, 2, 2, 1, 11, 4, 0, 0]
                 + [13, 6, 0, 0] * 3 + [0, 1])
    files["made_rle8.bmp"] = bmp_file(w, h, 8, [], palette=pal8, compression=1, pixel_bytes=rle8)
    rle4 = bytes([5, 0x12, 8, 0x34, 0, 0,
                  0, 5, 0x56, 0x78, 0x90, 0, 8, 0xCD, 0, 0]
                 + [13, 0xAB, 0, 0] * 5 + [0, 1])
    files["made_rle4.bmp"] = bmp_file(w, h, 4, [], palette=grey4, compression=2, pixel_bytes=rle4)
    # 32 bits with an alpha channel as ImageMagick and GIMP write it: BITMAPV5HEADER (or
    # V4), bit fields, alpha mask 0xFF000000. The alpha shows unless every pixel is opaque
    # or every pixel is 0.
    rgba = lambda alpha: [b"".join(bytes(((x * 19) % 256, (y * 37) % 256, (x * y) % 256, alpha(x, y)))
                                   for x in range(w)) for y in range(h)]
    argb_masks = dict(compression=3, masks=(0xFF0000, 0xFF00, 0xFF), alpha_mask=0xFF000000)
    files["made_32bpp_v5_alpha.bmp"] = bmp_file(w, h, 32, rgba(lambda x, y: (x * 40 + y * 9) % 256),
                                                header="v5", **argb_masks)
    files["made_32bpp_v4_alpha_top_down.bmp"] = bmp_file(w, -h, 32, rgba(lambda x, y: 255 if x > 3 else x * 60),
                                                         header="v4", **argb_masks)
    files["made_32bpp_v5_alpha_all_opaque.bmp"] = bmp_file(w, h, 32, rgba(lambda x, y: 255), header="v5",
                                                           **argb_masks)
    files["made_32bpp_v5_alpha_all_zero.bmp"] = bmp_file(w, h, 32, rgba(lambda x, y: 0), header="v5",
                                                         **argb_masks)
    # RLE8 as ImageMagick writes it: each row encoded over its padded length (260 bytes for
    # 257 pixels, the padding 0), runs only, an end of line after every row, the last one
    # just before the end of the picture. The rows whose last run is 0 reach past the width.
    wide, rows = 257, 5
    stream = bytearray()
    for y in range(rows):
        row = bytes((x // 9 + y) % 7 if x < 250 or y % 2 else 0 for x in range(wide)) + bytes(3)
        x = 0
        while x < len(row):
            n = 1
            while x + n < len(row) and n < 255 and row[x + n] == row[x]:
                n += 1
            stream += bytes([n, row[x]])
            x += n
        stream += bytes([0, 0])
    stream += bytes([0, 1])
    files["made_rle8_imagemagick_257_wide.bmp"] = bmp_file(wide, rows, 8, [], palette=pal8[:7], compression=1,
                                                           pixel_bytes=bytes(stream))
    # Runs and absolute runs of a 4 x 2 picture that reach past their row: cut at the width.
    files["made_rle8_run_past_row.bmp"] = rle_bmp([5, 1, 0, 0, 4, 2, 0, 1])
    files["made_rle4_run_past_row.bmp"] = rle_bmp([4, 0x12, 0, 0, 5, 0x34, 0, 1], bpp=4)
    files["made_rle4_absolute_run_past_row.bmp"] = rle_bmp([0, 6, 0x12, 0x34, 0x56, 0, 0, 1], bpp=4)
    # Palette pictures whose pixels go past their table.
    files["made_8bpp_indices_past_table.bmp"] = bmp_file(
        w, h, 8, [pad(bytes(index(x, y, 201) for x in range(w))) for y in range(h)], palette=pal8[:4])
    files["made_4bpp_indices_past_table.bmp"] = bmp_file(
        w, h, 4, [pad(pack_bits([index(x, y, 16) for x in range(w)], 4)) for y in range(h)],
        palette=grey4[:3])
    return files


def gif_lzw(pixels, bits):
    """Image data for `pixels` at LZW minimum code size `bits`: a clear code before every
    pixel, so that the codes stay bits + 1 wide, in sub-blocks."""
    clear, size = 1 << bits, bits + 1
    codes = [c for p in pixels for c in (clear, p)] + [clear + 1]
    value = count = 0
    packed = bytearray()
    for code in codes:
        value |= code << count
        count += size
        while count >= 8:
            packed.append(value & 255)
            value >>= 8
            count -= 8
    if count:
        packed.append(value)
    blocks = b"".join(bytes([len(packed[i:i + 255])]) + packed[i:i + 255] for i in range(0, len(packed), 255))
    return bytes([bits]) + blocks + b"\0"


def made_gifs():
    """Hand-made GIF files: name -> bytes."""
    global_table = bytes(b for i in range(256) for b in (i, 255 - i, (i * 3) % 256))
    local_table = bytes(b for i in range(16) for b in (i * 16, i * 16, 0))
    pixels = [(x + y) % 16 for y in range(4) for x in range(4)]
    return {
        # An 8x8 screen with a 256-entry global table and background 200, one 4x4 image at
        # (2, 2) with a 16-entry local table.
        "made_background_past_local_table.gif":
            b"GIF89a" + struct.pack("<HHBBB", 8, 8, 0xF7, 200, 0) + global_table + b","
            + struct.pack("<HHHHB", 2, 2, 4, 4, 0x83) + local_table + gif_lzw(pixels, 4) + b";",
        # 8-bit codes beside a 16-entry table.
        "made_indices_past_table.gif":
            b"GIF89a" + struct.pack("<HHBBB", 4, 4, 0x83, 0, 0) + local_table + b","
            + struct.pack("<HHHHB", 0, 0, 4, 4, 0) + gif_lzw([(i * 40) % 256 for i in range(16)], 8) + b";",
        # A graphic control extension's transparent index: used by pixels (index 3); used
        # by none; used only by the screen outside a 4x4 image on an 8x8 screen.
        "made_transparent_index.gif":
            b"GIF89a" + struct.pack("<HHBBB", 4, 4, 0x83, 0, 0) + local_table + gif_control(3) + b","
            + struct.pack("<HHHHB", 0, 0, 4, 4, 0) + gif_lzw(pixels, 4) + b";",
        "made_transparent_index_unused.gif":
            b"GIF89a" + struct.pack("<HHBBB", 4, 4, 0x83, 0, 0) + local_table + gif_control(15) + b","
            + struct.pack("<HHHHB", 0, 0, 4, 4, 0) + gif_lzw(pixels, 4) + b";",
        "made_transparent_outside_image.gif":
            b"GIF89a" + struct.pack("<HHBBB", 8, 8, 0x83, 0, 0) + local_table + gif_control(15) + b","
            + struct.pack("<HHHHB", 2, 2, 4, 4, 0) + gif_lzw(pixels, 4) + b";",
    }


def gif_control(transparent):
    """A graphic control extension with a transparent index."""
    return b"\x21\xf9\x04\x01\x00\x00" + bytes([transparent]) + b"\x00"


def broken_bmps():
    """BMP files broken in one way each: name -> (bytes, accepted answers)."""
    pal = [(i, i, i) for i in range(256)]
    row8 = [pad(bytes(range(5)))] * 3
    rows24 = [pad(bytes(15))] * 3
    return {
        "zero_width.bmp": (bmp_file(0, 3, 24, []), BROKEN),
        "zero_height.bmp": (bmp_file(5, 0, 24, []), BROKEN),
        "bits_per_pixel_7.bmp": (bmp_file(5, 3, 7, rows24), BROKEN),
        "unknown_header_size.bmp": (b"BM" + struct.pack("<IHHI", 60, 0, 0, 34) + struct.pack("<I", 20)
                                    + bytes(40), UNKNOWN),
        "not_a_bmp.bmp": (b"XX" + bmp_file(5, 3, 24, rows24)[2:], UNKNOWN),
        "rows_past_file.bmp": (bmp_file(5, 3, 24, rows24)[:-5], BROKEN),
        "colour_table_past_file.bmp": (bmp_file(5, 3, 8, [], palette=pal)[:14 + 40 + 100], BROKEN),
        "pixels_offset_past_file.bmp": (bmp_file(5, 3, 24, rows24, off_bits=100000), BROKEN),
        "rle8_top_down.bmp": (bmp_file(5, -3, 8, [], palette=pal, compression=1,
                                       pixel_bytes=bytes([5, 1, 0, 1])), BROKEN),
        "rle8_at_24bpp.bmp": (bmp_file(5, 3, 24, [], compression=1, pixel_bytes=bytes([5, 1, 0, 1])),
                              BROKEN),
        "bitfields_at_8bpp.bmp": (bmp_file(5, 3, 8, row8, palette=pal, compression=3), BROKEN),
        "jpeg_inside.bmp": (bmp_file(5, 3, 24, rows24, compression=4), UNKNOWN),
        "huge_dimensions.bmp": (bmp_file(100000, 100000, 24, rows24), TOO_LARGE),
        "truncated_header.bmp": (bmp_file(5, 3, 24, rows24)[:30], BROKEN),
        # RLE streams of a 4 x 2 picture that leave it, leave their block or never end; a move
        # after a run cut at the width still may not leave the row.
        "rle8_truncated.bmp": (rle_bmp([4, 1, 0, 0, 4]), BROKEN),
        "rle8_without_end_of_bitmap.bmp": (rle_bmp([4, 1, 0, 0, 4, 2, 0, 0]), BROKEN),
        "rle8_rows_past_picture.bmp": (rle_bmp([4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1]), BROKEN),
        "rle8_delta_past_picture.bmp": (rle_bmp([0, 2, 1, 5, 4, 1, 0, 1]), BROKEN),
        "rle8_absolute_run_past_stream.bmp": (rle_bmp([0, 4, 1, 2]), BROKEN),
        "rle8_end_of_bitmap_past_block.bmp": (rle_bmp([4, 1, 0, 0, 4, 2, 0, 1], size_image=6), BROKEN),
        "rle8_delta_past_row.bmp": (rle_bmp([5, 1, 0, 2, 1, 0, 0, 1]), BROKEN),
    }


def rle_bmp(stream, bpp=8, size_image=None):
    """A 4 x 2 RLE8 (or RLE4) picture with the given stream; biSizeImage as given."""
    pal = [(i, 255 - i, i // 2) for i in range(2 ** bpp)]
    data = bytearray(bmp_file(4, 2, bpp, [], palette=pal, compression=1 if bpp == 8 else 2,
                              pixel_bytes=bytes(stream)))
    if size_image is not None:
        data[34:38] = struct.pack("<I", size_image)
    return bytes(data)


# --- running spi_decode and reading its dumps --------------------------------------------

def run_list(tool, wine_run, work, lines, list_name="cases"):
    """spi_decode.exe once (one Wine start) on every line of arguments; its exit code and
    what it wrote."""
    list_file = os.path.join(work, list_name + ".txt")
    with open(list_file, "w", encoding="utf-8", newline="\n") as f:
        f.write("".join("\t".join(line) + "\n" for line in lines))
    run = subprocess.run([wine_run, tool, "--list", windows_path(list_file)],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return run.returncode, run.stdout.decode(errors="replace")


def file_writer(folder):
    """write(name, data): the bytes as a file of `folder`; its path."""
    def write(name, data):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path
    return write


def dump_of(path):
    if not os.path.exists(path):
        raise AssertionError("no dump: the driver or the plug-in died")
    return path


def checked(label, check):
    """Prints PASS with check()'s note, or FAIL with why; True when it passed."""
    try:
        print(f"PASS {label}: {check()}")
        return True
    except (AssertionError, OSError, KeyError, ValueError) as error:
        print(f"FAIL {label}: {error}")
        return False


def read_dump(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = {}
    rest = data
    while True:
        line, rest = rest.split(b"\n", 1)
        if line == b"end":
            break
        key, value = line.decode().split("=", 1)
        fields[key] = value
    header_bytes = int(fields.get("header_bytes", 0))
    return fields, rest[:header_bytes], rest[header_bytes:]


HEADER = struct.Struct("<IiiHHIIiiII")


def check_picture(header, pixels):
    """The decoder's own check of a picture, and ours: bottom-up. Returns the header fields."""
    assert len(header) >= 40, "header block below 40 bytes"
    size, width, height, planes, bpp, compression, size_image, _, _, used, _ = HEADER.unpack_from(header)
    assert size == 40, f"biSize {size}"
    assert width > 0 and height > 0, f"{width} x {height} (not bottom-up, or empty)"
    assert bpp in (1, 4, 8, 16, 24, 32), f"biBitCount {bpp}"
    colours = used or (2 ** bpp if bpp <= 8 else 0)
    table = (12 if compression == 3 else 0) + 4 * colours
    assert 40 + table <= len(header), "colour table past the header block"
    assert compression in (0, 3) or (compression, bpp) in ((1, 8), (2, 4)), f"compression {compression}"
    if compression in (0, 3):
        stride = (width * bpp + 31) // 32 * 4
        assert stride * height <= len(pixels), "rows past the pixel block"
        if bpp <= 8:
            highest = max(unpacked_indices(pixels, width, height, bpp))
            assert highest < colours, f"index {highest} past a table of {colours}"
    return dict(width=width, height=height, bpp=bpp, compression=compression, used=used,
                colours=colours, size_image=size_image)


def unpacked_indices(pixels, width, height, bpp):
    """The colour indices of a bottom-up palette picture's rows, one per pixel."""
    stride = (width * bpp + 31) // 32 * 4
    per = 8 // bpp
    out = []
    for y in range(height):
        row = pixels[stride * y:stride * y + stride]
        out.extend((row[x // per] >> (8 - bpp * (x % per + 1))) & (2 ** bpp - 1) for x in range(width))
    return out


def dib_image(header, pixels, info, alpha=False):
    """The picture as PIL sees it: RGB, or RGBA when `alpha` and it has 32 bits."""
    w, h, bpp = info["width"], info["height"], info["bpp"]
    stride = (w * bpp + 31) // 32 * 4
    if info["compression"] in (1, 2, 3):
        table_end = 40 + (12 if info["compression"] == 3 else 0) + 4 * info["colours"]
        body = header[:table_end] + pixels
        file = b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, 14 + table_end) + body
        return Image.open(io.BytesIO(file)).convert("RGB")
    if bpp <= 8:
        table = header[40:40 + 4 * info["colours"]]
        palette = b"".join(bytes((table[i + 2], table[i + 1], table[i])) for i in range(0, len(table), 4))
        rawmode = {1: "P;1", 4: "P;4", 8: "P"}[bpp]
        image = Image.frombuffer("P", (w, h), pixels, "raw", rawmode, stride, -1)
        image.putpalette(palette)
        return image
    if bpp == 16:
        return Image.frombuffer("RGB", (w, h), pixels, "raw", "BGR;15", stride, -1)
    if bpp == 24:
        return Image.frombuffer("RGB", (w, h), pixels, "raw", "BGR", stride, -1)
    if alpha:
        return Image.frombuffer("RGBA", (w, h), pixels, "raw", "BGRA", stride, -1)
    return Image.frombuffer("RGB", (w, h), pixels, "raw", "BGRX", stride, -1)


def max_difference(a, b):
    assert a.size == b.size, f"size {a.size} != {b.size}"
    assert a.mode == b.mode, f"mode {a.mode} != {b.mode}"
    return max((abs(x - y) for x, y in zip(a.tobytes(), b.tobytes())), default=0)


# --- what PIL says each file is, converted as each plug-in converts ----------------------

def png_reference(path):
    """(PIL image, bits per pixel, alpha) as the PNG plug-in hands the file back."""
    with open(path, "rb") as f:
        data = f.read()
    depth, colour = data[24], data[25]
    image = Image.open(path)
    image.load()
    if colour in (4, 6):
        return image.convert("RGBA"), 32, True
    levels = None
    if image.mode in ("I", "I;16", "I;16B"):
        levels = list(image.getdata())
        image = Image.frombytes("L", image.size, bytes(v >> 8 for v in levels))
    if colour == 3:
        image = padded_palette(image)
    alpha = png_trns_alpha(data, image, levels)
    if alpha is not None and min(alpha) < 255:
        rgba = image.convert("RGB")
        rgba.putalpha(Image.frombytes("L", image.size, bytes(alpha)))
        return rgba, 32, True
    return image.convert("RGB"), 24 if colour == 2 else 8, False


def png_chunk_data(data, kind):
    """The payload of the file's first chunk of that kind, or None."""
    at = 8
    while at + 8 <= len(data):
        length, found = struct.unpack(">I4s", data[at:at + 8])
        if found == kind:
            return data[at + 8:at + 8 + length]
        at += 12 + length
    return None


def png_trns_alpha(data, image, levels):
    """Each pixel's opacity by the tRNS chunk as the PNG standard reads it, from
    PIL's pixels (`levels`: a 16-bit grey picture's own levels); None without the chunk.
    Palette pictures: the entry's value, 255 past the chunk (which may not be longer
    than PLTE). Grey and RGB pictures: 0 where the pixel equals the key at the file's
    depth. PIL keeps only the high byte of 16-bit RGB: there a pixel matches by its high
    bytes, which tells the keys of the suite's 16-bit RGB files apart exactly (none of
    their pixels differs from the key in its low bytes alone)."""
    depth, colour = data[24], data[25]
    trns = png_chunk_data(data, b"tRNS")
    if trns is None:
        return None
    if colour == 3:
        if len(trns) > len(png_chunk_data(data, b"PLTE")) // 3:
            return None  # libpng drops such a chunk
        return [trns[i] if i < len(trns) else 255 for i in image.tobytes()]
    mask = (1 << depth) - 1
    if colour == 0:
        key = struct.unpack(">H", trns[:2])[0] & mask
        if levels is None:  # PIL widens 1, 2 and 4 bits to 0..255
            levels = [v * mask // 255 for v in image.convert("L").getdata()]
        return [0 if v == key else 255 for v in levels]
    key = tuple(v & mask for v in struct.unpack(">HHH", trns[:6]))
    if depth == 16:
        key = tuple(v >> 8 for v in key)
    return [0 if p == key else 255 for p in image.convert("RGB").getdata()]


def padded_palette(image):
    """PIL's palette picture with its table padded with black to 256 entries, as the
    plug-ins hand back indices past a file's table; PIL itself shows them grey."""
    table = bytes(image.getpalette()[:768])
    padded = Image.frombytes("P", image.size, image.tobytes())
    padded.putpalette(table + bytes(768 - len(table)))
    return padded


def png_colour_count(path):
    """Palette entries as the PLTE chunk has them; 2^depth greys (256 at 16 bits)."""
    with open(path, "rb") as f:
        data = f.read()
    depth, colour = data[24], data[25]
    if colour == 0:
        return 2 ** min(depth, 8)
    at = data.index(b"PLTE")
    return struct.unpack(">I", data[at - 4:at])[0] // 3


def jpeg_reference(path):
    """PIL's decoding turned as its EXIF orientation says."""
    image = ImageOps.exif_transpose(Image.open(path))
    return image.convert("RGB"), 8 if image.mode == "L" else 24, False


def gif_first_image(data):
    """(left, top, width, height, table bytes, transparent index or None) of the first
    image; the table is its local one, else the global one."""
    at = gif_first_image_offset(data)
    left, top, width, height, flags = struct.unpack_from("<HHHHB", data, at + 1)
    if flags & 0x80:
        table = data[at + 10:at + 10 + 3 * 2 ** ((flags & 7) + 1)]
    else:
        table = gif_global_table(data)
    transparent = None
    i = data.rfind(b"\x21\xf9\x04", 0, at)
    if i >= 0 and data[i + 3] & 1:
        transparent = data[i + 6]
    return left, top, width, height, table, transparent


def gif_global_table(data):
    return data[13:13 + 3 * 2 ** ((data[10] & 7) + 1)] if data[10] & 0x80 else b""


def gif_reference(path):
    """PIL's decoding of the first image, composed as GIF composes it: outside the image
    the screen shows the global table's background colour (unless the image has a
    transparent index, which PIL fills in); indices past the table show black. With pixels
    of the transparent index, RGBA with those at alpha 0."""
    image = Image.open(path)
    image.load()
    composed = padded_palette(image).convert("RGB")
    with open(path, "rb") as f:
        data = f.read()
    left, top, width, height, _, transparent = gif_first_image(data)
    screen = gif_global_table(data)
    background = data[11]
    if transparent is None and 3 * background < len(screen):
        colour = tuple(screen[3 * background:3 * background + 3])
        for y in range(composed.height):
            for x in range(composed.width):
                if not (left <= x < left + width and top <= y < top + height):
                    composed.putpixel((x, y), colour)
    indices = image.tobytes()
    if transparent is not None and transparent in indices:
        composed.putalpha(Image.frombytes("L", image.size, bytes(0 if i == transparent else 255
                                                                 for i in indices)))
        return composed, 32, True
    return composed, 8, False


def bmp_reference(path):
    """PIL's decoding; RGBA where PIL reads an alpha channel (bit fields with an alpha
    mask) that shows: some pixel below 255, not every pixel 0."""
    image = Image.open(path)
    image.load()
    if image.mode == "RGBA":
        low, high = image.getchannel("A").getextrema()
        if low < 255 and high > 0:
            return image, 32, True
    if image.mode == "P":
        image = padded_palette(image)
    return image.convert("RGB"), None, False


# --- WebP and TIFF -----------------------------------------------------------------------

WEBP_SOURCE = os.path.dirname(source_folder("libwebp", "examples"))
TIFF_IMAGES = source_folder("tiff", "test", "images")

# The files of libtiff's suite that the TIFF plug-in refuses, with the answer it gives and why.
TIFF_REFUSED = {
    "logluv-3c-16b.tiff": (2, "LogLuv (SGI) samples: no RGB picture without colour science"),
    "test_float64_predictor2_be_lzw.tif": (2, "64-bit floating point samples"),
    "test_float64_predictor2_le_lzw.tif": (2, "64-bit floating point samples"),
}
# Files the plug-in decodes and PIL does not read: the size only.
TIFF_NO_REFERENCE = {
    "minisblack-2c-8b-alpha.tiff": ((64, 64, 32), "grey with associated alpha, which PIL has no mode for"),
}
# Made files that PIL does not read, checked against PIL's reading of the same picture in
# another file.
TIFF_SAME_AS = {
    "made_rgb_strips_bigtiff_be.tif": ("made_rgb_strips.tif", "PIL 9.4 misreads big-endian BigTIFF"),
}


def webp_reference(path):
    """PIL's first frame: RGBA when the file says it has alpha."""
    image = Image.open(path)
    image.load()
    if image.mode == "RGBA":
        return image, 32, True
    return image.convert("RGB"), 24, False


# --- HEIC: made with heif-enc, read back with heif-convert -------------------------------

def heif_tool(*args):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed: {done.stdout.decode(errors='replace')}")
    return done.stdout.decode(errors="replace")


def heif_enc(source, target, *options):
    """Encodes `source` (PNG or JPEG) with heif-enc (x265) into `target`."""
    heif_tool("heif-enc", *options, "-o", target, source)
    return target


_HEIF_REFERENCES = {}
HEIF_REFERENCE_DIR = None  # where heif-convert writes: set by heif_cases


def heif_reference(path):
    """(PIL image, bits per pixel, alpha) of heif-convert's PNG of the file's primary image.
    heif-convert writes every top-level image, numbered in the order heif-info lists them
    when there are several; the primary one is the one that heif-info marks."""
    if path not in _HEIF_REFERENCES:
        images = [line for line in heif_tool("heif-info", path).splitlines() if line.startswith("image: ")]
        primary = [i for i, line in enumerate(images) if line.rstrip().endswith("primary")]
        assert len(primary) == 1, f"heif-info names no primary image: {images}"
        folder = os.path.join(HEIF_REFERENCE_DIR, str(len(_HEIF_REFERENCES)))
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        heif_tool("heif-convert", path, os.path.join(folder, "out.png"))
        png = "out.png" if len(images) == 1 else f"out-{primary[0] + 1}.png"
        image = Image.open(os.path.join(folder, png))
        image.load()
        _HEIF_REFERENCES[path] = image
    image = _HEIF_REFERENCES[path]
    if image.mode == "RGBA":
        return image, 32, True
    return image.convert("RGB"), 24, False


def tiff_reference(path):
    """PIL's first page (which PIL turns as its Orientation tag says) as the TIFF plug-in
    hands it back: grey levels and palette pictures 8 bits (16-bit levels by their high
    byte), alpha 32 bits, the rest 24 bits."""
    image = Image.open(path)
    image.load()
    mode = image.mode
    if mode.startswith("I;16"):
        image = Image.frombytes("L", image.size, bytes(v >> 8 for v in image.getdata()))
    if mode in ("LA", "RGBA", "PA"):
        return image.convert("RGBA"), 32, True
    if mode in ("1", "L", "P") or mode.startswith("I;16"):
        return image.convert("RGB"), 8, False
    return image.convert("RGB"), 24, False


# TIFF files as the suite needs them: an image file directory of (tag, type, values) entries
# in either byte order, classic or BigTIFF, its strips or tiles after it.
TIFF_TYPE_FORMATS = {1: "B", 2: "B", 3: "H", 4: "I", 5: "II", 6: "b", 7: "B", 8: "h", 9: "i", 10: "ii",
                     11: "f", 12: "d", 16: "Q"}
SHORT, LONG, RATIONAL = 3, 4, 5


def tiff_value_bytes(order, kind, values):
    if kind == 2 and isinstance(values, (bytes, str)):
        return values.encode() + b"\0" if isinstance(values, str) else values
    return struct.pack(order + TIFF_TYPE_FORMATS[kind] * len(values) if kind not in (5, 10)
                       else order + TIFF_TYPE_FORMATS[kind] * (len(values) // 2), *values)


def tiff_file(entries, pieces, order="<", big=False, tiled=False):
    """A TIFF file: `entries` maps tag -> (type, values) (or raw value bytes as
    (type, count, bytes)); `pieces` are the strips (or tiles) in order, whose offsets and
    byte counts are filled in. The directory comes first, the pieces after it."""
    offsets_tag, counts_tag = (324, 325) if tiled else (273, 279)
    entries = dict(entries)
    entries[counts_tag] = (LONG, [len(p) for p in pieces])
    entries[offsets_tag] = (LONG, [0] * len(pieces))
    count_format, value_size, entry_size = ("Q", 8, 20) if big else ("H", 2, 12)
    head = (b"II" if order == "<" else b"MM")
    head += struct.pack(order + "HHHQ", 43, 8, 0, 16) if big else struct.pack(order + "HI", 42, 8)
    directory_at = len(head)
    inline = 8 if big else 4
    directory_size = (8 if big else 2) + entry_size * len(entries) + (8 if big else 4)

    def layout(offsets):
        extra = b""
        records = []
        for tag in sorted(entries):
            entry = entries[tag]
            if len(entry) == 3:
                kind, count, data = entry
            else:
                kind, values = entry
                if tag == offsets_tag:
                    values = offsets
                data = tiff_value_bytes(order, kind, values)
                count = len(data) // struct.calcsize(order + TIFF_TYPE_FORMATS[kind])
            if len(data) <= inline:
                field = data + b"\0" * (inline - len(data))
            else:
                at = directory_at + directory_size + len(extra)
                field = struct.pack(order + ("Q" if big else "I"), at)
                extra += data + b"\0" * (len(data) % 2)
            records.append(struct.pack(order + ("HHQ" if big else "HHI"), tag, kind, count) + field)
        directory = struct.pack(order + count_format, len(entries)) + b"".join(records)
        directory += b"\0" * (8 if big else 4)
        return directory, extra

    directory, extra = layout([0] * len(pieces))
    at = directory_at + len(directory) + len(extra)
    offsets = []
    for piece in pieces:
        offsets.append(at)
        at += len(piece)
    directory, extra = layout(offsets)
    return head + directory + extra + b"".join(pieces)


def tiff_tags(width, height, bits, samples, photometric, **more):
    """The usual tags of an uncompressed picture in strips of one row each."""
    tags = {256: (LONG, [width]), 257: (LONG, [height]), 258: (SHORT, [bits] * samples),
            259: (SHORT, [1]), 262: (SHORT, [photometric]), 277: (SHORT, [samples]),
            278: (LONG, [1]), 282: (RATIONAL, [72, 1]), 283: (RATIONAL, [72, 1]), 284: (SHORT, [1])}
    tags.update(more)
    return tags


def packed_rows(width, height, bits, samples, value, order="<"):
    """Rows of samples value(x, y, c), packed MSB first below 8 bits, one row per strip."""
    rows = []
    for y in range(height):
        if bits == 16:
            rows.append(b"".join(struct.pack(order + "H", value(x, y, c)) for x in range(width)
                                 for c in range(samples)))
        elif bits == 8:
            rows.append(bytes(value(x, y, c) for x in range(width) for c in range(samples)))
        else:
            rows.append(pack_bits([value(x, y, c) for x in range(width) for c in range(samples)], bits))
    return rows


def made_tiffs(base):
    """Hand-made TIFF files for what PIL does not write: name -> bytes."""
    w, h = 13, 7
    files = {}
    for bits in (1, 2, 4):
        top = 2 ** bits - 1
        rows = packed_rows(w, h, bits, 1, lambda x, y, c: (x + 2 * y) % (top + 1))
        files[f"made_grey_{bits}bit.tif"] = tiff_file(tiff_tags(w, h, bits, 1, 1), rows)
        files[f"made_grey_{bits}bit_min_is_white.tif"] = tiff_file(tiff_tags(w, h, bits, 1, 0), rows)
    rgb16 = lambda x, y, c: (x * 4567 + y * 1234 + c * 20000) % 65536
    for order in ("<", ">"):
        name = "le" if order == "<" else "be"
        files[f"made_rgb_16bit_{name}.tif"] = tiff_file(
            tiff_tags(w, h, 16, 3, 2), packed_rows(w, h, 16, 3, rgb16, order), order=order)
        files[f"made_grey_16bit_{name}.tif"] = tiff_file(
            tiff_tags(w, h, 16, 1, 1), packed_rows(w, h, 16, 1, lambda x, y, c: rgb16(x, y, 0), order),
            order=order)
    alpha = lambda x, y: (x * 40 + y * 9) % 256

    def premultiplied(x, y, c):
        a = alpha(x, y)
        return a if c == 3 else ((x * 19 + c * 70) % 256) * a // 255

    straight = lambda x, y, c: alpha(x, y) if c == 3 else (x * 19 + y * 37 + c * 70) % 256
    files["made_rgba_unassociated.tif"] = tiff_file(
        {**tiff_tags(w, h, 8, 4, 2), 338: (SHORT, [2])}, packed_rows(w, h, 8, 4, straight))
    files["made_rgba_associated.tif"] = tiff_file(
        {**tiff_tags(w, h, 8, 4, 2), 338: (SHORT, [1])}, packed_rows(w, h, 8, 4, premultiplied))
    files["made_rgba_16bit_unassociated.tif"] = tiff_file(
        {**tiff_tags(w, h, 16, 4, 2), 338: (SHORT, [2])},
        packed_rows(w, h, 16, 4, lambda x, y, c: straight(x, y, c) * 257))
    # Planes one after the other (PlanarConfiguration 2): every red row, then green, blue.
    colour = lambda x, y, c: (x * 19 + y * 37 + c * 70) % 256
    planes = [bytes(colour(x, y, c) for x in range(w)) for c in range(3) for y in range(h)]
    files["made_rgb_planar_separate.tif"] = tiff_file({**tiff_tags(w, h, 8, 3, 2), 284: (SHORT, [2])}, planes)
    # Tiles of 16 x 16 over a 41 x 29 picture: the right and bottom ones reach past it.
    picture = base.resize((41, 29))
    tiles = []
    for ty in range(0, 29, 16):
        for tx in range(0, 41, 16):
            tile = Image.new("RGB", (16, 16))
            tile.paste(picture.crop((tx, ty, min(tx + 16, 41), min(ty + 16, 29))), (0, 0))
            tiles.append(tile.tobytes())
    tile_tags = {**tiff_tags(41, 29, 8, 3, 2), 322: (LONG, [16]), 323: (LONG, [16])}
    del tile_tags[278]
    files["made_rgb_tiles.tif"] = tiff_file(tile_tags, tiles, tiled=True)
    files["made_rgb_tiles_bigtiff.tif"] = tiff_file(tile_tags, tiles, tiled=True, big=True)
    files["made_rgb_strips.tif"] = tiff_file(tiff_tags(w, h, 8, 3, 2), packed_rows(w, h, 8, 3, colour))
    files["made_rgb_strips_bigtiff_be.tif"] = tiff_file(
        tiff_tags(w, h, 8, 3, 2), packed_rows(w, h, 8, 3, colour), order=">", big=True)
    # Deflate and PackBits strips of our own making, the directory before them.
    rows = packed_rows(w, h, 8, 3, colour)
    files["made_rgb_deflate.tif"] = tiff_file({**tiff_tags(w, h, 8, 3, 2), 259: (SHORT, [8])},
                                              [zlib.compress(r) for r in rows])
    files["made_rgb_packbits.tif"] = tiff_file({**tiff_tags(w, h, 8, 3, 2), 259: (SHORT, [32773])},
                                               [packbits_literal(r) for r in rows])
    return files


def packbits_literal(data):
    """PackBits of literal runs only."""
    return b"".join(bytes([len(data[i:i + 128]) - 1]) + data[i:i + 128] for i in range(0, len(data), 128))


def pil_tiffs(base):
    """Files PIL writes: name -> function that saves one."""
    small = base.resize((41, 29))
    oriented = base.resize((37, 23))
    palette = small.convert("P", palette=Image.Palette.ADAPTIVE, colors=16)
    made = {
        "pil_rgb.tif": lambda f: small.save(f, "TIFF"),
        "pil_lzw.tif": lambda f: small.save(f, "TIFF", compression="tiff_lzw"),
        "pil_deflate.tif": lambda f: small.save(f, "TIFF", compression="tiff_adobe_deflate"),
        "pil_packbits.tif": lambda f: small.save(f, "TIFF", compression="packbits"),
        "pil_jpeg.tif": lambda f: small.save(f, "TIFF", compression="jpeg"),
        "pil_jpeg_grey.tif": lambda f: small.convert("L").save(f, "TIFF", compression="jpeg"),
        "pil_group4.tif": lambda f: small.convert("1").save(f, "TIFF", compression="group4"),
        "pil_group3.tif": lambda f: small.convert("1").save(f, "TIFF", compression="group3"),
        "pil_grey_lzw.tif": lambda f: small.convert("L").save(f, "TIFF", compression="tiff_lzw"),
        "pil_grey_16bit.tif": lambda f: small.convert("I").point(lambda v: v * 257).convert("I;16").save(f, "TIFF"),
        "pil_palette.tif": lambda f: palette.save(f, "TIFF"),
        "pil_palette_lzw.tif": lambda f: small.convert("P").save(f, "TIFF", compression="tiff_lzw"),
        "pil_cmyk.tif": lambda f: small.convert("CMYK").save(f, "TIFF"),
        "pil_cmyk_lzw.tif": lambda f: small.convert("CMYK").save(f, "TIFF", compression="tiff_lzw"),
        "pil_rgba_lzw.tif": lambda f: rgba_picture(small).save(f, "TIFF", compression="tiff_lzw"),
        "pil_grey_alpha.tif": lambda f: rgba_picture(small).convert("LA").save(f, "TIFF"),
        "pil_two_pages.tif": lambda f: small.save(f, "TIFF", save_all=True, compression="tiff_lzw",
                                                  append_images=[small.rotate(90, expand=True)]),
    }
    for orientation in range(1, 9):
        made[f"pil_orientation_{orientation}.tif"] = (
            lambda f, o=orientation: oriented.save(f, "TIFF", tiffinfo={274: o}))
    made["pil_grey_16bit_orientation_6.tif"] = lambda f: oriented.convert("I").point(
        lambda v: v * 257).convert("I;16").save(f, "TIFF", tiffinfo={274: 6})
    made["pil_palette_orientation_8.tif"] = lambda f: oriented.convert("P").save(f, "TIFF", tiffinfo={274: 8})
    made["pil_group4_orientation_5.tif"] = lambda f: oriented.convert("1").save(
        f, "TIFF", compression="group4", tiffinfo={274: 5})
    return made


def rgba_picture(picture):
    alpha = Image.frombytes("L", picture.size, bytes((x * 13 + y * 7) % 256 for y in range(picture.height)
                                                     for x in range(picture.width)))
    rgba = picture.convert("RGBA")
    rgba.putalpha(alpha)
    return rgba


def pil_webps(base):
    """WebP files PIL writes: name -> function that saves one."""
    small = base.resize((41, 29))
    rgba = rgba_picture(small)
    frames = [small.rotate(angle) for angle in (0, 30, 60)]
    return {
        "pil_lossy.webp": lambda f: small.save(f, "WEBP", quality=80),
        "pil_lossless.webp": lambda f: small.save(f, "WEBP", lossless=True),
        "pil_lossy_alpha.webp": lambda f: rgba.save(f, "WEBP", quality=80),
        "pil_lossless_alpha.webp": lambda f: rgba.save(f, "WEBP", lossless=True),
        "pil_tall_lossy.webp": lambda f: base.resize((64, 400)).save(f, "WEBP", quality=90),
        "pil_animated.webp": lambda f: frames[0].save(f, "WEBP", save_all=True, append_images=frames[1:],
                                                      duration=100, loop=0),
        "pil_animated_alpha.webp": lambda f: rgba.save(f, "WEBP", save_all=True, lossless=True,
                                                       append_images=[rgba.rotate(45), rgba.rotate(90)]),
    }


def tiff_with(data, tag, value):
    """The file with the first directory's `tag` (a SHORT or LONG of one value) set to
    `value`, in place."""
    data = bytearray(data)
    order = "<" if data[:2] == b"II" else ">"
    at = struct.unpack_from(order + "I", data, 4)[0]
    for i in range(struct.unpack_from(order + "H", data, at)[0]):
        entry = at + 2 + 12 * i
        found, kind = struct.unpack_from(order + "HH", data, entry)
        if found == tag:
            struct.pack_into(order + ("H" if kind == SHORT else "I"), data, entry + 8, value)
            return bytes(data)
    raise ValueError(f"no tag {tag}")


def webp_with_canvas(data, width, height):
    """An extended WebP file with its canvas (VP8X) set to width x height."""
    data = bytearray(data)
    assert data[12:16] == b"VP8X"
    data[24:27] = (width - 1).to_bytes(3, "little")
    data[27:30] = (height - 1).to_bytes(3, "little")
    return bytes(data)


def damaged_cases(seeds, generator, write, copies, head, in_head=0.6, cut_refused=None):
    """`copies` damaged copies of each (plug-in, path) seed, the same ones every run: every
    third cut short, the others with a few bytes changed, mostly (`in_head` of them) in the
    first `head` bytes (the headers, where sizes and counts live). Whatever a plug-in
    answers, it does not crash or leak, and a picture it hands back passes the check; with
    `cut_refused` (the answers accepted), every cut copy must be refused."""
    cases = []
    for plugin, path in seeds:
        with open(path, "rb") as f:
            original = f.read()
        for number in range(copies):
            data = bytearray(original)
            name = f"damaged_{os.path.basename(path)}_{number}"
            if number % 3 == 0:
                data = data[:generator.randrange(1, len(data))]
                if cut_refused is not None:
                    cases.append(Case(f"damaged/{name}", plugin, write(name, bytes(data)), "refuse",
                                      check=cut_refused, reason="cut short"))
                    continue
            else:
                for _ in range(generator.randrange(1, 9)):
                    where = generator.randrange(min(len(data), head) if generator.random() < in_head else len(data))
                    data[where] = generator.randrange(256)
            cases.append(Case(f"damaged/{name}", plugin, write(name, bytes(data)), "any"))
    return cases


def webp_tiff_cases(made, write, read, base):
    """Every case of the WebP and TIFF plug-ins: the libraries' own files, files PIL
    writes, hand-made ones, broken and damaged ones, the others' files, cancelling and
    input by file name."""
    cases = []
    webp_files = sorted(glob.glob(os.path.join(WEBP_SOURCE, "**", "*.webp"), recursive=True))
    assert webp_files, f"no WebP files under {WEBP_SOURCE}"
    for path in webp_files:
        cases.append(Case(f"libwebp/{os.path.relpath(path, WEBP_SOURCE)}", "ifwebp", path, "decode",
                          check=webp_reference))
    for path in sorted(glob.glob(os.path.join(TIFF_IMAGES, "*.tif*"))):
        key = os.path.basename(path)
        if key in TIFF_REFUSED:
            code, why = TIFF_REFUSED[key]
            cases.append(Case(f"libtiff/{key}", "iftiff", path, "refuse", check=(code,), reason=why))
        elif key in TIFF_NO_REFERENCE:
            size, why = TIFF_NO_REFERENCE[key]
            cases.append(Case(f"libtiff/{key}", "iftiff", path, "decode", check=size, reason=why))
        else:
            cases.append(Case(f"libtiff/{key}", "iftiff", path, "decode", check=tiff_reference))
    for plugin, makers, reference in (("ifwebp", pil_webps(base), webp_reference),
                                      ("iftiff", pil_tiffs(base), tiff_reference)):
        for name, save in makers.items():
            path = os.path.join(made, name)
            save(path)
            cases.append(Case(f"made/{name}", plugin, path, "decode", check=reference))
    for name, data in made_tiffs(base).items():
        original, why = TIFF_SAME_AS.get(name, (name, ""))
        cases.append(Case(f"made/{name}", "iftiff", write(name, data), "decode", check=tiff_reference,
                          reason=why, original=os.path.join(made, original)))

    lossy = read(os.path.join(made, "pil_lossy.webp"))
    lossless = read(os.path.join(made, "pil_lossless_alpha.webp"))
    animated = read(os.path.join(made, "pil_animated.webp"))
    raw = read(os.path.join(made, "pil_rgb.tif"))
    hand = made_tiffs(base)
    deflate, packbits = hand["made_rgb_deflate.tif"], hand["made_rgb_packbits.tif"]
    tiles = hand["made_rgb_tiles.tif"]
    lzw = read(os.path.join(made, "pil_lzw.tif"))
    lzw_strip = struct.unpack_from("<I", tiff_strip_entry(lzw), 0)[0]
    damaged_lzw = bytearray(lzw)
    damaged_lzw[lzw_strip + 10:lzw_strip + 30] = bytes(range(200, 220))
    damaged_deflate = bytearray(deflate)
    damaged_deflate[-30:-20] = b"\xff" * 10
    group4 = read(os.path.join(made, "pil_group4.tif"))
    g4_strip = struct.unpack_from("<I", tiff_strip_entry(group4), 0)[0]
    damaged_g4 = bytearray(group4)
    damaged_g4[g4_strip + 5:g4_strip + 25] = b"\xff" * 20
    jpeg = read(os.path.join(made, "pil_jpeg.tif"))
    jpeg_strip = struct.unpack_from("<I", tiff_strip_entry(jpeg), 0)[0]
    damaged_jpeg = bytearray(jpeg)
    damaged_jpeg[jpeg_strip + 300:jpeg_strip + 340] = b"\0" * 40
    float_tags = {**tiff_tags(3, 2, 8, 1, 1), 339: (SHORT, [3])}
    broken = [
        ("ifwebp", "webp_cut_in_half.webp", lossy[:len(lossy) // 2], BROKEN),
        ("ifwebp", "webp_lossless_cut_in_half.webp", lossless[:len(lossless) // 2], BROKEN),
        ("ifwebp", "webp_animated_cut.webp", animated[:len(animated) * 2 // 3], BROKEN),
        ("ifwebp", "webp_header_only.webp", lossy[:20], BROKEN),
        ("ifwebp", "webp_not_webp.webp", lossy[:8] + b"WEBX" + lossy[12:], UNKNOWN),
        ("ifwebp", "webp_damaged_lossy.webp", lossy[:40] + b"\xff" * 60 + lossy[100:], BROKEN),
        ("ifwebp", "webp_animated_huge_canvas.webp", webp_with_canvas(animated, 60000, 60000), TOO_LARGE),
        ("iftiff", "tiff_cut_in_strips.tif", raw[:len(raw) // 2], BROKEN),
        ("iftiff", "tiff_deflate_cut.tif", deflate[:len(deflate) - 40], BROKEN),
        ("iftiff", "tiff_packbits_cut.tif", packbits[:len(packbits) - 40], BROKEN),
        ("iftiff", "tiff_tiles_cut.tif", tiles[:len(tiles) - 500], BROKEN),
        ("iftiff", "tiff_lzw_damaged_strip.tif", bytes(damaged_lzw), BROKEN),
        ("iftiff", "tiff_deflate_damaged_strip.tif", bytes(damaged_deflate), BROKEN),
        ("iftiff", "tiff_group4_damaged_strip.tif", bytes(damaged_g4), BROKEN),
        ("iftiff", "tiff_jpeg_damaged_strip.tif", bytes(damaged_jpeg), BROKEN),
        ("iftiff", "tiff_header_only.tif", raw[:8], BROKEN),
        ("iftiff", "tiff_directory_past_file.tif", raw[:4] + struct.pack("<I", 1 << 20) + raw[8:], BROKEN),
        ("iftiff", "tiff_strip_offset_past_file.tif", tiff_with(raw, 273, len(raw) + 4000), BROKEN),
        ("iftiff", "tiff_lzw_cut_in_half.tif", lzw[:len(lzw) // 2], BROKEN),
        ("iftiff", "tiff_not_tiff.tif", b"II\x2b\x01" + raw[4:], UNKNOWN),
        ("iftiff", "tiff_zero_width.tif", tiff_with(raw, 256, 0), BROKEN),
        ("iftiff", "tiff_huge_dimensions.tif", tiff_with(tiff_with(raw, 256, 100000), 257, 100000), TOO_LARGE),
        ("iftiff", "tiff_floating_point.tif", tiff_file(float_tags, [bytes(3)] * 2), UNKNOWN),
    ]
    for plugin, name, data, codes in broken:
        cases.append(Case(f"broken/{name}", plugin, write(name, data), "refuse", check=codes, reason="made broken"))

    # Tiles as large as the picture rounded up to the step of tile sides (16) decode; a
    # 1x1 picture in one tile of 65536 x 16384 (1 GiB of deflated zeros in 1 MB) is refused
    # before its tile is allocated.
    one_tile = Image.new("RGB", (32, 32))
    one_tile.paste(base.resize((17, 17)), (0, 0))
    rounded_tags = {**tiff_tags(17, 17, 8, 3, 2), 322: (LONG, [32]), 323: (LONG, [32])}
    del rounded_tags[278]
    name = "tiff_one_tile_of_rounded_size.tif"
    cases.append(Case(f"made/{name}", "iftiff", write(name, tiff_file(rounded_tags, [one_tile.tobytes()], tiled=True)),
                      "decode", check=tiff_reference))
    squeeze = zlib.compressobj(9)
    zeros = bytes(1 << 20)
    huge_tile = b"".join(squeeze.compress(zeros) for _ in range(1024)) + squeeze.flush()
    huge_tags = {**tiff_tags(1, 1, 8, 1, 1), 259: (SHORT, [8]), 322: (LONG, [65536]), 323: (LONG, [16384])}
    del huge_tags[278]
    name = "tiff_tile_larger_than_picture.tif"
    cases.append(Case(f"claims/{name}", "iftiff", write(name, tiff_file(huge_tags, [huge_tile], tiled=True)),
                      "refuse", check=BROKEN, reason="one tile claims 1 GiB for one pixel",
                      peak_bound=CLAIM_PEAK_BYTES))

    seeds = [("ifwebp", os.path.join(made, n)) for n in ("pil_lossy.webp", "pil_lossless_alpha.webp",
                                                         "pil_animated.webp")]
    seeds += [("iftiff", os.path.join(made, n)) for n in ("pil_lzw.tif", "pil_jpeg.tif", "pil_group4.tif",
                                                          "pil_palette.tif")]
    seeds += [("iftiff", write(n, hand[n])) for n in ("made_rgb_tiles.tif", "made_rgb_deflate.tif")]
    cases += damaged_cases(seeds, random.Random(20261230), write, copies=16, head=200)

    samples = {
        "ifwebp": os.path.join(made, "pil_lossy.webp"),
        "iftiff": os.path.join(made, "pil_rgb.tif"),
        "ifpng": os.path.join(PNGSUITE, "basn2c08.png"),
        "ifjpeg": os.path.join(JPEG_IMAGES, "testorig.jpg"),
        "ifgif": os.path.join(GIF_PICS, "porsche.gif"),
        "ifbmp": os.path.join(JPEG_IMAGES, "vgl_5674_0098.bmp"),
    }
    for plugin in samples:
        for other, path in samples.items():
            if other != plugin and {"ifwebp", "iftiff"} & {plugin, other}:
                cases.append(Case(f"foreign/{plugin}-{other}", plugin, path, "foreign", check=(2,)))
    tall = {"ifwebp": os.path.join(made, "pil_tall_lossy.webp"), "iftiff": os.path.join(TIFF_IMAGES, "rgb-3c-8b.tiff")}
    for plugin, path in tall.items():
        for at in (1, 3):
            cases.append(Case(f"cancel/{plugin}-at-{at}", plugin, path, "cancel", extra=["--cancel-at", str(at)]))
    for plugin, reference in (("ifwebp", webp_reference), ("iftiff", tiff_reference)):
        path = samples[plugin]
        cases.append(Case(f"flag0/{plugin}", plugin, path, "decode", extra=["--flag0"], check=reference))
        prefixed = write(f"prefixed_{plugin}", b"\xa5" * 1000 + read(path))
        cases.append(Case(f"flag0/{plugin}-offset", plugin, prefixed, "decode",
                          extra=["--flag0", "--offset", "1000"], check=reference, original=path))
    return cases


def tiff_strip_entry(data):
    """The value field of the first directory's StripOffsets entry (little-endian files)."""
    at = struct.unpack_from("<I", data, 4)[0]
    for i in range(struct.unpack_from("<H", data, at)[0]):
        entry = at + 2 + 12 * i
        tag, kind, count = struct.unpack_from("<HHI", data, entry)
        if tag == 273:
            field = data[entry + 8:entry + 12]
            if count == 1:
                return field
            return data[struct.unpack("<I", field)[0]:]
    raise ValueError("no StripOffsets")


def heif_made(made):
    """HEIC files made with heif-enc from pictures PIL makes: name -> path. Odd sizes
    (chroma at half size), lossy and lossless, grey, alpha, 10 bits, a thumbnail, two
    images, and the eight EXIF orientations of a JPEG, which heif-enc writes as irot and
    imir boxes."""
    base = Image.open(os.path.join(JPEG_IMAGES, "testorig.jpg")).convert("RGB")
    picture = base.resize((61, 47))
    alpha = Image.frombytes("L", picture.size, bytes((x * 4 + y * 5) % 256 for y in range(47) for x in range(61)))
    rgba = picture.copy()
    rgba.putalpha(alpha)
    sources = {"rgb.png": picture, "rgba.png": rgba, "grey.png": picture.convert("L"),
               "second.png": base.resize((40, 30))}
    for name, image in sources.items():
        image.save(os.path.join(made, "heif_source_" + name))
    src = lambda name: os.path.join(made, "heif_source_" + name)
    out = lambda name: os.path.join(made, name)
    files = {
        "heif_made_rgb_q90.heic": heif_enc(src("rgb.png"), out("heif_made_rgb_q90.heic"), "-q", "90"),
        "heif_made_rgb_q20.heic": heif_enc(src("rgb.png"), out("heif_made_rgb_q20.heic"), "-q", "20"),
        "heif_made_lossless_444.heic": heif_enc(src("rgb.png"), out("heif_made_lossless_444.heic"), "-L",
                                                "-p", "chroma=444"),
        "heif_made_grey.heic": heif_enc(src("grey.png"), out("heif_made_grey.heic"), "-q", "80"),
        "heif_made_alpha.heic": heif_enc(src("rgba.png"), out("heif_made_alpha.heic"), "-q", "80"),
        "heif_made_thumbnail.heic": heif_enc(src("rgb.png"), out("heif_made_thumbnail.heic"), "-t", "16"),
    }
    # 10 bits per sample, from a 16-bit PNG: the plug-in keeps the high 8 bits, as PIL reads
    # heif-convert's 16-bit PNG.
    write_deep_png(src("deep.png"), 33, 21)
    files["heif_made_10_bits.heic"] = heif_enc(src("deep.png"), out("heif_made_10_bits.heic"), "-b", "10", "-q", "90")
    files["heif_made_two_images.heic"] = out("heif_made_two_images.heic")
    heif_tool("heif-enc", "-q", "80", "-o", files["heif_made_two_images.heic"], src("rgb.png"), src("second.png"))
    oriented = base.resize((37, 23))
    for orientation in range(1, 9):
        jpeg = out(f"heif_source_orientation_{orientation}.jpg")
        with open(jpeg, "wb") as f:
            f.write(jpeg_with_app1(oriented, heif_exif_app1(orientation)))
        name = f"heif_made_orientation_{orientation}.heic"
        files[name] = heif_enc(jpeg, out(name), "-q", "90")
    return files


def write_deep_png(path, w, h, alpha=False):
    """A 16-bit RGB (or RGBA) PNG of ramps that use the low bits too."""
    channels = 4 if alpha else 3
    rows = b"".join(b"\0" + b"".join(struct.pack(">HHHH", x * 2000 % 65536, y * 3000 % 65536, (x + y) * 1500 % 65536,
                                                 (x * y * 700 + 999) % 65536)[:2 * channels]
                                     for x in range(w)) for y in range(h))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n"
                + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 16, 6 if alpha else 2, 0, 0, 0))
                + png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b""))


def heif_exif_app1(orientation):
    """An APP1 Exif segment with only the Orientation tag, ending with its IFD: libheif 1.15
    (heif-enc) reads the tag only from an IFD that ends the Exif data."""
    tiff = b"II" + struct.pack("<HI", 42, 8) + struct.pack("<H", 1) + struct.pack("<HHIHH", 0x0112, 3, 1,
                                                                                 orientation, 0)
    body = b"Exif\0\0" + tiff
    return b"\xff\xe1" + struct.pack(">H", 2 + len(body)) + body


def check_heif_orientation(heic, jpeg):
    """heif-convert's picture of a file made from a JPEG with an EXIF orientation is that
    JPEG turned as the tag says (closer to it than to the unturned one): the irot and imir
    boxes were written and are applied."""
    reference = heif_reference(heic)[0]
    source = Image.open(jpeg)
    turned = ImageOps.exif_transpose(source).convert("RGB")
    unturned = source.convert("RGB")
    assert reference.size == turned.size, f"heif-convert gives {reference.size}, turned {turned.size}"
    near = mean_difference(reference, turned)
    if unturned.size == turned.size and unturned.tobytes() != turned.tobytes():
        assert near < mean_difference(reference, unturned), "heif-convert's picture is not turned"
    assert near < 8, f"heif-convert's picture differs from the turned JPEG by {near:.1f} on average"


def mean_difference(a, b):
    return sum(abs(x - y) for x, y in zip(a.tobytes(), b.tobytes())) / len(a.tobytes())


def heif_with_box(data, kind, change):
    """The file with the payload of its last box of `kind` (found by its type bytes after
    a size) replaced by change(payload) of the same length."""
    at = data.rindex(kind) - 4
    size = struct.unpack(">I", data[at:at + 4])[0]
    payload = data[at + 8:at + size]
    new = change(payload)
    assert len(new) == len(payload)
    return data[:at + 8] + new + data[at + size:]


def heif_ispe(width, height):
    """An ispe payload (version and flags, then width and height)."""
    return lambda payload: payload[:4] + struct.pack(">II", width, height)


def isobmff_boxes(data):
    """The boxes of a window of an ISO base media file: (type, payload) in order."""
    at, boxes = 0, []
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if size == 1:
            size, header = struct.unpack(">Q", data[at + 8:at + 16])[0], 16
        elif size == 0:
            size = len(data) - at
        boxes.append((kind, data[at + header:at + size]))
        at += size
    return boxes


def isobmff_box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def heif_primary_tile(data):
    """The hvcC property box and the coded bytes of the one coded picture of a file
    heif-enc made from one picture without metadata (one hvcC, one item in the file, in
    one extent; heif-enc makes a picture of odd size a grid of that one tile)."""
    meta = dict(isobmff_boxes(data))[b"meta"]
    boxes = dict(isobmff_boxes(meta[4:]))
    ipco = dict(isobmff_boxes(boxes[b"iprp"]))[b"ipco"]
    hvcc = [isobmff_box(kind, payload) for kind, payload in isobmff_boxes(ipco) if kind == b"hvcC"][0]
    iloc = boxes[b"iloc"]
    version, sizes, more = iloc[0], iloc[4], iloc[5]
    assert version in (0, 1) and sizes == 0x44 and more >> 4 in (0, 4) and more & 15 == 0, "iloc of another layout"
    base_size = more >> 4
    count = struct.unpack(">H", iloc[6:8])[0]
    at = 8
    found = []
    for _ in range(count):
        method = struct.unpack(">H", iloc[at + 2:at + 4])[0] & 15 if version == 1 else 0
        at += 2 + (2 if version == 1 else 0) + 2
        base = struct.unpack(">I", iloc[at:at + 4])[0] if base_size else 0
        at += base_size
        extents = struct.unpack(">H", iloc[at:at + 2])[0]
        at += 2
        for _ in range(extents):
            offset, length = struct.unpack(">II", iloc[at:at + 8])
            at += 8
            if method == 0:
                assert extents == 1, "heif-enc wrote the coded picture in pieces"
                found.append(data[base + offset:base + offset + length])
    assert len(found) == 1, "not one item in the file"
    return hvcc, found[0]


def heif_grid(tile_file, grid_size, declared, tile_size, tiles=(1, 1)):
    """A HEIC whose primary image is a grid of rows x columns references to the one coded
    picture of `tile_file`: the grid's header gives `grid_size` (32-bit fields), its ispe
    `declared`, the tile's ispe `tile_size`."""
    hvcc, coded = heif_primary_tile(tile_file)
    rows, columns = tiles
    ftyp = isobmff_box(b"ftyp", b"heic" + struct.pack(">I", 0) + b"mif1heic")
    full = lambda version, flags=0: struct.pack(">I", version << 24 | flags)
    infe = lambda item, kind, hidden: isobmff_box(b"infe", full(2, 1 if hidden else 0) + struct.pack(">HH", item, 0)
                                                  + kind + b"\0")
    grid_header = struct.pack(">BBBBII", 0, 1, rows - 1, columns - 1, *grid_size)
    ispe = lambda size: isobmff_box(b"ispe", full(0) + struct.pack(">II", *size))
    ipco = isobmff_box(b"ipco", hvcc + ispe(tile_size) + ispe(declared))
    ipma = isobmff_box(b"ipma", full(0) + struct.pack(">I", 2) + struct.pack(">HBB", 1, 1, 3)
                       + struct.pack(">HBBB", 2, 2, 0x81, 2))
    iref = isobmff_box(b"iref", full(0) + isobmff_box(b"dimg", struct.pack(">HH", 1, rows * columns)
                                                      + struct.pack(">H", 2) * (rows * columns)))

    def meta_with(coded_at):
        iloc = isobmff_box(b"iloc", full(1) + bytes([0x44, 0x00]) + struct.pack(">H", 2)
                           + struct.pack(">HHHH", 1, 1, 0, 1) + struct.pack(">II", 0, len(grid_header))
                           + struct.pack(">HHHH", 2, 0, 0, 1) + struct.pack(">II", coded_at, len(coded)))
        return isobmff_box(b"meta", full(0) + isobmff_box(b"hdlr", full(0) + b"\0" * 4 + b"pict" + b"\0" * 13)
                           + isobmff_box(b"pitm", full(0) + struct.pack(">H", 1))
                           + isobmff_box(b"iinf", full(0) + struct.pack(">H", 2) + infe(1, b"grid", False)
                                         + infe(2, b"hvc1", True))
                           + iref + isobmff_box(b"iprp", ipco + ipma) + iloc + isobmff_box(b"idat", grid_header))
    coded_at = len(ftyp) + len(meta_with(0)) + 8
    return ftyp + meta_with(coded_at) + isobmff_box(b"mdat", coded)


def heif_cases(made, write, read):
    """The HEIC plug-in's cases: libheif's example and fuzzing files, files heif-enc makes,
    broken and damaged ones, each checked against heif-convert."""
    global HEIF_REFERENCE_DIR
    HEIF_REFERENCE_DIR = os.path.join(made, "heif-convert")
    cases = []
    for path in sorted(glob.glob(os.path.join(HEIF_EXAMPLES, "*.heic"))):
        cases.append(Case(f"libheif/{os.path.basename(path)}", "ifheif", path, "decode", check=heif_reference))
    corpus = sorted(glob.glob(os.path.join(HEIF_CORPUS, "*.heic")))
    assert {os.path.basename(p) for p in corpus} >= HEIF_CORPUS_DECODED, "libheif's corpus lacks its samples"
    for path in corpus:
        name = f"libheif-corpus/{os.path.basename(path)}"
        if os.path.basename(path) in HEIF_CORPUS_DECODED:
            cases.append(Case(name, "ifheif", path, "decode", check=heif_reference))
        else:
            cases.append(Case(name, "ifheif", path, "refuse", check=BROKEN + UNKNOWN + TOO_LARGE,
                              reason="a fuzzer's find that heif-convert refuses too"))
    files = heif_made(made)
    for name, path in files.items():
        if "orientation" in name:
            check_heif_orientation(path, path.replace("heif_made_", "heif_source_").replace(".heic", ".jpg"))
        cases.append(Case(f"made/{name}", "ifheif", path, "decode", check=heif_reference))

    # Cut short anywhere, damaged item sizes and brands, sizes past the limits.
    heic = read(files["heif_made_rgb_q90.heic"])
    mdat = heic.index(b"mdat") - 4
    broken = {
        "heif_cut_in_half.heic": (heic[:len(heic) // 2], BROKEN),
        "heif_cut_in_meta.heic": (heic[:mdat // 2], BROKEN),
        "heif_cut_before_mdat.heic": (heic[:mdat], BROKEN),
        "heif_without_last_byte.heic": (heic[:-1], BROKEN),
        "heif_ftyp_only.heic": (heic[:struct.unpack(">I", heic[:4])[0]], BROKEN),
        "heif_zero_width.heic": (heif_with_box(heic, b"ispe", heif_ispe(0, 47)), BROKEN),
        "heif_huge_dimensions.heic": (heif_with_box(heic, b"ispe", heif_ispe(30000, 30000)), TOO_LARGE),
        "heif_past_size_limit.heic": (heif_with_box(heic, b"ispe", heif_ispe(65535, 65535)), TOO_LARGE),
    }
    for name, (data, codes) in broken.items():
        cases.append(Case(f"broken/{name}", "ifheif", write(name, data), "refuse", check=codes,
                          reason="made broken"))

    # Grids of the one coded tile (64 x 48) of a made file: their header, the image's ispe
    # and the tile's ispe in agreement decode as heif-convert decodes them; a grid that
    # claims more than the image declares, or tiles that do, is refused before libheif
    # allocates the grid at its own size.
    rgb = read(files["heif_made_rgb_q90.heic"])
    grids = {
        "heif_grid_one_tile.heic": ((61, 47), (61, 47), (64, 48), (1, 1)),
    }
    for name, layout in grids.items():
        cases.append(Case(f"made/{name}", "ifheif", write(name, heif_grid(rgb, *layout)), "decode",
                          check=heif_reference))
    claims = {
        "heif_grid_larger_than_declared.heic": ((30000, 30000), (64, 48), (64, 48), (1, 1)),
        "heif_grid_smaller_than_declared.heic": ((32, 24), (61, 47), (64, 48), (1, 1)),
        "heif_grid_tile_larger_than_grid.heic": ((61, 47), (61, 47), (30000, 30000), (1, 1)),
        "heif_grid_column_of_tiles_outside.heic": ((61, 47), (61, 47), (64, 48), (1, 2)),
        "heif_grid_tiles_short_of_grid.heic": ((200, 47), (200, 47), (64, 48), (1, 2)),
        "heif_grid_declared_other_shape.heic": ((61, 47), (47, 47), (64, 48), (1, 1)),
        # Sides swapped are let through (heif-enc declares a turned grid so) but, with no
        # turn, not the size decoded.
        "heif_grid_declared_turned.heic": ((61, 47), (47, 61), (64, 48), (1, 1)),
    }
    for name, layout in claims.items():
        cases.append(Case(f"claims/{name}", "ifheif", write(name, heif_grid(rgb, *layout)), "refuse",
                          check=BROKEN, reason="the grid claims more than the image shows",
                          peak_bound=CLAIM_PEAK_BYTES))

    # The head test reads the brands of the ftyp box, which comes first: one of HEVC or AV1
    # stills is needed; the generic ones are not enough, nor one of HEVC sequences alone
    # (heif-convert refuses such a file too). HEVC data under the AV1 brand decodes as
    # HEVC: libheif goes by each item's type.
    def with_brands(major, *compatible):
        size = struct.unpack(">I", heic[:4])[0]
        assert size == 16 + 4 * len(compatible), "made file's ftyp box has another brand count"
        return heic[:8] + major + heic[12:16] + b"".join(compatible) + heic[size:]
    heads = {
        "heif_brands_heix.heic": (with_brands(b"heix", b"mif1", b"heix"), "decode"),
        "heif_brands_compatible_heis.heic": (with_brands(b"mif1", b"mif1", b"heis"), "decode"),
        "heif_brands_sequence_only.heic": (with_brands(b"msf1", b"mif1", b"hevc"), "foreign"),
        "heif_brands_mif1_only.heic": (with_brands(b"mif1", b"mif1", b"miaf"), "foreign"),
        "heif_brands_avif.heic": (with_brands(b"avif", b"mif1", b"avif"), "decode"),
        "heif_ftyp_renamed.heic": (heic[:4] + b"ftyq" + heic[8:], "foreign"),
    }
    # The primary item moved to the second of two images (pitm names its item ID, ispe
    # tells the two apart): that one is decoded, not the first.
    two = files["heif_made_two_images.heic"]
    listed = [line for line in heif_tool("heif-info", two).splitlines() if line.startswith("image: ")]
    ids = [int(line.split("id=")[1].split(")")[0]) for line in listed]
    assert len(ids) == 2, f"heif-enc made images {listed}"
    second = heif_with_box(read(two), b"pitm", lambda payload: payload[:4] + struct.pack(">H", ids[1]))
    heads["heif_second_image_primary.heic"] = (second, "decode")
    for name, (data, want) in heads.items():
        path = write(name, data)
        if want == "decode":
            cases.append(Case(f"made/{name}", "ifheif", path, "decode", check=heif_reference))
        else:
            cases.append(Case(f"head/{name}", "ifheif", path, "foreign", check=UNKNOWN))

    # Cut anywhere: always refused, never handed back part grey. Damaged mostly in the boxes
    # before the coded data, where sizes, counts and offsets live.
    seeds = [files["heif_made_rgb_q90.heic"], files["heif_made_alpha.heic"],
             files["heif_made_orientation_6.heic"], os.path.join(HEIF_CORPUS, "colors-with-alpha-thumbnail.heic")]
    cases += damaged_cases([("ifheif", path) for path in seeds], random.Random(20261230), write, copies=24,
                           head=400, in_head=0.7, cut_refused=BROKEN)
    return cases


# --- AVIF: made with heif-enc -A (libaom), read back with heif-convert ---------------------

def av1_depths(path):
    """(bits per sample, monochrome) of each av1C box of an AVIF file, in file order: the
    colour image's and, when it has one, the alpha image's."""
    with open(path, "rb") as f:
        data = f.read()
    depths, at = [], data.find(b"av1C")
    while at >= 0:
        flags = data[at + 6]
        bits = 12 if flags & 0x20 else 10 if flags & 0x40 else 8
        depths.append((bits, bool(flags & 0x10)))
        at = data.find(b"av1C", at + 4)
    return depths


def avif_made(made):
    """AVIF files made with heif-enc -A from the pictures heif_made left in `made`: name ->
    path. 4:2:0 at an odd size, 4:4:4, lossless RGB, grey, alpha, 10 bits (4:2:2: Debian's
    libaom refuses 10-bit 4:2:0 and 10-bit alpha), 12 bits with and without alpha, a
    thumbnail, the eight EXIF orientations as irot and imir boxes, and a grid of four tiles
    cropped at its right and bottom edges."""
    src = lambda name: os.path.join(made, "heif_source_" + name)
    out = lambda name: os.path.join(made, name)
    write_deep_png(src("deep_even.png"), 34, 22)
    write_deep_png(src("deep_alpha.png"), 33, 21, alpha=True)
    made_with = {
        "avif_made_rgb_q80.avif": ("rgb.png", "-q", "80"),
        "avif_made_rgb_q20.avif": ("rgb.png", "-q", "20"),
        "avif_made_444.avif": ("rgb.png", "-q", "80", "-p", "chroma=444"),
        "avif_made_lossless_rgb.avif": ("rgb.png", "-L", "-p", "chroma=444", "--matrix_coefficients=0"),
        "avif_made_grey.avif": ("grey.png", "-q", "80"),
        "avif_made_alpha.avif": ("rgba.png", "-q", "80"),
        "avif_made_thumbnail.avif": ("rgb.png", "-q", "80", "-t", "16"),
        "avif_made_10_bits_422.avif": ("deep_even.png", "-b", "10", "-q", "90", "-p", "chroma=422"),
        "avif_made_12_bits.avif": ("deep.png", "-b", "12", "-q", "90"),
        "avif_made_12_bits_alpha.avif": ("deep_alpha.png", "-b", "12", "-q", "90"),
    }
    files = {name: heif_enc(src(source), out(name), "-A", *options)
             for name, (source, *options) in made_with.items()}
    want_depths = {"avif_made_grey.avif": [(8, True)], "avif_made_alpha.avif": [(8, True), (8, False)],
                   "avif_made_10_bits_422.avif": [(10, False)], "avif_made_12_bits.avif": [(12, False)],
                   "avif_made_12_bits_alpha.avif": [(12, True), (12, False)]}
    for name, want in want_depths.items():
        got = av1_depths(files[name])
        assert got == want, f"heif-enc made {name} with (bits, monochrome) {got}, want {want}"
    for orientation in range(1, 9):
        name = f"avif_made_orientation_{orientation}.avif"
        files[name] = heif_enc(src(f"orientation_{orientation}.jpg"), out(name), "-A", "-q", "90")
    # The grid: a 64 x 32 picture in four 32 x 16 tiles, shown as 60 x 30.
    whole = Image.open(src("rgb.png")).resize((64, 32))
    whole.crop((0, 0, 60, 30)).save(src("grid.png"))
    tiles = []
    for row in range(2):
        for column in range(2):
            tile = src(f"tile_{row}{column}.png")
            whole.crop((column * 32, row * 16, column * 32 + 32, row * 16 + 16)).save(tile)
            with open(heif_enc(tile, out(f"avif_tile_{row}{column}.avif"), "-A", "-q", "90"), "rb") as f:
                tiles.append(avif_grid.single_tile(f.read()))
    name = "avif_made_grid_2x2_cropped.avif"
    with open(out(name), "wb") as f:
        f.write(avif_grid.grid_avif(tiles, 2, 2, (32, 16), (60, 30)))
    files[name] = out(name)
    return files


def avif_without_item_data(avif):
    """The single-image AVIF file heif-enc writes with its item's one extent made 0 bytes
    long (iloc version 0, 4-byte offsets, lengths and base offset, one item)."""
    at = avif.index(b"iloc") - 4
    assert avif[at + 12:at + 14] == b"\x44\x40", "heif-enc wrote another iloc layout"
    extent = at + 12 + 2 + 2 + 2 + 2 + 4 + 2  # sizes, item count, ID, data reference, base offset, extent count
    return avif[:extent + 4] + struct.pack(">I", 0) + avif[extent + 8:]


def check_near_source(avif, source):
    """heif-convert's picture of the file is its source picture, as lossy coding leaves it:
    the file holds what its name says (a grid put together in the right order)."""
    reference = heif_reference(avif)[0]
    want = Image.open(source).convert("RGB")
    assert reference.size == want.size, f"heif-convert gives {reference.size}, the source is {want.size}"
    near = mean_difference(reference, want)
    assert near < 8, f"heif-convert's picture differs from the source by {near:.1f} on average"


def avif_cases(made, write, read):
    """The AVIF cases of the HEIF plug-in: libheif's example, files heif-enc -A makes, a
    grid, broken, damaged and foreign ones, each checked against heif-convert; and a
    camera's .HIF, a HEIC under another name."""
    cases = []
    examples = sorted(glob.glob(os.path.join(HEIF_EXAMPLES, "*.avif")))
    assert examples, f"no AVIF example in {HEIF_EXAMPLES}"
    for path in examples:
        cases.append(Case(f"libheif/{os.path.basename(path)}", "ifheif", path, "decode", check=heif_reference))
    files = avif_made(made)
    for name, path in files.items():
        if "orientation" in name:
            check_heif_orientation(path, path.replace("avif_made_", "heif_source_").replace(".avif", ".jpg"))
        if "grid" in name:
            check_near_source(path, os.path.join(made, "heif_source_grid.png"))
        cases.append(Case(f"made/{name}", "ifheif", path, "decode", check=heif_reference))
    camera = write("CANON_0002.HIF", read(os.path.join(made, "heif_made_rgb_q90.heic")))
    cases.append(Case("made/CANON_0002.HIF", "ifheif", camera, "decode", check=heif_reference))

    avif = read(files["avif_made_rgb_q80.avif"])
    mdat = avif.index(b"mdat") - 4
    grid = read(files["avif_made_grid_2x2_cropped.avif"])
    grid_mdat = grid.index(b"mdat") - 4
    broken = {
        "avif_cut_in_half.avif": (avif[:len(avif) // 2], BROKEN),
        "avif_cut_in_meta.avif": (avif[:mdat // 2], BROKEN),
        "avif_cut_before_mdat.avif": (avif[:mdat], BROKEN),
        "avif_without_last_byte.avif": (avif[:-1], BROKEN),
        "avif_ftyp_only.avif": (avif[:struct.unpack(">I", avif[:4])[0]], BROKEN),
        "avif_zero_width.avif": (heif_with_box(avif, b"ispe", heif_ispe(0, 47)), BROKEN),
        "avif_huge_dimensions.avif": (heif_with_box(avif, b"ispe", heif_ispe(30000, 30000)), TOO_LARGE),
        "avif_grid_cut_in_last_tile.avif": (grid[:len(grid) - 20], BROKEN),
        "avif_grid_cut_before_mdat.avif": (grid[:grid_mdat], BROKEN),
        "avif_item_of_zero_bytes.avif": (avif_without_item_data(avif), BROKEN),
        # The grid's stated size (its ispe, the last one) is not the grid's own.
        "avif_grid_ispe_not_its_size.avif": (heif_with_box(grid, b"ispe", heif_ispe(70, 30)), BROKEN),
    }
    for name, (data, codes) in broken.items():
        cases.append(Case(f"broken/{name}", "ifheif", write(name, data), "refuse", check=codes,
                          reason="made broken"))

    # The AV1 brand among the compatible ones is enough; the brand of AV1 sequences alone
    # is not (heif-convert refuses such a file too).
    def with_brands(major, *compatible):
        size = struct.unpack(">I", avif[:4])[0]
        assert size == 16 + 4 * len(compatible), "made file's ftyp box has another brand count"
        return avif[:8] + major + avif[12:16] + b"".join(compatible) + avif[size:]
    heads = {
        "avif_brands_compatible_avif.avif": (with_brands(b"mif1", b"mif1", b"avif", b"miaf"), "decode"),
        "avif_brands_sequence_only.avif": (with_brands(b"msf1", b"msf1", b"avis", b"miaf"), "foreign"),
        "avif_brands_mif1_only.avif": (with_brands(b"mif1", b"mif1", b"miaf", b"MA1B"), "foreign"),
    }
    # A grid wider than its tiles reach (its descriptor, the file's last 4 bytes, and its
    # ispe say 70 wide): libheif would leave the rest black; tiles that do not cover their
    # grid make a damaged file, refused as the HEIC grids are.
    wider = heif_with_box(grid[:-4] + struct.pack(">HH", 70, 30), b"ispe", heif_ispe(70, 30))
    cases.append(Case("claims/avif_grid_wider_than_tiles.avif", "ifheif",
                      write("avif_grid_wider_than_tiles.avif", wider), "refuse", check=BROKEN,
                      reason="the tiles do not cover the grid"))
    for name, (data, want) in heads.items():
        path = write(name, data)
        if want == "decode":
            cases.append(Case(f"made/{name}", "ifheif", path, "decode", check=heif_reference))
        else:
            cases.append(Case(f"head/{name}", "ifheif", path, "foreign", check=UNKNOWN))

    seeds = [files[name] for name in ("avif_made_rgb_q80.avif", "avif_made_12_bits_alpha.avif",
                                      "avif_made_orientation_6.avif", "avif_made_grid_2x2_cropped.avif")]
    cases += damaged_cases([("ifheif", path) for path in seeds], random.Random(20270105), write, copies=24,
                           head=400, in_head=0.7, cut_refused=BROKEN + UNKNOWN)

    example = examples[0]
    for other in ("ifpng", "ifjpeg", "ifgif", "ifbmp", "ifwebp", "iftiff"):
        cases.append(Case(f"foreign/{other}-avif", other, example, "foreign", check=(2,)))
    for at in (1, 3):
        cases.append(Case(f"cancel/ifheif-avif-at-{at}", "ifheif", example, "cancel", extra=["--cancel-at", str(at)]))
    cases.append(Case("flag0/ifheif-avif", "ifheif", example, "decode", extra=["--flag0"], check=heif_reference))
    prefixed = write("prefixed_ifheif_avif", b"\xa5" * 1000 + read(example))
    cases.append(Case("flag0/ifheif-avif-offset", "ifheif", prefixed, "decode", extra=["--flag0", "--offset", "1000"],
                      check=heif_reference, original=example))
    return cases


# --- the cases ---------------------------------------------------------------------------

class Case:
    def __init__(self, name, plugin, path, want, extra=(), check=None, reason="", original=None,
                 peak_bound=None):
        self.name = name          # unique, also the output file name
        self.plugin = plugin      # "ifpng" ...
        self.path = path
        self.want = want          # "decode", "refuse", "cancel", "foreign"
        self.extra = list(extra)  # more spi_decode arguments
        self.check = check        # decode: reference function; refuse: accepted answers
        self.reason = reason
        self.original = original or path  # the file PIL reads: the picture without a prefix
        # Refusals of files that claim more than they show: the most the call may touch.
        # Such cases run in a driver process of their own, whose peak no large picture has
        # raised before them.
        if peak_bound is None and want == "refuse" and check == TOO_LARGE:
            peak_bound = CLAIM_PEAK_BYTES
        self.peak_bound = peak_bound


def build_cases(work):
    made = os.path.join(work, "made")
    os.makedirs(made, exist_ok=True)

    write = file_writer(made)

    cases = []

    def suite(plugin, folder, pattern, refused, reference, label):
        files = sorted(glob.glob(os.path.join(folder, pattern)))
        assert files, f"no {pattern} in {folder}"
        for path in files:
            key = os.path.relpath(path, folder)
            name = f"{label}/{key}"
            if key in NO_REFERENCE:
                size, why = NO_REFERENCE[key]
                cases.append(Case(name, plugin, path, "decode", check=size, reason=why))
            elif key in refused:
                code, why = refused[key]
                cases.append(Case(name, plugin, path, "refuse", check=(code,), reason=why))
            else:
                cases.append(Case(name, plugin, path, "decode", check=reference))
        return files

    suite("ifpng", PNGSUITE, "*.png", {}, png_reference, "pngsuite")
    suite("ifpng", PNGSUITE, "interlaced/*.png", {}, png_reference, "pngsuite")
    suite("ifpng", TESTPNGS, "*.png", {}, png_reference, "testpngs")
    suite("ifpng", TESTPNGS, "crashers/*.png", PNG_REFUSED, png_reference, "testpngs")
    suite("ifjpeg", JPEG_IMAGES, "*.jpg", JPEG_REFUSED, jpeg_reference, "libjpeg-turbo")
    suite("ifgif", GIF_PICS, "*.gif", GIF_REFUSED, gif_reference, "giflib")
    suite("ifgif", GIF_TESTS, "*.gif", GIF_REFUSED, gif_reference, "giflib-tests")
    suite("ifbmp", JPEG_IMAGES, "*.bmp", BMP_REFUSED, bmp_reference, "libjpeg-turbo")

    # Files PIL writes: more PNG and JPEG kinds, and the BMP depths PIL can write.
    base = Image.open(os.path.join(JPEG_IMAGES, "testorig.jpg")).convert("RGB")
    small = base.resize((41, 29))
    pil_made = [
        ("ifjpeg", "pil_grey.jpg", lambda f: base.convert("L").save(f, "JPEG", quality=90)),
        ("ifjpeg", "pil_progressive.jpg", lambda f: base.save(f, "JPEG", progressive=True)),
        ("ifjpeg", "pil_cmyk_adobe.jpg", lambda f: base.convert("CMYK").save(f, "JPEG")),
        ("ifjpeg", "pil_444.jpg", lambda f: base.save(f, "JPEG", subsampling=0)),
        ("ifbmp", "pil_1bpp.bmp", lambda f: small.convert("1").save(f, "BMP")),
        ("ifbmp", "pil_8bpp_grey.bmp", lambda f: small.convert("L").save(f, "BMP")),
        ("ifbmp", "pil_8bpp_palette.bmp", lambda f: small.convert("P").save(f, "BMP")),
        ("ifbmp", "pil_24bpp.bmp", lambda f: small.save(f, "BMP")),
        ("ifbmp", "pil_32bpp.bmp", lambda f: small.convert("RGBA").save(f, "BMP")),
    ]
    reference = {"ifjpeg": jpeg_reference, "ifbmp": bmp_reference}
    for plugin, name, save in pil_made:
        path = os.path.join(made, name)
        save(path)
        cases.append(Case(f"made/{name}", plugin, path, "decode", check=reference[plugin]))
    # A first image smaller than its logical screen, and one that reaches past it: the
    # picture is the screen (grown to hold the image), the rest in the background index.
    frame = Image.new("P", (5, 4))
    frame.putpalette(bytes(range(48)))
    frame.putdata([(x * 3 + y) % 16 for y in range(4) for x in range(5)])
    buffer = io.BytesIO()
    frame.save(buffer, "GIF")
    gif_frame = buffer.getvalue()
    for name, screen, place in (("made_frame_inside_screen.gif", (9, 8), (2, 3)),
                                ("made_frame_past_screen.gif", (6, 3), (4, 1))):
        data = bytearray(gif_frame)
        data[6:10] = struct.pack("<HH", *screen)
        at = gif_first_image_offset(data)
        data[at + 1:at + 5] = struct.pack("<HH", *place)
        cases.append(Case(f"made/{name}", "ifgif", write(name, bytes(data)), "decode", check=gif_reference))
    for name, data in made_bmps().items():
        size, why = NO_REFERENCE.get(name, (bmp_reference, ""))
        cases.append(Case(f"made/{name}", "ifbmp", write(name, data), "decode", check=size, reason=why))
    for name, data in made_gifs().items():
        cases.append(Case(f"made/{name}", "ifgif", write(name, data), "decode", check=gif_reference))
    # JPEG files without their final EOI marker, or without its second byte (the ten-scan
    # progressive file ending in a lone 0xFF, as Pillow's truncated_jpeg.jpg is): the rows
    # of the whole file.
    for name, original, cut in (("jpeg_without_eoi.jpg", os.path.join(JPEG_IMAGES, "testorig.jpg"), 2),
                                ("jpeg_restarts_without_eoi.jpg", os.path.join(JPEG_IMAGES, "testimgint.jpg"), 2),
                                ("jpeg_progressive_without_eoi.jpg", os.path.join(made, "pil_progressive.jpg"), 2),
                                ("jpeg_progressive_lone_ff_at_end.jpg", os.path.join(made, "pil_progressive.jpg"), 1)):
        with open(original, "rb") as f:
            whole = f.read()
        assert whole.endswith(b"\xff\xd9")
        cases.append(Case(f"made/{name}", "ifjpeg", write(name, whole[:-cut]), "decode", check=jpeg_reference,
                          original=original))
    png_past = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 3, 0, 0, 0))
                + png_chunk(b"PLTE", bytes(range(48)))
                + png_chunk(b"IDAT", zlib.compress(b"".join(b"\0" + bytes((x * 60 + y) % 256 for x in range(4))
                                                            for y in range(4))))
                + png_chunk(b"IEND", b""))
    cases.append(Case("made/png_index_past_palette.png", "ifpng", write("png_index_past_palette.png", png_past),
                      "decode", check=png_reference))
    # tRNS as PIL writes it: palette entries that pixels use, entries that no pixel uses,
    # an RGB key that no pixel has (the last two stay without alpha).
    palette_picture = Image.new("P", (6, 5))
    palette_picture.putpalette(bytes(range(48)))
    palette_picture.putdata([(x + y) % 4 for y in range(5) for x in range(6)])
    rgb_picture = small.resize((6, 5))
    for name, save in (("made_palette_trns.png", lambda f: palette_picture.save(f, "PNG", transparency=bytes([0, 128]))),
                       ("made_palette_trns_unused.png",
                        lambda f: palette_picture.save(f, "PNG", transparency=bytes([255, 255, 255, 255, 0]))),
                       ("made_rgb_key_unused.png", lambda f: rgb_picture.save(f, "PNG", transparency=(1, 2, 3)))):
        path = os.path.join(made, name)
        save(path)
        cases.append(Case(f"made/{name}", "ifpng", path, "decode", check=png_reference))
    # EXIF orientations in both byte orders, on a picture wider than tall; grey and CMYK
    # turned too; values outside 1 to 8 and an XMP segment before the Exif one.
    oriented = base.resize((37, 23))
    for order in ("II", "MM"):
        for orientation in range(1, 9):
            name = f"exif_{order}_orientation_{orientation}.jpg"
            data = jpeg_with_app1(oriented, exif_app1(orientation, order))
            cases.append(Case(f"made/{name}", "ifjpeg", write(name, data), "decode", check=jpeg_reference))
    xmp_body = b"http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>"
    xmp = b"\xff\xe1" + struct.pack(">H", 2 + len(xmp_body)) + xmp_body
    for name, picture, app1 in (("exif_grey_orientation_6.jpg", oriented.convert("L"), exif_app1(6, "II")),
                                ("exif_cmyk_orientation_5.jpg", oriented.convert("CMYK"), exif_app1(5, "MM")),
                                ("exif_orientation_0.jpg", oriented, exif_app1(0, "II")),
                                ("exif_orientation_9.jpg", oriented, exif_app1(9, "MM")),
                                ("exif_after_xmp_orientation_8.jpg", oriented, xmp + exif_app1(8, "MM"))):
        cases.append(Case(f"made/{name}", "ifjpeg", write(name, jpeg_with_app1(picture, app1)), "decode",
                          check=jpeg_reference))

    # Broken files: cut short, damaged, too large.
    def read(path):
        with open(path, "rb") as f:
            return f.read()

    png = read(os.path.join(PNGSUITE, "basn2c08.png"))
    idat = png.index(b"IDAT")
    damaged_idat = bytearray(png)
    damaged_idat[idat + 20:idat + 30] = b"\xff" * 10
    jpeg = read(os.path.join(JPEG_IMAGES, "testorig.jpg"))
    progressive = read(os.path.join(JPEG_IMAGES, "testimgint.jpg"))
    pil_progressive = read(os.path.join(made, "pil_progressive.jpg"))
    last_scan = pil_progressive.rindex(b"\xff\xda")
    in_last_scan = last_scan + (len(pil_progressive) - last_scan) // 2
    # PIL writes libjpeg's default progressive script: ten scans, as cjpeg -progressive.
    scans = scan_data(pil_progressive)
    assert len(scans) == 10, f"pil_progressive.jpg has {len(scans)} scans, want 10"
    arithmetic = read(os.path.join(JPEG_IMAGES, "testimgari.jpg"))
    gif = read(os.path.join(GIF_PICS, "porsche.gif"))
    interlaced_gif = read(os.path.join(GIF_PICS, "treescap-interlaced.gif"))
    bmp = read(os.path.join(JPEG_IMAGES, "vgl_5674_0098.bmp"))
    broken = [
        ("ifpng", "png_cut_in_header.png", png[:20], BROKEN),
        ("ifpng", "png_cut_in_idat.png", png[:idat + 40], BROKEN),
        ("ifpng", "png_without_iend.png", png[:-12], BROKEN),
        ("ifpng", "png_damaged_idat.png", bytes(damaged_idat), BROKEN),
        ("ifpng", "png_signature_only.png", png[:8], BROKEN),
        ("ifpng", "png_not_png.png", b"\x89PNX" + png[4:], UNKNOWN),
        ("ifpng", "png_zero_width.png", png_with_ihdr(0, 10), BROKEN),
        ("ifpng", "png_width_past_limit.png", png_with_ihdr(0x7FFFFFFF, 0x7FFFFFFF), BROKEN),
        ("ifpng", "png_huge_dimensions.png", png_with_ihdr(200000, 200000), TOO_LARGE),
        ("ifpng", "png_bad_depth.png", png_with_ihdr(10, 10, depth=3), BROKEN),
        ("ifjpeg", "jpeg_cut_in_half.jpg", jpeg[:len(jpeg) // 2], BROKEN),
        ("ifjpeg", "jpeg_cut_in_header.jpg", jpeg[:300], BROKEN),
        ("ifjpeg", "jpeg_progressive_cut.jpg", progressive[:len(progressive) * 2 // 3], BROKEN),
        ("ifjpeg", "jpeg_soi_only.jpg", jpeg[:2], UNKNOWN),
        ("ifjpeg", "jpeg_cut_after_soi.jpg", jpeg[:4], BROKEN),
        ("ifjpeg", "jpeg_not_jpeg.jpg", b"\xff\xd9" + jpeg[2:], UNKNOWN),
        ("ifjpeg", "jpeg_progressive_without_last_scan.jpg", pil_progressive[:pil_progressive.rindex(b"\xff\xda")],
         BROKEN),
        # Cut inside the last scan (its last refinement), with and without an EOI put after
        # the cut; a sequential file cut in half with an EOI.
        ("ifjpeg", "jpeg_progressive_cut_in_last_scan.jpg", pil_progressive[:in_last_scan], BROKEN),
        ("ifjpeg", "jpeg_progressive_cut_in_last_scan_with_eoi.jpg", pil_progressive[:in_last_scan] + b"\xff\xd9",
         BROKEN),
        ("ifjpeg", "jpeg_cut_in_half_with_eoi.jpg", jpeg[:len(jpeg) // 2] + b"\xff\xd9", BROKEN),
        # Its data ending a few bytes before the end of the last scan, and before its last byte,
        # with no end marker: the shape of a download cut short.
        ("ifjpeg", "jpeg_progressive_cut_near_end_of_last_scan.jpg", pil_progressive[:scans[-1][1] - 8], BROKEN),
        ("ifjpeg", "jpeg_progressive_cut_before_last_byte.jpg", pil_progressive[:scans[-1][1] - 1], BROKEN),
        ("ifjpeg", "jpeg_arithmetic_without_eoi.jpg", arithmetic[:-2], BROKEN),
        ("ifjpeg", "jpeg_zero_width.jpg", jpeg_with_size(jpeg, 0, 149), BROKEN),
        ("ifjpeg", "jpeg_huge_dimensions.jpg", jpeg_with_size(jpeg, 65500, 65500), TOO_LARGE),
        ("ifgif", "gif_cut_in_half.gif", gif[:len(gif) // 2], BROKEN),
        ("ifgif", "gif_cut_in_colour_table.gif", gif[:40], BROKEN),
        ("ifgif", "gif_interlaced_cut.gif", interlaced_gif[:len(interlaced_gif) - 40], BROKEN),
        ("ifgif", "gif_no_image.gif", gif[:gif_first_image_offset(gif)] + b";", BROKEN),
        ("ifgif", "gif_not_gif.gif", b"GIF88a" + gif[6:], UNKNOWN),
        ("ifgif", "gif_huge_dimensions.gif", gif_with_size(gif, 65535, 65535), TOO_LARGE),
        ("ifgif", "gif_zero_width.gif", gif_with_size(gif, 0, 200), BROKEN),
        ("ifbmp", "bmp_cut_in_half.bmp", bmp[:len(bmp) // 2], BROKEN),
    ]
    # Data ending inside any one scan (a third into it), the later scans missing.
    for number, (start, end) in enumerate(scans[1:], 2):
        broken.append(("ifjpeg", f"jpeg_progressive_cut_in_scan_{number}.jpg",
                       pil_progressive[:start + (end - start) // 3], BROKEN))
    for name, (data, codes) in broken_bmps().items():
        broken.append(("ifbmp", "bmp_" + name, data, codes))
    for plugin, name, data, codes in broken:
        cases.append(Case(f"broken/{name}", plugin, write(name, data), "refuse", check=codes,
                          reason="made broken"))

    # Damaged copies of suite files, the same ones every run: whatever a plug-in answers,
    # it does not crash or leak, and a picture it hands back passes the check.
    damage_seeds = {
        "ifpng": ["basn0g01.png", "basn2c16.png", "basn3p04.png", "basn6a08.png", "ibasn4a16.png",
                  "ibasn3p08.png"],
        "ifjpeg": ["testorig.jpg", "testimgint.jpg", "testimgari.jpg"],
        "ifgif": ["porsche.gif", "treescap-interlaced.gif", "x-trans.gif"],
        "ifbmp": ["vgl_6434_0018a.bmp"],
    }
    folders = {"ifpng": PNGSUITE, "ifjpeg": JPEG_IMAGES, "ifgif": GIF_PICS, "ifbmp": JPEG_IMAGES}
    seeds = [(plugin, os.path.join(folders[plugin], name)) for plugin, names in damage_seeds.items()
             for name in names]
    seeds += [("ifbmp", os.path.join(made, name)) for name in made_bmps()]
    cases += damaged_cases(seeds, random.Random(20261220), write, copies=24, head=80)

    cases += heif_cases(made, write, read)
    cases += avif_cases(made, write, read)

    # Each plug-in refuses the others' files at IsSupported and at GetPicture.
    samples = {
        "ifpng": os.path.join(PNGSUITE, "basn2c08.png"),
        "ifjpeg": os.path.join(JPEG_IMAGES, "testorig.jpg"),
        "ifgif": os.path.join(GIF_PICS, "porsche.gif"),
        "ifbmp": os.path.join(JPEG_IMAGES, "vgl_5674_0098.bmp"),
        "ifheif": os.path.join(HEIF_CORPUS, "colors-with-alpha.heic"),
    }
    for plugin in samples:
        for other, path in samples.items():
            if other != plugin:
                cases.append(Case(f"foreign/{plugin}-{other}", plugin, path, "foreign", check=(2,)))

    # Cancelled through the progress callback: at the start and between rows.
    tall = {
        "ifpng": os.path.join(PNGSUITE, "ibasn2c08.png"),
        "ifjpeg": os.path.join(JPEG_IMAGES, "testimgint.jpg"),
        "ifgif": os.path.join(GIF_PICS, "porsche.gif"),
        "ifbmp": os.path.join(JPEG_IMAGES, "vgl_5674_0098.bmp"),
        "ifheif": os.path.join(HEIF_EXAMPLES, "example.heic"),
    }
    for plugin, path in tall.items():
        for at in (1, 3):
            cases.append(Case(f"cancel/{plugin}-at-{at}", plugin, path, "cancel",
                              extra=["--cancel-at", str(at)]))

    # Flag 0 (file name and offset) gives the same picture as flag 1; once at the start of
    # the file and once behind 1000 bytes of something else.
    for plugin, path in samples.items():
        reference = {"ifpng": png_reference, "ifjpeg": jpeg_reference, "ifgif": gif_reference,
                     "ifbmp": bmp_reference, "ifheif": heif_reference}[plugin]
        cases.append(Case(f"flag0/{plugin}", plugin, path, "decode", extra=["--flag0"], check=reference))
        prefixed = write(f"prefixed_{plugin}", b"\xa5" * 1000 + read(path))
        cases.append(Case(f"flag0/{plugin}-offset", plugin, prefixed, "decode",
                          extra=["--flag0", "--offset", "1000"], check=reference, original=path))
    cases += webp_tiff_cases(made, write, read, base)
    return cases


FILTERS = {"ifpng": "*.png", "ifjpeg": "*.jpg;*.jpeg;*.jpe;*.jfif", "ifgif": "*.gif",
           "ifbmp": "*.bmp;*.dib"}
FILTERS.update({"ifwebp": "*.webp", "iftiff": "*.tif;*.tiff"})
FILTERS["ifheif"] = "*.heic;*.heif;*.hif;*.avif"


def check_info(fields):
    def text(key):
        length, hexed = fields[key].split(":")
        data = bytes.fromhex(hexed)
        assert len(data) == int(length)
        return data
    return text


def check_case(case, fields, header, pixels):
    assert int(fields["heap_bytes"]) > 0, "the heaps could not be walked"
    leak = fields.get("leak_bytes")
    bound = LIBRARY_LEAKS.get(case.name, (0, ""))[0]
    if leak is None or not leak.isdigit() or int(leak) > bound:
        raise AssertionError(f"heap bytes left behind: {leak}")
    if fields.get("second_picture") != fields.get("picture") or fields.get("second_same") != "1":
        raise AssertionError("the measured second call answered %s (first %s), same blocks %s"
                             % (fields.get("second_picture"), fields.get("picture"),
                                fields.get("second_same")))
    if case.peak_bound is not None:
        peak = int(fields["peak_rise_bytes"])
        assert peak <= case.peak_bound, f"touched {peak >> 20} MiB while refusing (at most {case.peak_bound >> 20})"
    picture = int(fields["picture"])
    if case.want == "decode":
        assert fields["supported_head"] == "1", "IsSupported(head) said no"
        assert fields["supported_handle"] == "1", "IsSupported(handle) said no"
        assert fields["pointer_kept"] == "1", "IsSupported moved the file pointer"
        assert picture == 0, f"GetPicture answered {picture}"
        calls = int(fields["progress_calls"])
        assert calls >= 2, "progress called fewer than twice"
        assert fields["progress_first"].startswith("0/"), "progress did not start at 0"
        num, denom = fields["progress_last"].split("/")
        assert num == denom and int(denom) > 0, f"progress ended at {fields['progress_last']}"
        assert fields["progress_ordered"] == "1", "progress went backwards"
        if "flag0" in fields:
            assert fields["flag0"] == "0", f"GetPicture(flag 0) answered {fields['flag0']}"
            assert fields["flag0_same"] == "1", "flag 0 gave another picture"
        info = check_picture(header, pixels)
        if isinstance(case.check, tuple):
            got = (info["width"], info["height"], info["bpp"])
            assert got == case.check, f"{got}, want {case.check}"
            return f"{got[0]}x{got[1]} {got[2]} bpp, no reference: {case.reason}"
        reference, want_bpp, alpha = case.check(case.original)
        if case.plugin == "ifbmp" and not alpha:
            # RLE data stays compressed; bit fields stay bit fields; OS/2 pictures are BI_RGB.
            with open(case.original, "rb") as f:
                head = f.read(34)
            compression = struct.unpack_from("<I", head, 30)[0] if head[14] != 12 else 0
            assert info["compression"] == compression, f"compression {info['compression']}, file {compression}"
            mine = dib_image(header, pixels, info, alpha=False).convert("RGB")
        else:
            # Alpha that shows comes as 32-bit BGRA with straight alpha.
            assert not alpha or info["compression"] == 0, f"compression {info['compression']} with alpha"
            assert info["bpp"] == want_bpp, f"{info['bpp']} bits, want {want_bpp}"
            mine = dib_image(header, pixels, info, alpha=alpha).convert("RGBA" if alpha else "RGB")
        # PIL decodes JPEG with the same library and settings (islow DCT, fancy upsampling),
        # whose output is the same on every platform: exact there too. HEIC as well:
        # heif-convert is the same libheif and libde265 release as the plug-in's, HEVC
        # decoding is exact by the standard and libheif's YCbCr to RGB step is integer.
        difference = max_difference(mine, reference)
        assert difference == 0, f"pixels differ by up to {difference}"
        if case.plugin == "ifgif" and info["bpp"] == 8:
            check_gif_palette(case.original, header, pixels, info)
        if case.plugin == "ifpng" and info["bpp"] == 8:
            want = png_colour_count(case.original)
            highest = max(unpacked_indices(pixels, info["width"], info["height"], 8))
            assert info["used"] == max(want, highest + 1), f"biClrUsed {info['used']}, want {want}"
        return f"{info['width']}x{info['height']} {info['bpp']} bpp"
    if case.want == "any":
        if picture == 0:
            info = check_picture(header, pixels)
            return f"decoded, {info['width']}x{info['height']} {info['bpp']} bpp"
        assert picture in (2, 3, 4, 6), f"GetPicture answered {picture}"
        assert fields["outputs_null"] == "1", "failing GetPicture left handles behind"
        return f"refused with {picture}"
    if case.want == "cancel":
        assert picture == 1, f"GetPicture answered {picture}, want 1"
        cancel_at = int(case.extra[1])
        assert int(fields["progress_calls"]) == cancel_at, "progress called again after stop"
        assert fields["outputs_null"] == "1", "cancelled GetPicture left handles behind"
        return "cancelled"
    if case.want == "foreign":
        assert fields["supported_head"] == "0" and fields["supported_handle"] == "0", "IsSupported said yes"
    assert picture in case.check, f"GetPicture answered {picture}, want one of {case.check}"
    assert fields["outputs_null"] == "1", "failing GetPicture left handles behind"
    assert not header and not pixels
    return f"refused with {picture}"


def check_gif_palette(path, header, pixels, info):
    """Indices inside the first image as the file has them (the transparent one included),
    and the file's colour table at the start of the picture's table: all of it when the
    picture uses no index past it and fills no screen outside the image."""
    image = Image.open(path)
    image.load()
    w, h = info["width"], info["height"]
    stride = (w + 3) // 4 * 4
    mine = b"".join(pixels[stride * (h - 1 - y):stride * (h - 1 - y) + w] for y in range(h))
    theirs = image.tobytes()
    with open(path, "rb") as f:
        data = f.read()
    left, top, width, height, table, _ = gif_first_image(data)
    for y in range(top, top + height):
        row = slice(y * w + left, y * w + left + width)
        assert mine[row] == theirs[row], "palette indices differ"
    entries = len(table) // 3
    mine_table = b"".join(bytes((header[i + 2], header[i + 1], header[i]))
                          for i in range(40, 40 + 4 * entries, 4))
    assert mine_table == table, "the file's colour table differs"
    if width * height == w * h and max(theirs) < entries:
        assert info["used"] == entries, f"biClrUsed {info['used']}, want {entries}"


def main():
    # PIL's note on palette pictures with transparency says nothing about our checks.
    warnings.simplefilter("ignore", UserWarning)
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--plugins", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--suffix", default=".spi",
                        help="the plug-ins' file name ending: .spi (32-bit) or .sph (64-bit)")
    parser.add_argument("--only", help="run only cases whose name holds this text")
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(os.path.join(args.work, "out"))
    cases = build_cases(args.work)
    if args.only:
        cases = [c for c in cases if args.only in c.name]

    def plugin_path(name):
        return windows_path(os.path.join(args.plugins, name + args.suffix))

    def out_path(index):
        return os.path.join(args.work, "out", f"{index}.dump")

    # The cases whose peak is measured first, in a driver process of their own.
    lists = {"claims": [], "cases": []}
    for plugin in FILTERS:
        lists["cases"].append(["--info", plugin_path(plugin), windows_path(out_path(plugin))])
    for index, case in enumerate(cases):
        lists["claims" if case.peak_bound is not None else "cases"].append(
            [plugin_path(case.plugin), windows_path(case.path), windows_path(out_path(index))] + case.extra)
    returncode, tool_output = 0, ""
    for list_name, lines in lists.items():
        if not lines:
            continue
        code, output = run_list(args.tool, args.wine_run, args.work, lines, list_name)
        returncode = returncode or code
        tool_output += output

    passed = failed = 0
    for plugin, pattern in FILTERS.items():
        try:
            fields, _, _ = read_dump(out_path(plugin))
            text = check_info(fields)
            assert text("info.0") == b"00IN"
            assert text("info.1").startswith(b"pelmora")
            assert text("info.2") == pattern.encode()
            assert text("info.3").decode("cp932").endswith("ファイル")
            assert fields["info.4"] == "0:" and fields["info.7"] == "0:", "text for an unknown number"
            assert fields["info.short"] == "4:" + text("info.1")[:4].hex() + "0055", fields["info.short"]
            assert fields["info.none"] == "0"
            print(f"PASS info/{plugin}")
            passed += 1
        except (AssertionError, OSError, KeyError, ValueError) as error:
            print(f"FAIL info/{plugin}: {error}")
            failed += 1
    for index, case in enumerate(cases):
        def check():
            fields, header, pixels = read_dump(dump_of(out_path(index)))
            note = check_case(case, fields, header, pixels)
            why = f" ({case.reason})" if case.reason and case.want == "refuse" else ""
            return note + why
        if checked(f"{case.plugin} {case.name}", check):
            passed += 1
        else:
            failed += 1
    if returncode != 0:
        print(f"FAIL spi_decode exited with {returncode}:\n{tool_output}")
        failed += 1
    else:
        # Libraries' messages (libtiff's on every damaged file) must go nowhere. Xlib's note
        # that the launcher's own X server went away at the end is no plug-in's.
        written = [line for line in tool_output.splitlines()
                   if line.strip() and not line.startswith("X connection to ")]
        if written:
            print("FAIL the plug-ins wrote to the console:\n" + "\n".join(written[:20]))
            failed += 1
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
