"""End-to-end cases of what a photo carries besides its pixels: a Display P3 HEIC (its
profile and EXIF from the JPEG heif-enc made it from), an Adobe RGB JPEG stored turned
(EXIF Orientation 6) with GPS, a thumbnail, XMP and IPTC, a PNG with iCCP, a WebP with
ICCP, EXIF and XMP chunks, and a TIFF with an ICC tag, each written as JPEG, PNG and BMP:
kept; stripped by the job's key (the section's key over the global one) and by the
option over the key; converted to sRGB (the colours against LittleCMS's own transform
through Pillow's ImageCms); with the inputs' file times; bad key and option values; and a
plug-in without the metadata export, whose outputs carry nothing, as always. Outputs are
read back with exiftool and Pillow, the BMP's profile from its BITMAPV5HEADER."""

import io
import json
import os
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

from PIL import Image, ImageCms

sys.path.insert(0, str(Path(__file__).resolve().parent))
from run_cases import (Case, Row, box, finished, info, job_text, pictures_done, pngcheck_problems,  # noqa: E402
                       run_table, test_image)


# --- Matrix-and-curve RGB display profiles, written here as the ICC format lays them out
# (version 2.1, colorants adapted to D50 with the Bradford matrix), so that the tests
# depend on no profile file of any package.
def _s15(value):
    return struct.pack(">i", int(round(value * 65536)))


def _mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def _inverse(m):
    a, b, c = m[0]
    d, e, f = m[1]
    g, h, i = m[2]
    det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g)
    return [[(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det],
            [(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det],
            [(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det]]


def _xyz(x, y):
    return [x / y, 1.0, (1 - x - y) / y]


D50 = [0.9642, 1.0, 0.8249]
BRADFORD = [[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]]


def _colorants(primaries, white):
    """The RGB to XYZ (D50) matrix of the primaries and white point (x, y)."""
    columns = [_xyz(*p) for p in primaries]
    m = [[columns[j][i] for j in range(3)] for i in range(3)]
    w = _xyz(*white)
    scale = [sum(_inverse(m)[i][k] * w[k] for k in range(3)) for i in range(3)]
    m = [[m[i][j] * scale[j] for j in range(3)] for i in range(3)]
    source = [sum(BRADFORD[i][k] * w[k] for k in range(3)) for i in range(3)]
    target = [sum(BRADFORD[i][k] * D50[k] for k in range(3)) for i in range(3)]
    cone = [[target[i] / source[i] if i == j else 0 for j in range(3)] for i in range(3)]
    return _mul(_mul(_inverse(BRADFORD), _mul(cone, BRADFORD)), m)


def _srgb_curve():
    values = []
    for n in range(1024):
        v = n / 1023
        values.append(int(round((v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4) * 65535)))
    return b"curv\0\0\0\0" + struct.pack(">I", len(values)) + b"".join(struct.pack(">H", v) for v in values)


def _gamma_curve(gamma):
    return b"curv\0\0\0\0" + struct.pack(">IH", 1, int(round(gamma * 256))) + b"\0\0"


def _description(text):
    ascii_text = text.encode("ascii") + b"\0"
    return b"desc\0\0\0\0" + struct.pack(">I", len(ascii_text)) + ascii_text + b"\0" * 8 + b"\0" * 3 + b"\0" * 67


def _xyz_tag(values):
    return b"XYZ \0\0\0\0" + b"".join(_s15(v) for v in values)


def rgb_profile(name, primaries, white, curve):
    m = _colorants(primaries, white)
    tags = [(b"desc", _description(name)), (b"cprt", b"text\0\0\0\0No copyright\0"), (b"wtpt", _xyz_tag(D50)),
            (b"rXYZ", _xyz_tag([m[i][0] for i in range(3)])), (b"gXYZ", _xyz_tag([m[i][1] for i in range(3)])),
            (b"bXYZ", _xyz_tag([m[i][2] for i in range(3)])), (b"rTRC", curve), (b"gTRC", curve),
            (b"bTRC", curve)]
    start = 128 + 4 + 12 * len(tags)
    table, data, placed = b"", b"", {}
    for signature, body in tags:
        if body not in placed:  # the three curves share one body
            data += b"\0" * (-len(data) % 4)
            placed[body] = (start + len(data), len(body))
            data += body
        table += signature + struct.pack(">II", *placed[body])
    data += b"\0" * (-len(data) % 4)
    body = struct.pack(">I", len(tags)) + table + data
    header = (struct.pack(">I", 128 + len(body)) + b"\0" * 4 + struct.pack(">I", 0x02100000) + b"mntrRGB XYZ "
              + struct.pack(">6H", 2024, 1, 1, 0, 0, 0) + b"acsp" + b"\0" * 24 + b"\0" * 4
              + b"".join(_s15(v) for v in D50) + b"\0" * 48)
    assert len(header) == 128
    return header + body


D65 = (0.3127, 0.3290)
DISPLAY_P3 = rgb_profile("Display P3", [(0.680, 0.320), (0.265, 0.690), (0.150, 0.060)], D65, _srgb_curve())
ADOBE_RGB = rgb_profile("Adobe RGB (1998)", [(0.64, 0.33), (0.21, 0.71), (0.15, 0.06)], D65,
                        _gamma_curve(563 / 256))


# --- The inputs, made with the tools a user's files come from.
def photo(width, height):
    """Saturated colours that a wide-gamut profile moves well away from sRGB."""
    picture = Image.new("RGB", (width, height))
    picture.putdata([(40 + x * 4, 220 - y * 5, 30 + (x * y) % 60) for y in range(height) for x in range(width)])
    return picture


SOURCE = photo(48, 32)
TAKEN = "2023:05:06 07:08:09"
MAKE, MODEL = "PelmoraCam", "Model 7"
XMP = (b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">'
       b'<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description '
       b'xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title><rdf:Alt><rdf:li xml:lang="x-default">Tower'
       b'</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>')


def _run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _camera_jpeg(folder, profile, *extra):
    """SOURCE as a camera's JPEG with `profile` and the date, make and model in EXIF."""
    path = folder / ("camera%d.jpg" % len(list(folder.iterdir())))
    SOURCE.save(path, quality=95, icc_profile=profile)
    _run("exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=" + TAKEN, "-Make=" + MAKE,
         "-Model=" + MODEL, *extra, str(path))
    return path


def make_inputs():
    with tempfile.TemporaryDirectory() as name:
        folder = Path(name)
        SOURCE.resize((8, 6)).save(folder / "thumb.jpg")
        adobe = _camera_jpeg(folder, ADOBE_RGB, "-Orientation#=6", "-ExifImageWidth=48", "-ExifImageHeight=32",
                             "-GPSLatitude=35.6586", "-GPSLatitudeRef=N", "-GPSLongitude=139.7454",
                             "-GPSLongitudeRef=E", "-XMP-dc:Title=Tower", "-IPTC:Keywords=tokyo",
                             "-ThumbnailImage<=" + str(folder / "thumb.jpg"))
        p3 = _camera_jpeg(folder, DISPLAY_P3)
        _run("heif-enc", "-q", "90", "-o", str(folder / "p3.heic"), str(p3))
        exif = subprocess.run(["exiftool", "-b", "-EXIF", str(p3)], check=True, capture_output=True).stdout
        (folder / "exif.bin").write_bytes(exif)
        (folder / "xmp.xml").write_bytes(XMP)
        (folder / "p3.icc").write_bytes(DISPLAY_P3)
        SOURCE.save(folder / "plain.webp", lossless=True)
        web = folder / "web.webp"
        _run("webpmux", "-set", "icc", str(folder / "p3.icc"), str(folder / "plain.webp"), "-o", str(web))
        _run("webpmux", "-set", "exif", str(folder / "exif.bin"), str(web), "-o", str(web))
        _run("webpmux", "-set", "xmp", str(folder / "xmp.xml"), str(web), "-o", str(web))
        png, tif = io.BytesIO(), io.BytesIO()
        SOURCE.save(png, "PNG", icc_profile=ADOBE_RGB)
        SOURCE.save(tif, "TIFF", icc_profile=ADOBE_RGB, compression="tiff_lzw")
        return {"p3.heic": (folder / "p3.heic").read_bytes(), "adobe.jpg": adobe.read_bytes(),
                "iccp.png": png.getvalue(), "web.webp": web.read_bytes(), "scanner.tif": tif.getvalue()}


INPUTS = make_inputs()
STEMS = {name: name.split(".")[0] for name in INPUTS}

# What each input carries: its profile, whether its EXIF has the date, make and model, and
# what else. The JPEG is stored turned: its outputs are 32x48, their EXIF says so.
CARRIES = {
    "p3.heic": dict(icc=DISPLAY_P3, exif=True),
    "adobe.jpg": dict(icc=ADOBE_RGB, exif=True, gps=True, turned=True, xmp=True, iptc=True),
    "iccp.png": dict(icc=ADOBE_RGB),
    "web.webp": dict(icc=DISPLAY_P3, exif=True, xmp=True),
    "scanner.tif": dict(icc=ADOBE_RGB),
}
TARGETS = {"JPEG": "jpg", "PNG": "png", "BMP": "bmp"}


# --- Reading outputs back.
def exif_tool(path: Path) -> dict:
    """exiftool's reading of the file, tags named by group ("IFD0:Make")."""
    run = subprocess.run(["exiftool", "-j", "-n", "-G1", "-a", str(path)], check=True, capture_output=True)
    return json.loads(run.stdout)[0]


def embedded_profile(path: Path):
    """The ICC profile the file carries, as exiftool extracts it (a BMP's from its
    BITMAPV5HEADER: exiftool does not read that one); None when it has none."""
    data = path.read_bytes()
    if data[:2] == b"BM":
        header = data[14:14 + 124]
        if struct.unpack_from("<I", header, 0)[0] != 124 or header[56:60][::-1] != b"MBED":
            return None
        offset, size = struct.unpack_from("<II", header, 112)
        return data[14 + offset:14 + offset + size]
    run = subprocess.run(["exiftool", "-b", "-ICC_Profile", str(path)], check=True, capture_output=True)
    return run.stdout or None


def metadata_problems(path: Path, carries: dict, strip=False, srgb=False) -> list:
    """The output carries what its input did, as far as its format can hold it; with
    `strip` no EXIF, XMP or IPTC; with `srgb` no profile."""
    problems = []
    kind = path.suffix.lower()
    tags = exif_tool(path)
    profile = embedded_profile(path)
    want_profile = None if srgb else carries["icc"]
    if profile != want_profile:
        problems.append("ICC profile of %s bytes, want %s" % (profile and len(profile), want_profile and len(want_profile)))
    exif_kept = carries.get("exif") and not strip and kind != ".bmp"
    for tag, want in (("ExifIFD:DateTimeOriginal", TAKEN), ("IFD0:Make", MAKE), ("IFD0:Model", MODEL)):
        got = tags.get(tag)
        if got != (want if exif_kept else None):
            problems.append("%s %r, want %r" % (tag, got, want if exif_kept else None))
    gps_kept = exif_kept and carries.get("gps")
    latitude = tags.get("GPS:GPSLatitude")
    if bool(gps_kept) != (latitude is not None and abs(latitude - 35.6586) < 1e-4):
        problems.append("GPS latitude %r, want %s" % (latitude, "35.6586" if gps_kept else "none"))
    if exif_kept and carries.get("turned"):
        for tag, want in (("IFD0:Orientation", 1), ("ExifIFD:ExifImageWidth", 32), ("ExifIFD:ExifImageHeight", 48)):
            if tags.get(tag) != want:
                problems.append("%s %r, want %r" % (tag, tags.get(tag), want))
        thumbnail = sorted(tag for tag in tags if tag.startswith("IFD1:"))
        if thumbnail:
            problems.append("the thumbnail of the stored orientation is still there: %s" % thumbnail)
    xmp_kept = carries.get("xmp") and not strip and kind != ".bmp"
    if (tags.get("XMP-dc:Title") == "Tower") != bool(xmp_kept):
        problems.append("XMP title %r, want %s" % (tags.get("XMP-dc:Title"), "Tower" if xmp_kept else "none"))
    iptc_kept = carries.get("iptc") and not strip and kind == ".jpg"
    if (tags.get("IPTC:Keywords") == "tokyo") != bool(iptc_kept):
        problems.append("IPTC keywords %r, want %s" % (tags.get("IPTC:Keywords"), "tokyo" if iptc_kept else "none"))
    return problems


def picture_problems(path: Path, carries: dict) -> list:
    """The output is a whole picture of the input's size, the right way up."""
    problems = pngcheck_problems(path) if path.suffix.lower() == ".png" else []
    with Image.open(path) as got:
        got.load()
        want = (32, 48) if carries.get("turned") else SOURCE.size
        if got.size != want:
            problems.append("size %s, want %s" % (got.size, want))
    return problems


def kept(carries, **choices):
    return lambda path: picture_problems(path, carries) + metadata_problems(path, carries, **choices)


def reference_pixels(name: str) -> Image.Image:
    """The input's pixels as an independent decoder reads them, the right way up."""
    with tempfile.TemporaryDirectory() as folder:
        source = Path(folder) / name
        source.write_bytes(INPUTS[name])
        if name.endswith(".heic"):
            target = Path(folder) / "decoded.png"
            _run("heif-convert", str(source), str(target))
            with Image.open(target) as picture:
                return picture.convert("RGB")
        with Image.open(source) as picture:
            if name.endswith(".jpg"):
                picture = picture.transpose(Image.Transpose.ROTATE_270)
            return picture.convert("RGB")


def in_srgb(name: str) -> Image.Image:
    """LittleCMS's own conversion of the input to sRGB: perceptual, black point compensation."""
    source = ImageCms.ImageCmsProfile(io.BytesIO(CARRIES[name]["icc"]))
    transform = ImageCms.buildTransform(source, ImageCms.createProfile("sRGB"), "RGB", "RGB",
                                        renderingIntent=ImageCms.Intent.PERCEPTUAL,
                                        flags=ImageCms.FLAGS["BLACKPOINTCOMPENSATION"])
    return ImageCms.applyTransform(reference_pixels(name), transform)


def colours_like(name: str, tolerance: int):
    """The output's colours are LittleCMS's sRGB ones within `tolerance`, and far from the
    unconverted ones (the profile moves them)."""
    want = in_srgb(name)
    unconverted = reference_pixels(name)

    def check(path: Path) -> list:
        with Image.open(path) as got:
            got = got.convert("RGB")
            if got.size != want.size:
                return ["size %s, want %s" % (got.size, want.size)]
            worst = max(abs(a - b) for p, q in zip(got.getdata(), want.getdata()) for a, b in zip(p, q))
            moved = max(abs(a - b) for p, q in zip(got.getdata(), unconverted.getdata()) for a, b in zip(p, q))
        problems = []
        if worst > tolerance:
            problems.append("colours differ from LittleCMS's sRGB by up to %d" % worst)
        if moved <= tolerance:
            problems.append("colours not converted (at most %d from the input's)" % moved)
        return problems
    return check


def no_metadata(path: Path) -> list:
    """Nothing beside the pixels: a PNG of IHDR, IDAT and IEND only."""
    data = path.read_bytes()
    chunks, at = [], 8
    while at + 8 <= len(data):
        length = struct.unpack_from(">I", data, at)[0]
        chunks.append(data[at + 4:at + 8].decode("latin-1"))
        at += 12 + length
    kinds = sorted(set(chunks))
    return pngcheck_problems(path) + ([] if kinds == ["IDAT", "IEND", "IHDR"] else ["chunks %s" % kinds])


# --- The jobs: every input to each target, one section per target.
FILES = {"src/" + name: data for name, data in INPUTS.items()}
SRC_FILES = ["src\\" + name for name in INPUTS]


def all_targets_job(global_keys=None, section_keys=None, targets=TARGETS):
    text = job_text([dict({"ConvertTo": target}, **(section_keys or {}).get(target, {}), files=SRC_FILES)
                     for target in targets])
    if global_keys:
        text = text.replace("[global]\r\n", "[global]\r\n" + "".join("%s=%s\r\n" % kv for kv in global_keys.items()))
    return text


def per_target(strip_for=None):
    """Outputs of the all-targets job, with `strip_for` the targets whose section strips."""
    return {"out/%s.%s" % (STEMS[name], ext): kept(carries, strip=target in (strip_for or ()))
            for target, ext in TARGETS.items() for name, carries in CARRIES.items()}


STAMP = 981173106  # 2001-02-03 04:05:06 UTC: the inputs' last-write time in the file-time rows


def stamped(data):
    def place(path: Path):
        path.write_bytes(data)
        os.utime(path, (STAMP, STAMP))
    return place


def times_kept_in(result, folder, extensions=("png",)) -> list:
    """Every output in `folder` was last written when its input was."""
    problems = []
    for name in INPUTS:
        for ext in extensions:
            path = result.folder / folder / ("%s.%s" % (STEMS[name], ext))
            if path.is_file() and abs(path.stat().st_mtime - STAMP) > 1:
                problems.append("%s: last written %s, want its input's %s" % (path.name, path.stat().st_mtime, STAMP))
    return problems


def times_not_kept(result) -> list:
    path = result.folder / "out" / "iccp.png"
    if path.is_file() and abs(path.stat().st_mtime - STAMP) <= 1:
        return ["iccp.png took its input's time without KeepFileTime"]
    return []


STAMPED_FILES = {"src/" + name: stamped(data) for name, data in INPUTS.items()}
PNG_AND_JPEG = {"PNG": "png", "JPEG": "jpg"}
SRGB_TOLERANCE = {"p3.heic": 3, "adobe.jpg": 3, "iccp.png": 2, "web.webp": 2, "scanner.tif": 2}


def srgb_outputs():
    written = {}
    for name, carries in CARRIES.items():
        stem = STEMS[name]
        colours = colours_like(name, SRGB_TOLERANCE[name])
        written["out/%s.png" % stem] = lambda path, c=carries, k=colours: (
            picture_problems(path, c) + metadata_problems(path, c, srgb=True) + k(path))
        written["out/%s.bmp" % stem] = lambda path, c=carries, k=colours: (
            picture_problems(path, c) + metadata_problems(path, c, srgb=True) + k(path))
        written["out/%s.jpg" % stem] = lambda path, c=carries: (
            picture_problems(path, c) + metadata_problems(path, c, srgb=True))
    return written


BAD_VALUES_JOB = job_text([{"ConvertTo": "PNG", "Metadata": "Drop", "files": ["src\\web.webp"]},
                           {"ConvertTo": "PNG", "KeepFileTime": "yes", "files": ["src\\iccp.png"]}]).replace(
    "[global]\r\n", "[global]\r\nColorProfile=Adobe\r\nMetadata=Strip\r\n")


def section_notice(section, text):
    return info("Section%02d: %s\n値が不正です。[global] の値か既定の値で変換します。" % (section, text))


TEST_PICTURE = test_image(5, 3, lambda x, y: (x * 40, y * 60, 90))

ROWS = [
    # Kept by default: every output carries what its input did, as far as its format holds it.
    Row(Case("meta_kept", job=all_targets_job(), files=STAMPED_FILES, args="/out:{case}\\out {job}"),
        [finished()], 0, per_target(), check=times_not_kept),
    # The global key strips every section, the second section's own key keeps.
    Row(Case("meta_strip_by_key", job=all_targets_job({"Metadata": "Strip"}, {"PNG": {"Metadata": "Keep"}}),
             files=FILES, args="/out:{case}\\out {job}"),
        [finished()], 0, per_target(strip_for=("JPEG", "BMP"))),
    # The option wins over the keys, both ways.
    Row(Case("meta_option_keeps", job=all_targets_job({"Metadata": "Strip"}), files=FILES,
             args="/meta:keep /out:{case}\\out {job}"),
        [finished()], 0, per_target()),
    Row(Case("meta_option_strips", job=None, files=FILES, args="/meta:strip /to:JPEG /out:{case}\\out {case}\\src"),
        [pictures_done(5)], 0,
        {"out/src/%s.jpg" % STEMS[name]: kept(carries, strip=True) for name, carries in CARRIES.items()}),
    # sRGB: the pixels converted as LittleCMS converts them, no profile written; the EXIF stays.
    Row(Case("meta_srgb_by_key", job=all_targets_job({"ColorProfile": "sRGB"}), files=FILES,
             args="/out:{case}\\out {job}"),
        [finished()], 0, srgb_outputs()),
    Row(Case("meta_srgb_option", job=all_targets_job(), files=FILES, args="/srgb /out:{case}\\out {job}"),
        [finished()], 0, srgb_outputs()),
    # The outputs take their inputs' last-write time, by the key and by the option.
    Row(Case("meta_keep_time_by_key", job=all_targets_job({"KeepFileTime": "1"}, targets=PNG_AND_JPEG),
             files=STAMPED_FILES, args="/out:{case}\\out {job}"),
        [finished()], 0, {"out/%s.%s" % (STEMS[n], e): kept(c) for e in ("png", "jpg") for n, c in CARRIES.items()},
        check=lambda result: times_kept_in(result, "out", ("png", "jpg"))),
    Row(Case("meta_keep_time_option", job=None, files=STAMPED_FILES,
             args="/keeptime /out:{case}\\out {case}\\src"),
        [pictures_done(5)], 0,
        {"out/src/%s.png" % STEMS[n]: kept(c) for n, c in CARRIES.items()},
        check=lambda result: times_kept_in(result, "out/src")),
    # Bad values: the global one's box before anything else, each section's as its notice;
    # the default (for a section: the global value) is used.
    Row(Case("meta_bad_values", job=BAD_VALUES_JOB, files=FILES, args="/out:{case}\\out {job}"),
        [info("[global]: ColorProfile=Adobe\n値が不正です。既定の値で変換します。"),
         section_notice(1, "Metadata=Drop"), section_notice(2, "KeepFileTime=yes"), finished()], 0,
        {"out/iccp.png": kept(CARRIES["iccp.png"], strip=True), "out/web.png": kept(CARRIES["web.webp"], strip=True)}),
    Row(Case("meta_bad_option", job=None, files=FILES, args="/meta:none {case}\\src"),
        [box("/meta:none\nオプションの値が不正です。")], 1),
    Row(Case("meta_bad_srgb_option", job=all_targets_job(), files=FILES, args="/srgb:yes {job}"),
        [box("/srgb:yes\nオプションの値が不正です。")], 1),
    # A plug-in without the export (every other .spi): nothing embedded, as always.
    Row(Case("meta_plugin_without_export", job=job_text([{"ConvertTo": "PNG", "files": ["t.tst"]}]),
             files={"t.tst": TEST_PICTURE}, plugins=["good.spi"], args="/srgb /out:{case}\\out {job}"),
        [finished()], 0, {"out/t.png": no_metadata}),
]


if __name__ == "__main__":
    sys.exit(run_table("metadata", ROWS))
