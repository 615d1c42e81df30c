"""End-to-end cases of pelmora.exe without a job file: pictures and a folder dropped on it
(the folder's subfolders kept below the output folder), /to: with a JPEG quality, /out:
to a folder still to be made, to one that cannot be made and on a job run, a picture run
that goes on past bad files with its report, patterns in a job file ("*", "**", one that
matches nothing), a job run of an .ini beside pictures, invalid option values, a dropped
folder of WebP, one of TIFF pictures, one of HEIC photos and one of AVIF downloads (one of
each with an alpha channel, as heif-convert reads them), a camera's .HIF dropped alone,
damaged files of every plug-in's format said to be damaged, a fax to JPEG as one grey
component, a picture with alpha to a BMP that readers see it in, and
the Send To shortcuts put in place and taken away again."""

import io
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from run_cases import (CAPTION, Case, Row, bmp_of, box, create_failed, finished, pngcheck_problems,  # noqa: E402
                       gradient, info, jpeg_of, job_text, output_dialog, palette_picture, pictures_done, png_of,
                       run_table, smooth)

A = gradient(5, 3)
B = gradient(3, 4)
C = gradient(7, 2)
D = gradient(2, 6)
E = gradient(4, 4)
F = gradient(6, 5)
P = palette_picture(6, 5)
S = smooth(24, 16)
T = gradient(7, 4)

def translucent(width, height):
    """A gradient whose opacity falls from left to right, never to nothing."""
    picture = gradient(width, height).convert("RGBA")
    picture.putalpha(Image.frombytes("L", (width, height), bytes(255 - 24 * x for y in range(height)
                                                                  for x in range(width))))
    return picture


W = translucent(9, 6)

NO_MATCH = ":\n該当するファイルがありません。"
NOT_SUPPORTED = ": この画像ファイルに対応していません。\n入力プラグインを確かめてください。"
LEFT_OUT = ": 対応していない形式のため除きました。"


def heic_of(image, *options) -> bytes:
    """The picture as heif-enc encodes it: HEIC (x265), or AVIF (libaom) with "-A"."""
    with tempfile.TemporaryDirectory() as folder:
        source, target = Path(folder) / "in.png", Path(folder) / "out.heic"
        image.save(source)
        subprocess.run(["heif-enc", "-q", "80", *options, "-o", str(target), str(source)], check=True,
                       stdout=subprocess.DEVNULL)
        return target.read_bytes()


def png_as_heif_convert(heic: bytes, mode: str):
    """A check of a PNG output: heif-convert's picture of the file, pixel for pixel and
    alpha for alpha, read by PIL."""
    with tempfile.TemporaryDirectory() as folder:
        source, target = Path(folder) / "in.heic", Path(folder) / "out.png"
        source.write_bytes(heic)
        subprocess.run(["heif-convert", str(source), str(target)], check=True, stdout=subprocess.DEVNULL)
        with Image.open(target) as reference:
            want = (reference.size, reference.convert(mode).tobytes())

    def check(path: Path) -> list:
        problems = pngcheck_problems(path)
        with Image.open(path) as got:
            if got.mode != mode:
                problems.append("PNG mode %s, want %s" % (got.mode, mode))
            elif (got.size, got.tobytes()) != want:
                problems.append("PNG pixels differ from heif-convert's (%s, want %s)" % (got.size, want[0]))
        return problems
    return check


PHOTO = heic_of(smooth(48, 32))
SEE_THROUGH = smooth(21, 13).convert("RGBA")
SEE_THROUGH.putalpha(Image.frombytes("L", (21, 13), bytes((x * 12 + y * 7) % 256 for y in range(13) for x in range(21))))
SEE_THROUGH_HEIC = heic_of(SEE_THROUGH)
# AVIF as browsers save it, one picture with alpha (a logo), one at 4:4:4.
DOWNLOAD_AVIF = heic_of(smooth(40, 30), "-A")
LOGO_AVIF = heic_of(SEE_THROUGH, "-A")
SHARP_AVIF = heic_of(smooth(33, 17), "-A", "-p", "chroma=444")


DAMAGED = ": 画像ファイルが壊れているか、途中で切れています。"


def encoded(image, kind, **options) -> bytes:
    out = io.BytesIO()
    image.save(out, kind, **options)
    return out.getvalue()


def strip_offset_past_end(tiff: bytes) -> bytes:
    """The TIFF (little-endian, one strip) with its strip offset pointing past the file."""
    data = bytearray(tiff)
    ifd, = struct.unpack_from("<I", data, 4)
    count, = struct.unpack_from("<H", data, ifd)
    for entry in range(ifd + 2, ifd + 2 + 12 * count, 12):
        tag, kind, values = struct.unpack_from("<HHI", data, entry)
        if tag == 273 and values == 1:
            struct.pack_into("<H" if kind == 3 else "<I", data, entry + 8, len(data) + 4000)
            return bytes(data)
    raise ValueError("no single strip offset")


def cut(data: bytes) -> bytes:
    return data[:len(data) // 2]


# One damaged file of each shipped plug-in's format, cut short or pointing past its end,
# named so that every listing gives them in this order.
DAMAGED_FILES = {
    "1.jpg": cut(encoded(S, "JPEG", quality=90)),
    "2.png": cut(encoded(S, "PNG")),
    "3.gif": cut(encoded(P, "GIF")),
    "4.bmp": cut(encoded(S, "BMP")),
    "5.webp": cut(encoded(S, "WEBP", quality=80)),
    "6.tif": cut(encoded(S, "TIFF", compression="tiff_lzw")),
    "7.tif": strip_offset_past_end(encoded(S, "TIFF")),
    "8.heic": cut(PHOTO),
}


def damaged_box(result):
    """The closing box names each damaged file with the damaged message, and nothing else."""
    case = result.windows_folder
    lines = "".join("\n%s\\broken\\%s%s" % (case, name, DAMAGED) for name in sorted(DAMAGED_FILES))
    want = ("1 個のファイルを書き出しました。\n%d 個のファイルは書き出せませんでした。\n%s\n\n"
            "失敗の一覧を書き出しました：\n%s\\out\\pelmora-errors.txt" % (len(DAMAGED_FILES), lines, case))
    got = [d.get("text") for d in result.dialogs()]
    return [] if got == [want] else ["closing box %r, want %r" % (got, [want])]


# A fax page: black marks on white in blocks of 8, stored as CCITT Group 4.
FAX = Image.frombytes("1", (64, 40), bytes(0xFF if (x + y // 8) % 3 else 0x00
                                            for y in range(40) for x in range(8)))


def grey_jpeg_of(source: Image.Image):
    """A check of a JPEG output: one grey component, close to the source's greys."""
    want = list(source.convert("L").getdata())

    def check(path: Path) -> list:
        with Image.open(path) as got:
            if got.mode != "L" or len(got.layer) != 1:
                return ["JPEG mode %s with %d components, want L with 1" % (got.mode, len(got.layer))]
            pixels = list(got.getdata())
        error = sum(abs(a - b) for a, b in zip(pixels, want)) / len(want)
        return [] if got.size == source.size and error < 8 else ["greys %.1f off the source's" % error]
    return check


def rgba_bmp_of(source: Image.Image):
    """A check of a BMP output: read by PIL as RGBA, every pixel and alpha the source's."""
    def check(path: Path) -> list:
        with Image.open(path) as got:
            if got.mode != "RGBA":
                return ["BMP read as %s, want RGBA" % got.mode]
            return [] if (got.size, got.tobytes()) == (source.size, source.tobytes()) else ["other pixels or alpha"]
    return check


def invalid_option(option):
    return box(option + "\nオプションの値が不正です。")


# The drop: three pictures from two folders, then a folder with pictures at three depths,
# a file no plug-in declares and a hidden picture (Wine hides names that begin with ".").
DROP_FILES = {"in/a.gif": P, "in/b.bmp": B, "more/c.png": C,
              "旅行/e.bmp": E, "旅行/2024/d.gif": D, "旅行/2024/memo.txt": "not a picture",
              "旅行/2024/.hidden.png": A, "旅行/2024/深い/f.png": F}
DROP_WROTE = {"in/a.png": png_of(P), "in/b.png": png_of(B), "in/c.png": png_of(C),
              "in/旅行/e.png": png_of(E), "in/旅行/2024/d.png": png_of(D),
              "in/旅行/2024/深い/f.png": png_of(F)}

# A job whose entries are patterns: "*" in one folder, "**" below it (outputs keep their
# paths below the part before "**"), then one that matches nothing, which stops the run.
PATTERN_JOB = job_text([{"ConvertTo": "BMP",
                         "files": ["src\\*.png", "src\\**\\*.gif", "src\\*.xyz", "src\\a.png"]}])
PATTERN_FILES = {"src/a.png": A, "src/B.PNG": B, "src/c.gif": P, "src/sub/deep/d.gif": D,
                 "src/sub/e.gif": E, "src/sub/f.png": F}

ONE_BMP = job_text([{"ConvertTo": "BMP", "files": ["src\\a.png"]}])


def failures_box(result):
    """The closing box of the picture run with a broken file and an empty folder, and
    nothing but that."""
    case = result.windows_folder
    want = ("1 個のファイルを書き出しました。\n2 個のファイルは書き出せませんでした。\n"
            + "対応していない形式のため 1 個を除きました。\n\n"
            + case + "\\src\\broken.png" + NOT_SUPPORTED.replace("\n", " ") + "\n"
            + case + "\\empty" + NO_MATCH.replace("\n", " ") + "\n\n"
            + "失敗の一覧を書き出しました：\n" + case + "\\out\\pelmora-errors.txt")
    got = [d.get("text") for d in result.dialogs()]
    return [] if got == [want] else ["closing box %r, want %r" % (got, [want])]


def failures_report(result):
    case = result.windows_folder
    want = ("\t\t%s\\src\\broken.png\t%s\\src\\broken.png%s\r\n" % (case, case, NOT_SUPPORTED.replace("\n", " "))
            + "\t\t%s\\empty\t%s\\empty%s\r\n" % (case, case, NO_MATCH.replace("\n", " "))
            + "\t\t%s\\empty\\memo.txt\t%s\\empty\\memo.txt%s\r\n" % (case, case, LEFT_OUT))
    path = result.folder / "out" / "pelmora-errors.txt"
    got = path.read_bytes() if path.is_file() else None
    return [] if got == want.encode("cp932") else ["report %r, want %r" % (got, want.encode("cp932"))]


CLOSING = {"kind": "message", "caption": CAPTION, "icon": False}


def left_out_report(result):
    """The drop's report lists the dropped folder's file that no plug-in declares."""
    case = result.windows_folder
    want = "\t\t%s\\旅行\\2024\\memo.txt\t%s\\旅行\\2024\\memo.txt%s\r\n" % (case, case, LEFT_OUT)
    path = result.folder / "in" / "pelmora-errors.txt"
    got = path.read_bytes() if path.is_file() else None
    return [] if got == want.encode("cp932") else ["report %r, want %r" % (got, want.encode("cp932"))]

ROWS = [
    # Three pictures and a folder: the dialog opens on the first picture's folder, and the
    # folder's pictures keep their subfolders below it; the rest land in it.
    Row(Case("pc_drop_pictures_and_folder", job=None, exe_folder="bin", files=DROP_FILES,
             args="{case}\\in\\a.gif \"{case}\\in\\b.bmp\" {case}\\more\\c.png {case}\\旅行"),
        [output_dialog(status="{case}\\in"),
         pictures_done(6, "\n対応していない形式のため 1 個を除きました。\n\n一覧を書き出しました：\n"
                          "{case}\\in\\pelmora-errors.txt")], 0,
        dict(DROP_WROTE, **{"in/pelmora-errors.txt": None}), check=left_out_report),
    # The target and its quality from the command line.
    Row(Case("pc_to_jpeg_70", job=None, exe_folder="bin", files={"src/s.png": S},
             args="/to:JPEG:70 {case}\\src\\s.png"),
        [output_dialog(status="{case}\\src"), pictures_done(1)], 0, {"src/s.jpg": jpeg_of(S, 70)}),
    # /out: skips the dialog; the folder is made with its parents. A pattern on the command
    # line stands for its files.
    Row(Case("pc_out_missing_folder", job=None, files={"src/a.png": A, "src/b.gif": P, "src/c.bmp": C},
             args="-to:bmp \"/out:{case}\\新しい\\出力 先\" {case}\\src\\*.png {case}\\src\\b.gif"),
        [pictures_done(2)], 0, {"新しい/出力 先/a.bmp": bmp_of(A), "新しい/出力 先/b.bmp": bmp_of(P)}),
    # A folder that cannot be made (a file is in its way) is named, before anything else.
    Row(Case("pc_out_cannot_be_made", job=None, files={"src/a.png": A, "taken": "a file"},
             args="/out:{case}\\taken\\sub {case}\\src\\a.png"),
        [create_failed("{case}\\taken\\sub")], 1),
    # A picture run goes on past a broken file and an empty folder; the closing box lists
    # both and the report goes into the output folder, without section or entry numbers.
    Row(Case("pc_failures_reported", job=None,
             files={"src/good.png": A, "src/broken.png": b"not a picture", "empty/memo.txt": "x"},
             args="/out:{case}\\out {case}\\src\\good.png {case}\\src\\broken.png {case}\\empty"),
        [CLOSING], 1, {"out/good.png": png_of(A), "out/pelmora-errors.txt": None},
        check=lambda result: failures_box(result) + failures_report(result)),
    # A job run with /out: asks for no folder; /threads: is taken from the command line.
    Row(Case("pc_out_on_job_run", job=ONE_BMP, files={"src/a.png": A},
             args="/threads:1 /out:{case}\\out {job}"),
        [finished()], 0, {"out/a.bmp": bmp_of(A)}),
    # An .ini beside pictures, even after one on the command line, is a job run as always.
    Row(Case("pc_job_beside_pictures", job=ONE_BMP, files={"src/a.png": A, "b.png": B},
             args="{case}\\b.png {job}"),
        [output_dialog(), finished()], 0, {"a.bmp": bmp_of(A)}),
    # Patterns in a job: "*" and "**" expand in name order, the "**" outputs keep their
    # folders; one that matches nothing stops the run, naming it as a full path.
    Row(Case("pc_job_patterns", job=PATTERN_JOB, files=PATTERN_FILES),
        [output_dialog(), box("{case}\\src\\*.xyz" + NO_MATCH)], 1,
        {"a.bmp": bmp_of(A), "B.bmp": bmp_of(B), "c.bmp": bmp_of(P), "sub/e.bmp": bmp_of(E),
         "sub/deep/d.bmp": bmp_of(D)}),
    # A plug-in that crashes while telling its filters gets its notice once and is not
    # offered the pictures; the others list the folder and convert it.
    Row(Case("pc_plugin_crashes_at_filters", job=None, files={"pics/a.png": A, "pics/b.gif": P},
             plugins=[("crash_at_filters.spi", None, "a_crash.spi")] + harness.shipped_plugins(),
             args="/out:{case}\\out {case}\\pics"),
        [info("{exe}\\plugins\\a_crash.spi:\nプラグインが異常終了しました。このプラグインは以後使いません。"),
         pictures_done(2)], 0, {"out/pics/a.png": png_of(A), "out/pics/b.png": png_of(P)}),
    # Invalid option values end the run before any dialog.
    Row(Case("pc_invalid_target", job=None, files={"src/a.png": A}, args="/to:GIF {case}\\src\\a.png"),
        [invalid_option("/to:GIF")], 1),
    Row(Case("pc_invalid_threads_on_job", job=ONE_BMP, files={"src/a.png": A}, args="/threads:0 {job}"),
        [invalid_option("/threads:0")], 1),
    # A folder with a WebP picture (lossless, with transparency) and one with a TIFF scan
    # stored turned (Orientation 6, LZW): PNG files as the pictures are shown, the
    # transparency kept.
    Row(Case("pc_drop_folder_webp", job=None, files={"web/w.webp": (W, "WEBP", {"lossless": True})},
             args="/out:{case}\\out {case}\\web"),
        [pictures_done(1)], 0, {"out/web/w.png": png_of(W, mode="RGBA")}),
    Row(Case("pc_drop_folder_tiff", job=None,
             files={"scans/t.tif": (T, "TIFF", {"compression": "tiff_lzw", "tiffinfo": {274: 6}})},
             args="/out:{case}\\out {case}\\scans"),
        [pictures_done(1)], 0, {"out/scans/t.png": png_of(T.transpose(Image.Transpose.ROTATE_270))}),
    # A folder of HEIC photos as it comes off a phone: each one a PNG, the one with an
    # alpha channel with its transparency.
    Row(Case("pc_drop_folder_heic", job=None,
             files={"iphone/IMG_0001.HEIC": PHOTO, "iphone/alpha.heic": SEE_THROUGH_HEIC},
             args="/out:{case}\\out {case}\\iphone"),
        [pictures_done(2)], 0, {"out/iphone/IMG_0001.png": png_as_heif_convert(PHOTO, "RGB"),
                                "out/iphone/alpha.png": png_as_heif_convert(SEE_THROUGH_HEIC, "RGBA")}),
    # A camera's HEIF still, named .HIF as Canon, Sony and Fujifilm name them, dropped
    # alone: the folder dialog offers its folder and the PNG lands beside it.
    Row(Case("pc_drop_camera_hif", job=None, exe_folder="bin", files={"dcim/CANON_0002.HIF": PHOTO},
             args="{case}\\dcim\\CANON_0002.HIF"),
        [output_dialog(status="{case}\\dcim"), pictures_done(1)], 0,
        {"dcim/CANON_0002.png": png_as_heif_convert(PHOTO, "RGB")}),
    # A folder of AVIF downloads beside a camera's .HIF: each a PNG, the logo with its
    # transparency.
    Row(Case("pc_drop_folder_avif", job=None,
             files={"downloads/photo.avif": DOWNLOAD_AVIF, "downloads/logo.AVIF": LOGO_AVIF,
                    "downloads/sharp.avif": SHARP_AVIF, "downloads/DSCF0001.HIF": PHOTO},
             args="/out:{case}\\out {case}\\downloads"),
        [pictures_done(4)], 0, {"out/downloads/photo.png": png_as_heif_convert(DOWNLOAD_AVIF, "RGB"),
                                "out/downloads/logo.png": png_as_heif_convert(LOGO_AVIF, "RGBA"),
                                "out/downloads/sharp.png": png_as_heif_convert(SHARP_AVIF, "RGB"),
                                "out/downloads/DSCF0001.png": png_as_heif_convert(PHOTO, "RGB")}),
    # Damaged files of every plug-in's format: each one said to be damaged, not unsupported;
    # the good one beside them is written.
    Row(Case("pc_damaged_said_damaged", job=None,
             files=dict({"broken/" + name: data for name, data in DAMAGED_FILES.items()}, **{"broken/9.png": A}),
             args="/out:{case}\\out {case}\\broken"),
        [CLOSING], 1, {"out/broken/9.png": png_of(A), "out/pelmora-errors.txt": None}, check=damaged_box),
    # A fax page becomes a one-component JPEG; a picture with alpha a BMP read with it.
    Row(Case("pc_fax_to_grey_jpeg", job=None, files={"fax/page.tif": (FAX, "TIFF", {"compression": "group4"})},
             args="/to:JPEG /out:{case}\\out {case}\\fax\\page.tif"),
        [pictures_done(1)], 0, {"out/page.jpg": grey_jpeg_of(FAX)}),
    Row(Case("pc_alpha_to_bmp", job=None, files={"web/w.png": W}, args="/to:BMP /out:{case}\\out {case}\\web\\w.png"),
        [pictures_done(1)], 0, {"out/w.bmp": rgba_bmp_of(W)}),
]


# --- Send To: the shortcuts in the user's Send To folder, read as the shell link format
# stores them (MS-SHLLINK): the target in the link info's local base path (ANSI), the
# arguments in the string data (UTF-16 when the link says so).
SHORTCUTS = {"ぺるもらで PNG に変換.lnk": "/to:PNG", "ぺるもらで BMP に変換.lnk": "/to:BMP",
             "ぺるもらで JPEG に変換.lnk": "/to:JPEG"}
EXE_FOLDER = "ツール"  # the program's path must fit code page 932: Wine keeps it in ANSI only


def read_shortcut(data: bytes):
    """The target path and the arguments of a .lnk file."""
    if len(data) < 0x4C or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        raise ValueError("no shell link header")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    offset = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    target = None
    if flags & 0x2:  # HasLinkInfo
        size, _, info_flags, _, base, _, suffix = struct.unpack_from("<7I", data, offset)
        if info_flags & 0x1:
            start = offset + base
            target = data[start:data.index(b"\0", start)].decode("cp932")
            tail_start = offset + suffix
            target += data[tail_start:data.index(b"\0", tail_start)].decode("cp932")
        offset += size
    unicode = bool(flags & 0x80)
    strings = {}
    for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "working"), (0x20, "arguments"),
                      (0x40, "icon")):
        if not flags & bit:
            continue
        count = struct.unpack_from("<H", data, offset)[0]
        offset += 2
        length = count * (2 if unicode else 1)
        raw = data[offset:offset + length]
        # Wine counts the terminator in; Windows does not.
        strings[name] = raw.decode("utf-16-le" if unicode else "cp932").rstrip("\0")
        offset += length
    return target, strings.get("arguments")


def windows_to_unix(path: str) -> Path:
    if not path.upper().startswith("C:\\"):
        raise ValueError("not on drive C: " + path)
    return harness.wine_prefix() / "drive_c" / Path(*path[3:].split("\\"))


SEND_TO = {}  # what the first row saw: the Send To folder and the names in it


def send_to_folder(result, suffix):
    """The Send To folder as the message box names it: its text is '<folder>' + suffix."""
    texts = [d.get("text", "") for d in result.dialogs()]
    if len(texts) != 1 or not texts[0].endswith(suffix):
        return None, ["message %r, want '<folder>%s'" % (texts, suffix)]
    folder = texts[0][:-len(suffix)]
    if not folder.lower().endswith("\\sendto"):
        return None, ["the message names %r, not a Send To folder" % folder]
    return windows_to_unix(folder), []


INSTALLED = ":\n「送る」メニューに PNG・BMP・JPEG に変換するショートカットを作りました。"
REMOVED = ":\n「送る」メニューからぺるもらのショートカットを削除しました。"


def shortcuts_in_place(result):
    folder, problems = send_to_folder(result, INSTALLED)
    if problems:
        return problems
    program = result.windows_folder + "\\" + EXE_FOLDER + "\\pelmora.exe"
    names = {p.name for p in folder.iterdir()} if folder.is_dir() else set()
    SEND_TO.update(folder=folder, names=names)
    for name, arguments in SHORTCUTS.items():
        path = folder / name
        if not path.is_file():
            problems.append("no shortcut " + name)
            continue
        target, got = read_shortcut(path.read_bytes())
        if target != program or got != arguments:
            problems.append("%s: target %r, arguments %r; want %r, %r" % (name, target, got, program, arguments))
    return problems


def shortcuts_gone(result):
    folder, problems = send_to_folder(result, REMOVED)
    if problems:
        return problems
    if folder != SEND_TO.get("folder"):
        return ["removed from %s, made in %s" % (folder, SEND_TO.get("folder"))]
    names = {p.name for p in folder.iterdir()}
    if names != SEND_TO["names"] - set(SHORTCUTS):
        problems.append("Send To holds %s, want %s" % (sorted(names), sorted(SEND_TO["names"] - set(SHORTCUTS))))
    return problems


SEND_TO_MESSAGE = {"kind": "message", "caption": CAPTION, "icon": True, "buttons": ["OK"]}
# Played one after the other: the second takes away what the first put there. Nothing is
# written beside the program.
SEND_TO_ROWS = [
    Row(Case("pc_sendto", job=None, exe_folder=EXE_FOLDER, args="/sendto"), [SEND_TO_MESSAGE], 0,
        check=shortcuts_in_place),
    Row(Case("pc_sendto_remove", job=None, exe_folder=EXE_FOLDER, args="/SendTo:Remove"), [SEND_TO_MESSAGE], 0,
        check=shortcuts_gone),
]

if __name__ == "__main__":
    status = run_table("pictures without a job file", ROWS)
    status |= run_table("Send To shortcuts", SEND_TO_ROWS, workers=1)
    sys.exit(status)
