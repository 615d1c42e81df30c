"""End-to-end cases of pelmora.exe: what each entry becomes. Outputs of every target
checked by PIL and pngcheck (and the BMP bytes), output names, the target table and
Quality, decode failures, misbehaving plug-ins, paths that do not fit, and writer
failures that stop the run and leave an earlier file as it was and no temporary file."""

import io
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from PIL import Image  # noqa: E402
from harness import program_bits  # noqa: E402
from run_cases import (Case, Row, base_dialog, bmp_bytes, bmp_of, box, cannot_open_image,  # noqa: E402
                       create_failed, damaged, exactly, finished, gradient, jpeg_of, job_text,
                       not_supported, output_dialog, palette_picture, path_too_long, png_of,
                       quality_invalid, run_table, smooth, smooth_palette, target_invalid,
                       test_image, write_failed)

A = gradient(5, 3)
B = gradient(3, 4)
C = gradient(7, 2)
P = palette_picture(6, 5)
S = smooth(24, 16)
SP = smooth_palette(20, 12)
WIDE = Image.new("RGB", (1000001, 1), (10, 20, 30))
RAN = [output_dialog(), finished()]
_jpeg = io.BytesIO()
S.save(_jpeg, "JPEG", quality=90)
CUT_JPEG = _jpeg.getvalue()[:len(_jpeg.getvalue()) // 2]
SHIPPED = None  # the harness's default: the project's plug-ins


def bmp_file_of_test_image(width, height, pixel):
    """The BMP that a run makes of good.spi's picture: file header, the 40-byte header
    block, the bottom-up rows padded to 4 bytes."""
    stride = (width * 3 + 3) & ~3
    rows = b""
    for y in reversed(range(height)):
        row = b"".join(bytes(reversed(pixel(x, y))) for x in range(width))
        rows += row + b"\0" * (stride - len(row))
    header = (40).to_bytes(4, "little") + width.to_bytes(4, "little") + height.to_bytes(4, "little")
    header += (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + b"\0" * 24
    size = 14 + len(header) + len(rows)
    return b"BM" + size.to_bytes(4, "little") + b"\0" * 4 + (54).to_bytes(4, "little") + header + rows


def rle4_bmp(width):
    """A 16-colour RLE4 BMP one row high whose stream ends at once: any width in a few
    bytes."""
    stream = bytes([0, 1])
    offset = 14 + 40 + 64
    info = struct.pack("<IiiHHIIiiII", 40, width, 1, 1, 4, 2, len(stream), 0, 0, 16, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(stream), 0, 0, offset) + info + bytes(64) + stream


def test_pixel(x, y):
    return ((x * 40 + 1) % 256, (y * 90 + 2) % 256, 200 - x - y)


def jpeg_bytes(image):
    out = io.BytesIO()
    image.save(out, "JPEG", quality=95)
    return out.getvalue()


def decoded(data):
    with Image.open(io.BytesIO(data)) as image:
        return image.convert("RGB")


def read_only(content):
    def place(path):
        path.write_bytes(content)
        path.chmod(0o444)
    return place


def png_width_is(width):
    """The file is a PNG whose header says `width` (pngcheck and PIL refuse a picture this
    wide, so its header is read here)."""
    def check(path):
        data = path.read_bytes()
        if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
            return ["not a PNG"]
        got = struct.unpack(">I", data[16:20])[0]
        return [] if got == width else ["PNG width %d, want %d" % (got, width)]
    return check


def png_row_limit_row():
    files = {"src/wide.bmp": rle4_bmp(0x20000000), "src/b.png": B, "wide.png": b"earlier"}
    job = one_section("PNG", ["src\\wide.bmp", "src\\b.png"])
    if program_bits() == 64:
        return Row(Case("cv_png_encode_fails", job=job, files=files), RAN, 0,
                   {"b.png": png_of(B)},
                   changed={"wide.png": png_width_is(0x20000000)})
    return Row(Case("cv_png_encode_fails", job=job, files=files),
               [output_dialog(), write_failed("{exe}\\wide.png", "PNG")], 1,
               changed={"wide.png": exactly(b"earlier")})


def one_section(target, entries, **keys):
    section = {"ConvertTo": target}
    section.update(keys)
    section["files"] = entries
    return job_text([section])


JPEG_INPUT = jpeg_bytes(gradient(16, 8))
TESTIMG = test_image(3, 2, test_pixel)
LONG_ENTRY = "x" * 300 + ".png"
DEEP_ENTRY = "d" * 120 + "\\" + "e" * 120 + ".png"
QUALITY_SECTIONS = [
    {"ConvertTo": "JPEG", "Quality": "abc", "files": ["src\\a.png", "src\\b.png"]},
    {"ConvertTo": "JPG", "Quality": "0", "files": ["src\\c.png"]},
    {"ConvertTo": "JPEG", "Quality": "101", "files": ["src\\d.png"]},
    {"ConvertTo": "JPG", "Quality": "", "files": ["src\\e.png"]},
    {"ConvertTo": "JPEG", "Quality": "85 ", "files": ["src\\f.png"]},
]

ROWS = [
    # Every target through the project's plug-ins, checked by an independent decoder.
    Row(Case("cv_png_to_bmp", job=one_section("BMP", ["src\\a.png"]), files={"src/a.png": A}),
        RAN, 0, {"a.bmp": bmp_of(A)}),
    Row(Case("cv_png_to_png", job=one_section("PNG", ["src\\a.png"]), files={"src/a.png": A}),
        RAN, 0, {"a.png": png_of(A, "RGB")}),
    Row(Case("cv_gif_to_palette_png", job=one_section("PNG", ["src\\p.gif"]),
             files={"src/p.gif": P}), RAN, 0, {"p.png": png_of(P, "P")}),
    Row(Case("cv_palette_bmp_to_bmp", job=one_section("BMP", ["src\\p.bmp"]),
             files={"src/p.bmp": P}), RAN, 0, {"p.bmp": bmp_of(P)}),
    Row(Case("cv_jpeg_to_bmp", job=one_section("BMP", ["src\\j.jpg"]),
             files={"src/j.jpg": JPEG_INPUT}), RAN, 0, {"j.bmp": bmp_of(decoded(JPEG_INPUT), 8)}),
    Row(Case("cv_jpeg_default_quality", job=one_section("JPEG", ["src\\s.png"]),
             files={"src/s.png": S}), RAN, 0, {"s.jpg": jpeg_of(S, 90)}),
    Row(Case("cv_jpg_quality_50", job=one_section("JPG", ["src\\s.gif"], Quality="50"),
             files={"src/s.gif": SP}), RAN, 0, {"s.jpg": jpeg_of(SP, 50)}),
    Row(Case("cv_jpeg_quality_100", job=one_section("JPEG", ["src\\s.png"], Quality="100"),
             files={"src/s.png": S}), RAN, 0, {"s.jpg": jpeg_of(S, 100, 4)}),
    # The BMP bytes of a picture whose DIB is known: good.spi's.
    Row(Case("cv_bmp_bytes", job=one_section("BMP", ["src\\t.tst"]), files={"src/t.tst": TESTIMG},
             plugins=["good.spi"]), RAN, 0, {"t.bmp": bmp_bytes(bmp_file_of_test_image(3, 2, test_pixel))}),
    # Quality other than a whole number 1..100: once per section, 90 used.
    Row(Case("cv_quality_invalid", job=job_text(QUALITY_SECTIONS),
             files={"src/%s.png" % n: S for n in "abcdef"}),
        [output_dialog(), quality_invalid(1, "abc"), quality_invalid(2, "0"),
         quality_invalid(3, "101"), quality_invalid(4, ""), quality_invalid(5, "85 "), finished()],
        0, {"%s.jpg" % n: jpeg_of(S, 90) for n in "abcdef"}),
    Row(Case("cv_quality_only_matters_for_jpeg", job=one_section("PNG", ["src\\a.png"], Quality="abc"),
             files={"src/a.png": A}), RAN, 0, {"a.png": png_of(A)}),
    # Any other target: once per section, after its folder dialog; entries skipped (the
    # missing file is never read), the run goes on.
    Row(Case("cv_target_not_supported",
             job=job_text([{"ConvertTo": "png", "files": ["src\\missing.png"]},
                           {"ConvertTo": "PNG ", "files": ["src\\missing.png"]},
                           {"files": ["src\\missing.png"]},
                           {"BaseDirBy": "Dialog", "ConvertTo": "GIF", "files": ["missing.png"]},
                           {"ConvertTo": "BMP", "files": ["src\\a.png"]}]),
             files={"src/a.png": A}),
        [output_dialog(), target_invalid(1, "png"), target_invalid(2, "PNG "),
         target_invalid(3, ""), base_dialog(), target_invalid(4, "GIF"), finished()], 0,
        {"a.bmp": bmp_of(A)}),
    # Output names: the entry's name after its last "\" or "/" (by character), up to its
    # last ".", so that every output lands in the output folder.
    Row(Case("cv_output_names",
             job=one_section("BMP", ["photos\\a.b.png", "docs\\README", "sub/c.png",
                                     "deep\\er\\d.gif", "sjis\\表.png", "ソ\\能"]),
             files={"photos/a.b.png": A, "docs/README": (B, "PNG"), "sub/c.png": C,
                    "deep/er/d.gif": P, "sjis/表.png": B, "ソ/能": (A, "PNG")}),
        RAN, 0, {"a.b.bmp": bmp_of(A), "README.bmp": bmp_of(B), "c.bmp": bmp_of(C),
                 "d.bmp": bmp_of(P), "表.bmp": bmp_of(B), "能.bmp": bmp_of(A)}),
    Row(Case("cv_same_output_name_later_wins", job=one_section("BMP", ["src\\a.png", "src\\x\\a.gif"]),
             files={"src/a.png": A, "src/x/a.gif": P}), RAN, 0, {"a.bmp": bmp_of(P)}),
    Row(Case("cv_earlier_output_replaced", job=one_section("BMP", ["src\\a.png"]),
             files={"src/a.png": A, "a.bmp": b"earlier"}), RAN, 0,
        changed={"a.bmp": bmp_of(A)}),
    Row(Case("cv_files_missing_converts_nothing",
             job=job_text([{"ConvertTo": "BMP"}, {"ConvertTo": "BMP", "Files": "0"},
                           {"ConvertTo": "BMP", "files": ["src\\a.png"]}]),
             files={"src/a.png": A}), RAN, 0, {"a.bmp": bmp_of(A)}),
    # Decode failures stop the run; files written before stay, later entries are not tried.
    Row(Case("cv_missing_file", job=one_section("BMP", ["src\\a.png", "src\\missing.png", "src\\b.png"]),
             files={"src/a.png": A, "src/b.png": B}),
        [output_dialog(), cannot_open_image("{case}\\src\\missing.png")], 1, {"a.bmp": bmp_of(A)}),
    Row(Case("cv_entry_key_missing",
             job=job_text([{"ConvertTo": "BMP", "Files": "2", "File0001": "src\\a.png"}]),
             files={"src/a.png": A}),
        [output_dialog(), cannot_open_image("{case}\\")], 1, {"a.bmp": bmp_of(A)}),
    Row(Case("cv_no_plugin_decodes", job=one_section("PNG", ["src\\notes.txt"]),
             files={"src/notes.txt": "ただのテキスト\r\n"}),
        [output_dialog(), not_supported("{case}\\src\\notes.txt")], 1),
    # A file a plug-in takes but finds cut short is said to be damaged; the entries before
    # it are written.
    Row(Case("cv_cut_jpeg_is_damaged", job=one_section("PNG", ["src\\a.png", "src\\cut.jpg"]),
             files={"src/a.png": A, "src/cut.jpg": CUT_JPEG}),
        [output_dialog(), damaged("{case}\\src\\cut.jpg")], 1, {"a.png": png_of(A)}),
    # A plug-in folder that is missing or holds no plug-in is named once, before the
    # output folder dialog: no viewer's folder means the "plugins" folder beside the program.
    Row(Case("cv_no_plugins", job=one_section("PNG", ["src\\a.png"]), files={"src/a.png": A},
             plugins=[]),
        [box("{exe}\\plugins:\nプラグインのフォルダが見つかりません。")], 1),
    Row(Case("cv_plugin_folder_without_plugins", job=one_section("PNG", ["src\\a.png"]),
             files={"src/a.png": A, "spi/readme.txt": "no plug-in here\r\n"}, plugin_folder="spi",
             plugins=[]),
        [box("{case}\\spi:\nプラグインのフォルダにプラグインがありません。")], 1),
    Row(Case("cv_viewer_folder_missing", job=one_section("PNG", ["src\\a.png"]), files={"src/a.png": A},
             plugin_folder="gone", plugins=[("ifpng.spi", "elsewhere")]),
        [box("{case}\\gone:\nプラグインのフォルダが見つかりません。")], 1),
    Row(Case("cv_misbehaving_plugins_then_good", job=one_section("BMP", ["src\\t.tst"]),
             files={"src/t.tst": TESTIMG},
             plugins=["refuses.spi", "getpicture_fails.spi", "null_handles.spi",
                      "rows_past_block.spi", "clrused_past_block.spi", "wrong_version.spi",
                      "fails_after_fill.spi", "good.spi"]),
        RAN, 0, {"t.bmp": bmp_bytes(bmp_file_of_test_image(3, 2, test_pixel))}),
    # A picture the host refuses for its header (2100 colours: over the 8 KiB it copies)
    # leaves the file to the plug-ins after the one that gave it.
    Row(Case("cv_header_over_cap_then_ifpng", job=one_section("BMP", ["src\\a.png"]), files={"src/a.png": A},
             plugins=[("header_over_cap.spi", None, "a_header_over_cap.spi"), "ifpng.spi"]),
        RAN, 0, {"a.bmp": bmp_of(A)}),
    # Two of them answer "broken data" for the file they took: it is said to be damaged.
    Row(Case("cv_only_misbehaving_plugins", job=one_section("BMP", ["src\\t.tst"]),
             files={"src/t.tst": TESTIMG},
             plugins=["refuses.spi", "getpicture_fails.spi", "null_handles.spi",
                      "rows_past_block.spi", "clrused_past_block.spi", "wrong_version.spi",
                      "same_block.spi", "fails_after_fill.spi"]),
        [output_dialog(), damaged("{case}\\src\\t.tst")], 1),
    # Paths that do not fit 260 bytes name the entry.
    Row(Case("cv_entry_too_long", job=one_section("BMP", [LONG_ENTRY])),
        [output_dialog(), path_too_long(LONG_ENTRY)], 1),
    Row(Case("cv_input_path_too_long", job=one_section("BMP", ["src\\a.png", DEEP_ENTRY]),
             files={"src/a.png": A}),
        [output_dialog(), path_too_long(DEEP_ENTRY)], 1, {"a.bmp": bmp_of(A)}),
    # A writer that cannot create its file stops the run with its message, for every
    # target; the read-only earlier file stays as it was, no temporary file is left.
    Row(Case("cv_bmp_create_fails", job=one_section("BMP", ["src\\a.png", "src\\b.png", "src\\c.png"]),
             files={"src/a.png": A, "src/b.png": B, "src/c.png": C, "b.bmp": read_only(b"earlier")}),
        [output_dialog(), create_failed("{exe}\\b.bmp")], 1, {"a.bmp": bmp_of(A)},
        changed={"b.bmp": exactly(b"earlier")}),
    Row(Case("cv_png_create_fails", job=one_section("PNG", ["src\\a.png", "src\\b.png", "src\\c.png"]),
             files={"src/a.png": A, "src/b.png": B, "src/c.png": C, "b.png": read_only(b"earlier")}),
        [output_dialog(), create_failed("{exe}\\b.png")], 1, {"a.png": png_of(A)},
        changed={"b.png": exactly(b"earlier")}),
    Row(Case("cv_jpeg_create_fails", job=one_section("JPG", ["src\\a.png", "src\\b.png", "src\\c.png"]),
             files={"src/a.png": A, "src/b.png": B, "src/c.png": C, "b.jpg": read_only(b"earlier")}),
        [output_dialog(), create_failed("{exe}\\b.jpg")], 1, {"a.jpg": jpeg_of(A, 90, 40)},
        changed={"b.jpg": exactly(b"earlier")}),
    # PNG takes any width up to 2^31 - 1, past libpng's default limit of a million.
    Row(Case("cv_png_wider_than_a_million", job=one_section("PNG", ["src\\wide.bmp"]),
             files={"src/wide.bmp": WIDE}), RAN, 0, {"wide.png": png_of(WIDE, "RGB")}),
    # Pictures the encoders refuse (a width whose rows libpng cannot address in a 32-bit
    # process, wider than libjpeg's limit): the encoder's stage message, the earlier file
    # of that name untouched, nothing after. The 64-bit program addresses such rows.
    png_row_limit_row(),
    Row(Case("cv_jpeg_encode_fails", job=one_section("JPEG", ["src\\wide.bmp", "src\\b.png"]),
             files={"src/wide.bmp": Image.new("RGB", (70000, 1), (10, 20, 30)),
                    "src/b.png": B, "wide.jpg": b"earlier"}),
        [output_dialog(), write_failed("{exe}\\wide.jpg", "JPEG")], 1,
        changed={"wide.jpg": exactly(b"earlier")}),
    Row(Case("cv_output_name_is_a_folder", job=one_section("PNG", ["src\\a.png"]),
             files={"src/a.png": A, "a.png/keep.txt": "x"}),
        [output_dialog(), create_failed("{exe}\\a.png")], 1),
]

if __name__ == "__main__":
    sys.exit(run_table("conversion of entries", ROWS))
