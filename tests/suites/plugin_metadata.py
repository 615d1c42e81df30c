#!/usr/bin/env python3
"""What our input plug-ins hand over through GetPictureMetadata, under Wine.

Files with colour profiles and metadata are made at test time (PIL, exiftool, webpmux,
heif-enc, tiffset; real profiles from LittleCMS's test bed, real PNGs with iCCP chunks from
libtiff's documentation); spi_decode.exe decodes each and asks for its metadata. Every
block handed over is compared byte for byte with what an independent reader extracts from
the file (exiftool -b, webpmux -get, a walk of the file in Python); the EXIF block that the
TIFF plug-in makes is read back by exiftool and must say what exiftool reads in the TIFF.
Hostile blocks (lying lengths, empty ones, over their caps, ICC pieces missing or doubled,
damaged deflate streams and CRCs) are left out while the picture still decodes.

  plugin_metadata.py --tool spi_decode.exe --plugins build/plugins --wine-run tools/wine-run
                     --work scratch-folder [--suffix .sph] [--only TEXT]
"""

import argparse
import glob
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import zlib

from PIL import Image

from plugin_suites import (CACHE, bmp_file, checked, dump_of, exif_app1, heif_exif_app1, heif_with_box, pad,
                           png_chunk, read_dump, run_list, tiff_file, tiff_tags, windows_path)

PROFILES = sorted(glob.glob(os.path.join(CACHE, "src", "lcms2", "*", "testbed")))
if not PROFILES:
    raise SystemExit(f"no lcms2 test bed under {CACHE}/src: run tools/bootstrap")
TESTBED = PROFILES[-1]
TIFF_DOC_PNGS = sorted(glob.glob(os.path.join(CACHE, "src", "tiff", "*", "doc", "specification",
                                                            "bigtiffpr_images")))[-1]

ICC, EXIF, XMP, IPTC, NCLX = 1, 2, 3, 4, 5
KIND_NAMES = {ICC: "icc", EXIF: "exif", XMP: "xmp", IPTC: "iptc", NCLX: "nclx"}
ICC_CAP = 4 << 20


def profile(name):
    with open(os.path.join(TESTBED, name), "rb") as f:
        return f.read()


def tool(*args):
    run = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if run.returncode != 0:
        raise SystemExit(f"{args[0]} failed: {run.stderr.decode(errors='replace')}")
    return run.stdout


def exiftool_block(path, tag):
    """The tag's bytes as exiftool extracts them (-b), b"" when it finds none."""
    return subprocess.run(["exiftool", "-b", "-" + tag, path], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout


def exiftool_facts(path):
    facts = json.loads(tool("exiftool", "-j", "-n", "-G1", path))[0]
    return {k: v for k, v in facts.items() if not k.startswith(("System:", "File:", "ExifTool:"))}


def xmp_packet(title):
    return ('<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>'
            '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
            '<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/">'
            f'<dc:title><rdf:Alt><rdf:li xml:lang="x-default">{title}</rdf:li></rdf:Alt></dc:title>'
            '</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>').encode()


def picture(size=(37, 23)):
    w, h = size
    return Image.frombytes("RGB", size, bytes(((x * 7 + c * 50) ^ (y * 11)) % 256
                                             for y in range(h) for x in range(w) for c in range(3)))


# --- JPEG --------------------------------------------------------------------------------

def jpeg_segments(data):
    """(marker, payload) of every segment before the first scan."""
    out, at = [], 2
    while at + 4 <= len(data) and data[at] == 0xFF:
        marker = data[at + 1]
        if marker == 0xDA:
            break
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        out.append((marker, data[at + 4:at + 2 + length]))
        at += 2 + length
    return out


def segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


def icc_segments(icc, order=None, count=None, size=65519):
    pieces = [icc[i:i + size] for i in range(0, len(icc), size)]
    total = len(pieces) if count is None else count
    order = order or list(range(1, len(pieces) + 1))
    return b"".join(segment(0xE2, b"ICC_PROFILE\0" + bytes([seq, total]) + pieces[seq - 1]) for seq in order)


def jpeg_with(segments, image=None):
    """PIL's JPEG of the picture with `segments` right after SOI (its JFIF APP0 dropped)."""
    out = io.BytesIO()
    (image or picture()).save(out, "JPEG", quality=90)
    data = out.getvalue()
    at = 2
    if data[2:4] == b"\xff\xe0":
        at = 4 + struct.unpack(">H", data[4:6])[0]
    return data[:2] + segments + data[at:]


def jpeg_cases(made, write):
    cases = []
    # A camera-style file: PIL writes the EXIF and splits a 557 KB profile over nine APP2
    # segments; exiftool adds GPS, a date, XMP and IPTC.
    path = os.path.join(made, "jpeg_full.jpg")
    exif = Image.Exif()
    exif[0x010F] = "Maker"
    exif[0x0110] = "Model 9"
    picture().save(path, "JPEG", quality=90, icc_profile=profile("test1.icc"), exif=exif.tobytes())
    tool("exiftool", "-q", "-overwrite_original", "-XMP-dc:Title=Hello", "-IPTC:Keywords=kw",
         "-GPSLatitude=35.5", "-GPSLatitudeRef=N", "-DateTimeOriginal=2021:01:02 03:04:05", path)
    with open(path, "rb") as f:
        data = f.read()
    iptc = [p for m, p in jpeg_segments(data) if m == 0xED][0]
    cases.append(("jpeg_full", "ifjpeg", path, {ICC: exiftool_block(path, "ICC_Profile"),
                                                EXIF: exiftool_block(path, "EXIF"), XMP: exiftool_block(path, "XMP"),
                                                IPTC: iptc}, False))
    assert len(cases[-1][3][ICC]) == len(profile("test1.icc"))
    # The EXIF orientation the decoder applies marks the pixels as turned; 1 does not.
    for orientation, turned in ((1, False), (6, True), (8, True), (9, False)):
        app1 = exif_app1(orientation, "MM")
        cases.append((f"jpeg_orientation_{orientation}", "ifjpeg",
                      write(f"jpeg_orientation_{orientation}.jpg", jpeg_with(app1)), {EXIF: app1[10:]}, turned))
    # Only the first Exif segment counts, as the decoder turns by it.
    first, second = exif_app1(1, "II"), exif_app1(6, "II")
    cases.append(("jpeg_second_exif_ignored", "ifjpeg", write("jpeg_second_exif.jpg", jpeg_with(first + second)),
                  {EXIF: first[10:]}, False))
    # ICC pieces: in any order they join by their sequence numbers; a missing, doubled or
    # miscounted piece, or more than the cap in all, and the profile is left out.
    big = profile("TestCLT.icc")
    small = profile("test5.icc")
    pieces = {
        "reordered": (icc_segments(big, order=[3, 1, 2] + list(range(4, 42))), big),
        "piece_missing": (icc_segments(big, order=[1] + list(range(3, 42))), None),
        "piece_doubled": (icc_segments(big, order=list(range(1, 42)) + [5]), None),
        "counts_disagree": (b"".join(segment(0xE2, b"ICC_PROFILE\0" + bytes([i + 1, 4 if i < 3 else 5])
                                             + small[i * 1000:(i + 1) * 1000]) for i in range(4)), None),
        "sequence_zero": (segment(0xE2, b"ICC_PROFILE\0\0\1" + small), None),
        "empty": (segment(0xE2, b"ICC_PROFILE\0\1\1"), None),
        "over_cap": (icc_segments(big + big[:ICC_CAP - len(big) + 1]), None),
    }
    for name, (segments, want) in pieces.items():
        blocks = {ICC: want} if want else {}
        cases.append((f"jpeg_icc_{name}", "ifjpeg", write(f"jpeg_icc_{name}.jpg", jpeg_with(segments)), blocks, False))
    # An Exif segment without a TIFF header, an empty XMP segment: left out.
    cases.append(("jpeg_exif_not_tiff", "ifjpeg",
                  write("jpeg_exif_not_tiff.jpg", jpeg_with(segment(0xE1, b"Exif\0\0XX*\0\0\0\0\0"))), {}, False))
    cases.append(("jpeg_xmp_empty", "ifjpeg",
                  write("jpeg_xmp_empty.jpg", jpeg_with(segment(0xE1, b"http://ns.adobe.com/xap/1.0/\0"))), {}, False))
    return cases


# --- PNG ---------------------------------------------------------------------------------

def png_chunks(data):
    out, at = [], 8
    while at + 8 <= len(data):
        length = struct.unpack(">I", data[at:at + 4])[0]
        out.append((data[at + 4:at + 8], data[at + 8:at + 8 + length]))
        at += 12 + length
    return out


def png_with(chunks_before_idat, chunks_after_idat=b""):
    out = io.BytesIO()
    picture().save(out, "PNG")
    data = out.getvalue()
    idat = data.index(b"IDAT") - 4
    iend = data.index(b"IEND") - 4
    return data[:idat] + chunks_before_idat + data[idat:iend] + chunks_after_idat + data[iend:]


def iccp(icc, name=b"test profile", data=None):
    return png_chunk(b"iCCP", name + b"\0\0" + (zlib.compress(icc) if data is None else data))


def itxt_xmp(xmp, compressed):
    text = zlib.compress(xmp) if compressed else xmp
    return png_chunk(b"iTXt", b"XML:com.adobe.xmp\0" + bytes([compressed, 0]) + b"\0\0" + text)


def png_cases(made, write):
    cases = []
    for name in ("leica.png", "esri.png"):
        path = os.path.join(TIFF_DOC_PNGS, name)
        cases.append((f"png_libtiff_doc_{name[:-4]}", "ifpng", path, {ICC: exiftool_block(path, "ICC_Profile")}, False))
    # PIL's iCCP and eXIf, an XMP iTXt chunk compressed and not.
    exif = Image.Exif()
    exif[0x010F] = "Maker"
    exif[0x0132] = "2022:03:04 05:06:07"
    xmp = xmp_packet("PNG title")
    for compressed in (0, 1):
        path = os.path.join(made, f"png_full_{compressed}.png")
        out = io.BytesIO()
        picture().save(out, "PNG", icc_profile=profile("crayons.icc"), exif=exif.tobytes())
        data = out.getvalue()
        iend = data.index(b"IEND") - 4
        with open(path, "wb") as f:
            f.write(data[:iend] + itxt_xmp(xmp, compressed) + data[iend:])
        exif_chunk = [c for k, c in png_chunks(open(path, "rb").read()) if k == b"eXIf"][0]
        cases.append((f"png_full_xmp_compressed_{compressed}", "ifpng", path,
                      {ICC: exiftool_block(path, "ICC_Profile"), EXIF: exif_chunk, XMP: exiftool_block(path, "XMP")},
                      False))
        assert cases[-1][3][ICC] == profile("crayons.icc") and cases[-1][3][XMP] == xmp
    small = profile("test5.icc")
    bad_crc = bytearray(iccp(small))
    bad_crc[-1] ^= 1
    hostile = {
        "iccp_bad_crc": bytes(bad_crc),
        "iccp_damaged_deflate": iccp(small, data=zlib.compress(small)[:-9] + b"\0" * 9),
        "iccp_cut_deflate": iccp(small, data=zlib.compress(small)[:40]),
        "iccp_over_cap": iccp(b"\0" * (ICC_CAP + 1)),
        "iccp_no_keyword": png_chunk(b"iCCP", b"\0\0" + zlib.compress(small)),
        "exif_empty": png_chunk(b"eXIf", b""),
        "xmp_empty": itxt_xmp(b"", 0),
    }
    for name, chunk in hostile.items():
        where = "after" if name.startswith(("exif", "xmp")) else "before"
        data = png_with(chunk) if where == "before" else png_with(b"", chunk)
        cases.append((f"png_{name}", "ifpng", write(f"png_{name}.png", data), {}, False))
    return cases


# --- WebP --------------------------------------------------------------------------------

def riff_chunks(data):
    out, at = [], 12
    while at + 8 <= len(data):
        kind, length = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        out.append((kind, data[at + 8:at + 8 + length]))
        at += 8 + length + (length & 1)
    return out


def webp_cases(made, write):
    cases = []
    plain = os.path.join(made, "webp_plain.webp")
    picture().save(plain, "WEBP", quality=80)
    icc, xmp = profile("test3.icc"), xmp_packet("WebP title")
    exif = exif_app1(1, "II")[10:]
    parts = {"icc": icc, "xmp": xmp, "exif": exif, "exif_prefixed": b"Exif\0\0" + exif}
    for name, data in parts.items():
        write(f"webp_part_{name}", data)
    path = os.path.join(made, "webp_full.webp")
    tool("webpmux", "-set", "icc", os.path.join(made, "webp_part_icc"), plain, "-o", path)
    tool("webpmux", "-set", "exif", os.path.join(made, "webp_part_exif"), path, "-o", path)
    tool("webpmux", "-set", "xmp", os.path.join(made, "webp_part_xmp"), path, "-o", path)
    got = {}
    for kind in ("icc", "exif", "xmp"):
        tool("webpmux", "-get", kind, path, "-o", os.path.join(made, f"webp_got_{kind}"))
        with open(os.path.join(made, f"webp_got_{kind}"), "rb") as f:
            got[kind] = f.read()
    cases.append(("webp_full", "ifwebp", path, {ICC: got["icc"], EXIF: got["exif"], XMP: got["xmp"]}, False))
    assert got["icc"] == icc
    prefixed = os.path.join(made, "webp_exif_prefixed.webp")
    tool("webpmux", "-set", "exif", os.path.join(made, "webp_part_exif_prefixed"), plain, "-o", prefixed)
    cases.append(("webp_exif_prefixed", "ifwebp", prefixed, {EXIF: exif}, False))
    # A last chunk whose size reaches past the file: the walk ends there, the chunks before
    # it still count.
    with open(path, "rb") as f:
        full = f.read()
    lying = full + b"XMP " + struct.pack("<I", 100000) + b"<x/>"
    lying = lying[:4] + struct.pack("<I", len(lying) - 8) + lying[8:]
    cases.append(("webp_lying_last_chunk", "ifwebp", write("webp_lying_last_chunk.webp", lying),
                  {ICC: got["icc"], EXIF: got["exif"], XMP: got["xmp"]}, False))
    # Chunks of a simple (not extended) file are no metadata.
    with open(plain, "rb") as f:
        simple = f.read()
    tail = b"ICCP" + struct.pack("<I", len(icc)) + icc
    simple = simple[:4] + struct.pack("<I", len(simple) + len(tail) - 8) + simple[8:] + tail
    cases.append(("webp_simple_file_chunks_ignored", "ifwebp", write("webp_simple_with_iccp.webp", simple), {}, False))
    return cases


# --- TIFF --------------------------------------------------------------------------------

EXIF_FACTS = ["IFD0:Make", "IFD0:Model", "IFD0:ModifyDate", "ExifIFD:DateTimeOriginal", "ExifIFD:ExposureTime",
              "ExifIFD:FNumber", "ExifIFD:ISO", "ExifIFD:UserComment", "ExifIFD:FocalLength",
              "GPS:GPSLatitude", "GPS:GPSLatitudeRef", "GPS:GPSLongitude", "GPS:GPSLongitudeRef", "GPS:GPSAltitude"]


def exif_like(tiff_path, made, name):
    """A check of the EXIF block the TIFF plug-in made: exiftool reads it as a raw EXIF
    file without a warning and finds the camera, dates, exposure and place of the TIFF."""
    want = {k: v for k, v in exiftool_facts(tiff_path).items() if k in EXIF_FACTS}
    assert len(want) >= 10, f"exiftool found too little in {tiff_path}: {want}"

    def check(block):
        assert block[:4] == b"II*\0", "the block is not a little-endian TIFF structure"
        path = os.path.join(made, name + ".exif")
        with open(path, "wb") as f:
            f.write(block)
        facts = exiftool_facts(path)
        warnings = {k: v for k, v in facts.items() if k.endswith(":Warning") or k.endswith(":Error")}
        assert not warnings, f"exiftool: {warnings}"
        got = {k: v for k, v in facts.items() if k in EXIF_FACTS}
        assert got == want, f"exiftool reads {got}, the TIFF has {want}"
        assert "IFD0:Orientation" not in facts and "IFD1:ImageWidth" not in facts
    return check


def tiff_cases(made, write):
    cases = []
    camera = ["-Make=Pelican", "-Model=Heron 7", "-ModifyDate=2020:05:06 07:08:09",
              "-DateTimeOriginal=2020:05:06 07:08:09", "-ExposureTime=1/250", "-FNumber=5.6", "-ISO=400",
              "-FocalLength=35", "-UserComment=a comment", "-GPSLatitude=35.6812", "-GPSLatitudeRef=N",
              "-GPSLongitude=139.7671", "-GPSLongitudeRef=E", "-GPSAltitude=40", "-XMP-dc:Title=TIFF title"]
    # Little-endian from PIL with an ICC profile, big-endian made by hand; exiftool adds
    # the EXIF and GPS IFDs and XMP.
    little = os.path.join(made, "tiff_little.tif")
    picture().save(little, "TIFF", icc_profile=profile("test4.icc"))
    w, h = 5, 3
    rows = [bytes((x * 40 + y) % 256 for x in range(w * 3)) for y in range(h)]
    big = write("tiff_big.tif", tiff_file(tiff_tags(w, h, 8, 3, 2), rows, order=">"))
    for path in (little, big):
        tool("exiftool", "-q", "-overwrite_original", *camera, path)
    for name, path, icc in (("tiff_little", little, True), ("tiff_big_endian", big, False)):
        want = {EXIF: exif_like(path, made, name), XMP: exiftool_block(path, "XMP")}
        if icc:
            want[ICC] = exiftool_block(path, "ICC_Profile")
            assert want[ICC] == profile("test4.icc")
        cases.append((name, "iftiff", path, want, False))
    # Orientation: applied by the decoder, so the pixels count as turned; the made EXIF
    # carries no Orientation either way.
    for orientation, turned in ((1, False), (6, True), (3, True)):
        path = os.path.join(made, f"tiff_orientation_{orientation}.tif")
        shutil.copy(little, path)
        tool("tiffset", "-s", "274", str(orientation), path)
        cases.append((f"tiff_orientation_{orientation}", "iftiff", path,
                      {EXIF: exif_like(path, made, f"tiff_orientation_{orientation}"),
                       XMP: exiftool_block(path, "XMP"), ICC: exiftool_block(path, "ICC_Profile")}, turned))
    # Only make and model, no EXIF IFD; nothing at all.
    only = write("tiff_make_only.tif", tiff_file(tiff_tags(w, h, 8, 3, 2), rows))
    tool("exiftool", "-q", "-overwrite_original", "-Make=Only", only)

    def only_make(block):
        facts = exiftool_facts(write("tiff_make_only.exif", block))
        assert facts.get("IFD0:Make") == "Only" and not any(k.startswith(("ExifIFD:", "GPS:")) for k in facts), facts
    cases.append(("tiff_make_only", "iftiff", only, {EXIF: only_make}, False))
    cases.append(("tiff_nothing", "iftiff", write("tiff_nothing.tif", tiff_file(tiff_tags(w, h, 8, 3, 2), rows)),
                  {}, False))
    # An EXIF IFD pointer past the end of the file: the rest still counts.
    lying = tiff_file({**tiff_tags(w, h, 8, 3, 2), 271: (2, "Cam"), 34665: (4, [10 ** 6])}, rows)

    def make_no_exif_ifd(block):
        facts = exiftool_facts(write("tiff_exif_ifd_past_end.exif", block))
        assert facts.get("IFD0:Make") == "Cam" and not any(k.startswith("ExifIFD:") for k in facts), facts
    cases.append(("tiff_exif_ifd_past_end", "iftiff", write("tiff_exif_ifd_past_end.tif", lying),
                  {EXIF: make_no_exif_ifd}, False))
    return cases


# --- HEIC --------------------------------------------------------------------------------

def heif_colr_nclx(data):
    """The nclx code points of the file's colr box, found by a plain byte search:
    (primaries, transfer, matrix, full range)."""
    at = data.index(b"colrnclx") + 8
    primaries, transfer, matrix, flags = struct.unpack(">HHHB", data[at:at + 7])
    return primaries, transfer, matrix, flags >> 7


def heif_cases(made, write):
    cases = []
    # heif-enc copies a JPEG's EXIF and ICC profile into the HEIC it makes, and writes the
    # EXIF orientation as irot/imir boxes.
    for orientation, turned in ((1, False), (6, True), (2, True)):
        jpeg = write(f"heif_source_{orientation}.jpg",
                     jpeg_with(heif_exif_app1(orientation) + icc_segments(profile("test5.icc"))))
        path = os.path.join(made, f"heif_exif_icc_{orientation}.heic")
        tool("heif-enc", "-q", "80", "-o", path, jpeg)
        want = {ICC: exiftool_block(path, "ICC_Profile"), EXIF: exiftool_block(path, "EXIF")}
        assert want[ICC] == profile("test5.icc") and want[EXIF][:4] == b"II*\0", f"heif-enc wrote {want}"
        cases.append((f"heif_exif_icc_orientation_{orientation}", "ifheif", path, want, turned))
    # Colour by code points only (Display P3 primaries, sRGB transfer, full range):
    # heif-enc 1.15 writes no nclx box, so the profile's colr box of the first file becomes
    # one (libheif reads its seven bytes and passes over the rest of the box).
    with open(os.path.join(made, "heif_exif_icc_1.heic"), "rb") as f:
        data = f.read()
    codes = struct.pack(">HHHB", 12, 13, 6, 0x80)
    data = heif_with_box(data, b"colr", lambda payload: b"nclx" + codes + bytes(len(payload) - 4 - len(codes)))
    path = write("heif_nclx_p3.heic", data)
    assert b"nclx" in tool("heif-info", path), "libheif sees no nclx colour in the made file"
    nclx = heif_colr_nclx(data)
    assert nclx == (12, 13, 6, 1), nclx
    cases.append(("heif_nclx_p3", "ifheif", path,
                  {NCLX: struct.pack("<HHHBB", *nclx, 0), EXIF: exiftool_block(path, "EXIF")}, False))
    return cases


# --- BMP and GIF -------------------------------------------------------------------------

def bmp_v5_with_profile(icc, data_offset=None, size=None, colour_space=b"DEBM"):
    w, h = 5, 3
    rows = [pad(bytes(range(15)))] * h
    data = bytearray(bmp_file(w, h, 24, rows, header="v5"))
    data[14 + 56:14 + 60] = colour_space
    offset = len(data) - 14 if data_offset is None else data_offset
    data[14 + 112:14 + 120] = struct.pack("<II", offset, len(icc) if size is None else size)
    return bytes(data) + icc


def bmp_cases(made, write):
    icc = profile("test5.icc")
    table = {
        "embedded": (bmp_v5_with_profile(icc), {ICC: icc}),
        "profile_past_file": (bmp_v5_with_profile(icc, size=len(icc) + 1), {}),
        "offset_past_file": (bmp_v5_with_profile(icc, data_offset=1 << 20), {}),
        "empty_profile": (bmp_v5_with_profile(icc, size=0), {}),
        "linked_profile": (bmp_v5_with_profile(icc, colour_space=b"KNIL"), {}),
    }
    return [(f"bmp_{name}", "ifbmp", write(f"bmp_{name}.bmp", data), want, False)
            for name, (data, want) in table.items()]


def gif_cases(made, write):
    path = os.path.join(made, "gif_plain.gif")
    picture().save(path, "GIF")
    return [("gif_hands_over_nothing", "ifgif", path, {}, False)]


# --- checking ----------------------------------------------------------------------------

def parse_block(block):
    """The block as the host reads it: {kind: bytes}, turned flag."""
    assert block[:4] == b"PMET", f"magic {block[:4]!r}"
    version, flags, count = struct.unpack("<III", block[4:16])
    assert version == 1 and flags in (0, 1) and count <= 16, (version, flags, count)
    entries = {}
    for i in range(count):
        kind, offset, length = struct.unpack("<III", block[16 + 12 * i:28 + 12 * i])
        assert kind not in entries, f"kind {kind} twice"
        assert 16 + 12 * count <= offset and offset + length <= len(block), f"entry {kind} outside the block"
        entries[kind] = block[offset:offset + length]
    return entries, flags == 1


def check(case, fields, block):
    name, plugin, path, want, turned = case
    assert fields.get("picture") == "0", f"GetPicture answered {fields.get('picture')}"
    assert fields.get("meta_export") == "1", "no GetPictureMetadata export"
    assert fields.get("meta_leak_bytes") == "0", f"heap bytes left behind: {fields.get('meta_leak_bytes')}"
    assert fields.get("meta_second_same") == "1", "a second call answered otherwise"
    assert fields.get("meta_flag0") == fields.get("meta") and fields.get("meta_flag0_same") == "1", \
        "flag 0 answered otherwise"
    if not want and not turned:
        assert fields["meta"] == "-1" and fields["meta_untouched"] == "1", \
            f"answered {fields['meta']} with nothing to hand over (output untouched: {fields['meta_untouched']})"
        return "nothing handed over"
    assert fields["meta"] == "0", f"GetPictureMetadata answered {fields['meta']}"
    entries, flag = parse_block(block)
    assert flag == turned, f"turned flag {flag}, want {turned}"
    assert set(entries) == set(want), \
        f"kinds {sorted(KIND_NAMES[k] for k in entries)}, want {sorted(KIND_NAMES[k] for k in want)}"
    for kind, expected in want.items():
        if callable(expected):
            expected(entries[kind])
        else:
            assert entries[kind] == expected, \
                f"{KIND_NAMES[kind]}: {len(entries[kind])} bytes differ from the {len(expected)} expected"
    return ", ".join(f"{KIND_NAMES[k]} {len(v)} bytes" for k, v in sorted(entries.items())) + \
        (", turned" if flag else "")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--plugins", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--suffix", default=".spi")
    parser.add_argument("--only", help="run only cases whose name holds this text")
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    made = os.path.join(args.work, "made")
    os.makedirs(made)
    os.makedirs(os.path.join(args.work, "out"))

    def write(name, data):
        path = os.path.join(made, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    cases = []
    for make in (jpeg_cases, png_cases, webp_cases, tiff_cases, heif_cases, bmp_cases, gif_cases):
        cases += make(made, write)
    names = [c[0] for c in cases]
    assert len(names) == len(set(names)), "case names repeat"
    if args.only:
        cases = [c for c in cases if args.only in c[0]]

    out_path = lambda index: os.path.join(args.work, "out", f"{index}.dump")
    lines = [[windows_path(os.path.join(args.plugins, case[1] + args.suffix)), windows_path(case[2]),
              windows_path(out_path(i)), "--flag0"] for i, case in enumerate(cases)]
    returncode, output = run_list(args.tool, args.wine_run, args.work, lines)

    passed = failed = 0
    for index, case in enumerate(cases):
        def check_one():
            fields, _, _ = read_dump(dump_of(out_path(index)))
            meta = out_path(index) + ".meta"
            with open(meta, "rb") if os.path.exists(meta) else io.BytesIO() as f:
                return check(case, fields, f.read())
        if checked(f"{case[1]} {case[0]}", check_one):
            passed += 1
        else:
            failed += 1
    if returncode != 0:
        print(f"FAIL spi_decode exited with {returncode}:\n{output}")
        failed += 1
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
