"""End-to-end cases of drops that must keep every file: a folder dropped with OK on the
offered folder (its outputs go to "name (PNG)" beside it, clashing names renamed), Send To
on a file in its own folder, a kept file beside an input, two inputs of one name, a run
again with the output folder inside the dropped folder, an undeclared file or a pattern
without an extension among the paths, a dropped folder's files that no plug-in declares,
job patterns that never see the run's own outputs, folders nested past the path
limits, a drive's root dropped (a Wine drive mapping), a folder dropped by its 8.3 name,
and a file that appears beside an input after the plan (made by makes_file.spi while
another picture decodes). Rows with `again` run a second time on what the first left:
nothing converted again, no "(2)" copies of outputs. Each at 1 and at 8 threads: the same
files and messages."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from run_cases import (CAPTION, Again, Case, Row, exactly, gradient, job_text, output_dialog,  # noqa: E402
                       palette_picture, png_of, jpeg_of, run_table, smooth)

RED = gradient(5, 3)
BLUE = gradient(3, 4)
GIF = palette_picture(6, 5)
BIG_B = gradient(4, 4)
PHOTO = smooth(24, 16)

DONE = "全ての処理が終了しました！"
# What makes_file.spi writes into the file it makes while it decodes.
MADE_TEXT = b"made by makes_file.spi while a picture decoded\r\n"
# Drive letters of the drive-root cases, by thread count: (output at the root, output
# below it). Apart from the letters the full-disk test of the writers takes (P to Y).
CARD_LETTERS = {1: ("J", "K"), 8: ("L", "M")}
# Wine's 8.3 name of a folder called "Photos Album 2024": Wine makes it from a hash of the
# long name alone, so it is the same in every folder and prefix.
PHOTOS_LONG, PHOTOS_SHORT = "Photos Album 2024", "PHOT~WYK"
NOT_SUPPORTED = ": この画像ファイルに対応していません。 入力プラグインを確かめてください。"
PATH_TOO_LONG = ": パスが長すぎます。"


def renamed(path, name):
    return path + ": 同じ名前のファイルがあるため " + name + " として書き出しました。"


def closing(text_of):
    """The closing box, its text given by `text_of(case folder)`."""
    def check(result):
        want = text_of(result.windows_folder)
        got = [d.get("text") for d in result.dialogs() if d.get("kind") == "message"]
        return [] if got == [want] else ["closing box %r, want %r" % (got, [want])]
    return check


def report(relative, lines_of):
    """The report file `relative` holds the lines `lines_of(case folder)`, in CP932."""
    def check(result):
        path = result.folder / relative
        want = "".join(line + "\r\n" for line in lines_of(result.windows_folder)).encode("cp932")
        got = path.read_bytes() if path.is_file() else None
        return [] if got == want else ["report %r, want %r" % (got, want)]
    return check


def makes_file_beside(picture, name):
    """The file content for makes_file.spi: `picture` in the test image format, which the
    plug-in decodes after it has made the file `name` beside the input."""
    rgb = picture.convert("RGB")
    width, height = rgb.size

    def write(path):
        made = harness.windows_path(path.parent) + "\\" + name
        path.write_bytes(b"MAKEFIL" + bytes([width, height]) + rgb.tobytes() + made.encode("cp932") + b"\0")
    return write


def replaced_again(count, report_path):
    """The closing box of a second identical run: every output replaced its own earlier
    copy, and the report (in the output folder) lists them."""
    return {"kind": "message", "caption": CAPTION,
            "text": DONE + "\n%d 個のファイルを書き出しました。\n%d 個のファイルを置き換えました。"
                    "\n\n一覧を書き出しました：\n%s" % (count, count, report_path)}


def both(*checks):
    return lambda result: [problem for check in checks for problem in check(result)]


def summary(written, lines=(), failed=0, left_out=0, report_path=None):
    text = "" if failed else DONE + "\n"
    text += "%d 個のファイルを書き出しました。" % written
    if failed:
        text += "\n%d 個のファイルは書き出せませんでした。" % failed
    if left_out:
        text += "\n対応していない形式のため %d 個を除きました。" % left_out
    if lines:
        text += "\n" + "".join("\n" + line for line in lines)
    if report_path:
        text += ("\n\n失敗の一覧を書き出しました：\n" if failed else "\n\n一覧を書き出しました：\n") + report_path
    return text


def box_and_report(folder, written, lines, failed=0, left_out=0, more_report_lines=()):
    """The closing box with `lines` (texts of the case folder `c`) and the report in
    `folder` listing the same and `more_report_lines`."""
    report_name = (folder + "/" if folder else "") + "pelmora-errors.txt"

    def box_text(c):
        report_path = c + ("\\" + folder.replace("/", "\\") if folder else "") + "\\pelmora-errors.txt"
        return summary(written, [line(c) for _, line in lines], failed, left_out, report_path)

    def report_lines(c):
        return ["\t\t%s\t%s" % (subject(c), line(c)) for subject, line in list(lines) + list(more_report_lines)]

    return box_text, report_name, report_lines


def deep_box(result):
    """The closing box of the deep folders: its counts, and each failure's line with its
    reason (the box may shorten a line that is too wide, in its middle)."""
    got = [d.get("text") or "" for d in result.dialogs() if d.get("kind") == "message"]
    if len(got) != 1:
        return ["closing boxes %r, want one" % got]
    lines = got[0].split("\n")
    problems = []
    if lines[:2] != ["1 個のファイルを書き出しました。", "2 個のファイルは書き出せませんでした。"]:
        problems.append("counts %r" % lines[:2])
    reasons = [line for line in lines if line.endswith(PATH_TOO_LONG)]
    if len(reasons) != 2 or not reasons[0].endswith("a.bmp" + PATH_TOO_LONG) or \
            not reasons[1].endswith("c.png" + PATH_TOO_LONG):
        problems.append("failure lines %r" % reasons)
    return problems


def rows(threads):
    t = "/threads:%d " % threads
    s = "_t%d" % threads
    out = []

    # A folder dropped, OK on the offered folder (the one that holds it): the outputs go to
    # "dup (PNG)" beside it, never into it; names that clash take "(2)".
    box_text, name, lines = box_and_report("", 4, [
        (lambda c: c + "\\dup\\a.png", lambda c: renamed(c + "\\dup\\a.png", "a (2).png")),
        (lambda c: c + "\\dup\\b.gif", lambda c: renamed(c + "\\dup\\b.gif", "b (2).png")),
    ])
    # The report lists each notice with its path; the box shows the notices themselves.
    out.append(Row(Case("dr_folder_ok" + s, job=None, exe_folder="bin",
                        files={"dup/a.bmp": RED, "dup/a.png": BLUE, "dup/b.gif": GIF, "dup/B.bmp": BIG_B},
                        args=t + "{case}\\dup"),
                   [output_dialog(status="{case}"), {"kind": "message", "caption": CAPTION}], 0,
                   {"dup (PNG)/a.png": png_of(RED), "dup (PNG)/a (2).png": png_of(BLUE),
                    "dup (PNG)/B.png": png_of(BIG_B), "dup (PNG)/b (2).png": png_of(GIF),
                    "pelmora-errors.txt": None},
                   check=both(closing(box_text), report(name, lambda c: [
                       "\t\t%s\\dup\\a.png\t%s" % (c, renamed(c + "\\dup\\a.png", "a (2).png")),
                       "\t\t%s\\dup\\b.gif\t%s" % (c, renamed(c + "\\dup\\b.gif", "b (2).png"))]))))

    # Send To "JPEG" with the photo's own folder offered: the original stays, the copy
    # takes another name.
    photo = "{case}\\DCIM\\IMG_0006.JPG"
    out.append(Row(Case("dr_sendto_jpeg_own_folder" + s, job=None, exe_folder="bin",
                        files={"DCIM/IMG_0006.JPG": (PHOTO, "JPEG", {"quality": 95})},
                        args=t + "/to:JPEG " + photo),
                   [output_dialog(status="{case}\\DCIM"), {"kind": "message", "caption": CAPTION}], 0,
                   {"DCIM/IMG_0006 (2).jpg": jpeg_of(PHOTO, 90), "DCIM/pelmora-errors.txt": None},
                   check=closing(lambda c: summary(1, [renamed(c + "\\DCIM\\IMG_0006.JPG", "IMG_0006 (2).jpg")],
                                                   report_path=c + "\\DCIM\\pelmora-errors.txt"))))

    # Send To "PNG" on a.bmp beside a different a.png the user keeps.
    out.append(Row(Case("dr_sendto_png_beside_kept" + s, job=None, exe_folder="bin",
                        files={"in/a.bmp": RED, "in/a.png": BLUE}, args=t + "/to:PNG {case}\\in\\a.bmp"),
                   [output_dialog(status="{case}\\in"), {"kind": "message", "caption": CAPTION}], 0,
                   {"in/a (2).png": png_of(RED), "in/pelmora-errors.txt": None},
                   check=closing(lambda c: summary(1, [renamed(c + "\\in\\a.bmp", "a (2).png")],
                                                   report_path=c + "\\in\\pelmora-errors.txt"))))

    # Two inputs, one output name: the first keeps it.
    out.append(Row(Case("dr_two_inputs_one_name" + s, job=None,
                        files={"SD1/DCIM/IMG_0001.BMP": RED, "SD2/DCIM/IMG_0001.BMP": BLUE},
                        args=t + "/out:{case}\\out {case}\\SD1\\DCIM\\IMG_0001.BMP {case}\\SD2\\DCIM\\IMG_0001.BMP"),
                   [{"kind": "message", "caption": CAPTION}], 0,
                   {"out/IMG_0001.png": png_of(RED), "out/IMG_0001 (2).png": png_of(BLUE),
                    "out/pelmora-errors.txt": None},
                   check=closing(lambda c: summary(2, [renamed(c + "\\SD2\\DCIM\\IMG_0001.BMP", "IMG_0001 (2).png")],
                                                   report_path=c + "\\out\\pelmora-errors.txt"))))

    # A run again with the output folder inside the dropped folder: the last run's outputs
    # (there, and below where an older version wrote them) are not inputs; the outputs of
    # this run replace those of the last one.
    out.append(Row(Case("dr_again_inside" + s, job=None,
                        files={"旅行/a.bmp": RED, "旅行/2024/b.gif": GIF,
                               "旅行/変換/旅行 (PNG)/a.png": BLUE, "旅行/変換/旅行/a.png": BLUE},
                        args=t + "/out:{case}\\旅行\\変換 {case}\\旅行"),
                   [{"kind": "message", "caption": CAPTION,
                     "text": DONE + "\n2 個のファイルを書き出しました。\n1 個のファイルを置き換えました。"
                     "\n\n一覧を書き出しました：\n{case}\\旅行\\変換\\pelmora-errors.txt"}], 0,
                   {"旅行/変換/旅行 (PNG)/2024/b.png": png_of(GIF), "旅行/変換/pelmora-errors.txt": None},
                   changed={"旅行/変換/旅行 (PNG)/a.png": png_of(RED)}))

    # One file no plug-in declares among dropped pictures, whichever comes last: a picture
    # run, that file its failure.
    out.append(Row(Case("dr_undeclared_last" + s, job=None, exe_folder="bin",
                        files={"in/a.gif": GIF, "in/b.bmp": RED, "in/IMG_5000.XYZ": b"\0\0\0\x18ftypheic"},
                        args=t + "{case}\\in\\a.gif {case}\\in\\b.bmp {case}\\in\\IMG_5000.XYZ"),
                   [output_dialog(status="{case}\\in"), {"kind": "message", "caption": CAPTION}], 1,
                   {"in/a.png": png_of(GIF), "in/b.png": png_of(RED), "in/pelmora-errors.txt": None},
                   check=closing(lambda c: summary(2, [c + "\\in\\IMG_5000.XYZ" + NOT_SUPPORTED], failed=1,
                                                   report_path=c + "\\in\\pelmora-errors.txt"))))

    # A pattern without an extension is a picture run's, not a job file.
    out.append(Row(Case("dr_pattern_no_extension" + s, job=None,
                        files={"in/IMG_1.bmp": RED, "in/IMG_2.gif": GIF, "in/other.bmp": BLUE},
                        args=t + "/out:{case}\\out {case}\\in\\IMG_*"),
                   [{"kind": "message", "caption": CAPTION, "text": DONE + "\n2 個のファイルを書き出しました。"}], 0,
                   {"out/IMG_1.png": png_of(RED), "out/IMG_2.png": png_of(GIF)}))

    # A dropped folder's files no plug-in declares are counted and listed, never left out in
    # silence (hidden ones are not the user's pictures and stay out of the count).
    box_text, name, lines = box_and_report("out", 1, [], left_out=2, more_report_lines=[
        (lambda c: c + "\\pics\\a.psd", lambda c: c + "\\pics\\a.psd: 対応していない形式のため除きました。"),
        (lambda c: c + "\\pics\\sub\\b.xcf", lambda c: c + "\\pics\\sub\\b.xcf: 対応していない形式のため除きました。")])
    out.append(Row(Case("dr_left_out_counted" + s, job=None,
                        files={"pics/a.psd": b"8BPS", "pics/c.bmp": RED, "pics/sub/b.xcf": b"gimp xcf ",
                               "pics/.hidden.txt": "x"},
                        args=t + "/out:{case}\\out {case}\\pics"),
                   [{"kind": "message", "caption": CAPTION}], 0,
                   {"out/pics/c.png": png_of(RED), "out/pelmora-errors.txt": None},
                   check=both(closing(box_text), report(name, lines))))

    # Job patterns stand for the files as the run found them: the run's own outputs in a
    # folder below the base folder never match "**\*.png", at any thread count.
    pattern_job = job_text([{"ConvertTo": "PNG", "files": ["*.bmp", "**\\*.png"]}])
    pictures = {"p%02d.bmp" % n: gradient(3 + n, 2) for n in range(1, 11)}
    pictures["q.png"] = BLUE
    written = {"out/p%02d.png" % n: png_of(gradient(3 + n, 2)) for n in range(1, 11)}
    written["out/q.png"] = png_of(BLUE)
    out.append(Row(Case("dr_job_patterns_snapshot" + s, job=pattern_job, files=pictures,
                        args=t + "/out:{case}\\out {job}"),
                   [{"kind": "message", "caption": CAPTION, "text": DONE}], 0, written))

    # Deep folders: a picture whose path passes 260 units is its own failure, named; one
    # whose output folder would pass 248 units too; the shallow one converts.
    deep = "d/" + "/".join(["深" * 60] * 4) + "/a.bmp"           # 260 units or more
    long_out = "e/" + "x" * 200 + "/" + "y" * 20 + "/c.bmp"       # the output folder past 248
    out.append(Row(Case("dr_deep_folders" + s, job=None,
                        files={deep: RED, "d/b.bmp": BLUE, long_out: GIF},
                        args=t + "/out:{case}\\out {case}\\d {case}\\e"),
                   [{"kind": "message", "caption": CAPTION}], 1,
                   {"out/d/b.png": png_of(BLUE), "out/pelmora-errors.txt": None},
                   check=both(deep_box, report("out/pelmora-errors.txt", lambda c: [
                       "\t\t%s\t%s" % (c + "\\" + deep.replace("/", "\\"), c + "\\" + deep.replace("/", "\\")
                                         + PATH_TOO_LONG),
                       "\t\t%s\t%s" % (c + "\\" + long_out.replace("/", "\\"),
                                         c + "\\out\\" + long_out.replace("/", "\\")[:-3] + "png" + PATH_TOO_LONG)]))))

    # One file given twice in two spellings (case and the extended form): converted once.
    out.append(Row(Case("dr_file_twice" + s, job=None,
                        files={"in/a.bmp": RED},
                        args=t + "/out:{case}\\out {case}\\in\\a.bmp {case}\\IN\\A.BMP \\\\?\\{case}\\in\\a.bmp"),
                   [{"kind": "message", "caption": CAPTION, "text": DONE + "\n1 個のファイルを書き出しました。"}], 0,
                   {"out/a.png": png_of(RED)}))

    # A sidecar no plug-in declares, given before its photo: it fails and takes no name.
    out.append(Row(Case("dr_sidecar_first" + s, job=None,
                        files={"100APPLE/IMG_0002.AAE": b"<?xml version='1.0'?>", "100APPLE/IMG_0002.bmp": RED},
                        args=t + "/out:{case}\\out {case}\\100APPLE\\IMG_0002.AAE {case}\\100APPLE\\IMG_0002.bmp"),
                   [{"kind": "message", "caption": CAPTION}], 1,
                   {"out/IMG_0002.png": png_of(RED), "out/pelmora-errors.txt": None},
                   check=closing(lambda c: summary(1, [c + "\\100APPLE\\IMG_0002.AAE" + NOT_SUPPORTED], failed=1,
                                                   report_path=c + "\\out\\pelmora-errors.txt"))))

    # Nested drops with the output in the outer one: each picture once, below "A (PNG)";
    # run again, the same two outputs replace their own copies and nothing else is listed.
    out.append(Row(Case("dr_nested_drops" + s, job=None,
                        files={"A/a.bmp": RED, "A/B/c.bmp": BLUE},
                        args=t + "/out:{case}\\A {case}\\A {case}\\A\\B"),
                   [{"kind": "message", "caption": CAPTION, "text": DONE + "\n2 個のファイルを書き出しました。"}], 0,
                   {"A/A (PNG)/a.png": png_of(RED), "A/A (PNG)/B/c.png": png_of(BLUE)},
                   again=Again([replaced_again(2, "{case}\\A\\pelmora-errors.txt")],
                               also={"A/pelmora-errors.txt": None})))

    # Two dropped folders of one name, the output in one's parent: neither's outputs go into
    # the other.
    out.append(Row(Case("dr_two_folders_one_name" + s, job=None,
                        files={"photos/2024/a.bmp": RED, "backup/2024/b.bmp": BLUE},
                        args=t + "/out:{case}\\photos {case}\\photos\\2024 {case}\\backup\\2024"),
                   [{"kind": "message", "caption": CAPTION, "text": DONE + "\n2 個のファイルを書き出しました。"}], 0,
                   {"photos/2024 (PNG)/a.png": png_of(RED), "photos/2024 (2) (PNG)/b.png": png_of(BLUE)}))

    # The output folder inside the dropped one, spelt in the extended form.
    out.append(Row(Case("dr_output_extended_form" + s, job=None,
                        files={"photos/a.bmp": RED},
                        args=t + "/out:\\\\?\\{case}\\photos {case}\\photos"),
                   [{"kind": "message", "caption": CAPTION, "text": DONE + "\n1 個のファイルを書き出しました。"}], 0,
                   {"photos/photos (PNG)/a.png": png_of(RED)}))

    # Earlier outputs beside their folder and an earlier report are no inputs, nor left out.
    out.append(Row(Case("dr_earlier_outputs" + s, job=None,
                        files={"iPhone/DCIM/100APPLE/a.bmp": RED, "iPhone/DCIM/100APPLE (PNG)/a.png": BLUE,
                               "iPhone/DCIM/100APPLE (PNG)/pelmora-errors.txt": "x",
                               "iPhone/DCIM/pelmora-errors.txt": "x"},
                        args=t + "/to:BMP /out:{case}\\out {case}\\iPhone\\DCIM"),
                   [{"kind": "message", "caption": CAPTION, "text": DONE + "\n1 個のファイルを書き出しました。"}], 0,
                   {"out/DCIM/100APPLE/a.bmp": None},
                   again=Again([replaced_again(1, "{case}\\out\\pelmora-errors.txt")],
                               also={"out/pelmora-errors.txt": None})))

    # An existing output: replaced and counted, kept with /exists:skip, kept beside with
    # /exists:rename.
    replaced_line = lambda c: c + "\\out\\a.png: 同じ名前のファイルを置き換えました。"  # noqa: E731
    out.append(Row(Case("dr_exists_replace" + s, job=None, files={"in/a.bmp": RED, "out/a.png": BLUE},
                        args=t + "/out:{case}\\out {case}\\in\\a.bmp"),
                   [{"kind": "message", "caption": CAPTION}], 0, {"out/pelmora-errors.txt": None},
                   changed={"out/a.png": png_of(RED)},
                   check=both(closing(lambda c: DONE + "\n1 個のファイルを書き出しました。\n1 個のファイルを置き換えました。"
                                      "\n\n一覧を書き出しました：\n" + c + "\\out\\pelmora-errors.txt"),
                              report("out/pelmora-errors.txt", lambda c: [
                                  "\t\t%s\\in\\a.bmp\t%s" % (c, replaced_line(c))]))))
    out.append(Row(Case("dr_exists_skip" + s, job=None, files={"in/a.bmp": RED, "in/b.bmp": GIF, "out/in/a.png": BLUE},
                        args=t + "/exists:skip /out:{case}\\out {case}\\in"),
                   [{"kind": "message", "caption": CAPTION}], 0,
                   {"out/in/b.png": png_of(GIF), "out/pelmora-errors.txt": None},
                   check=closing(lambda c: DONE + "\n1 個のファイルを書き出しました。\n1 個は既にあるため書き出しませんでした。"
                                 "\n\n一覧を書き出しました：\n" + c + "\\out\\pelmora-errors.txt")))
    out.append(Row(Case("dr_exists_rename" + s, job=None, files={"in/a.bmp": RED, "out/a.png": BLUE},
                        args=t + "/exists:rename /out:{case}\\out {case}\\in\\a.bmp"),
                   [{"kind": "message", "caption": CAPTION}], 0,
                   {"out/a (2).png": png_of(RED), "out/pelmora-errors.txt": None},
                   check=closing(lambda c: summary(1, [renamed(c + "\\in\\a.bmp", "a (2).png")],
                                                   report_path=c + "\\out\\pelmora-errors.txt"))))

    # A drive's root dropped (a camera card), the output folder on that drive at or below
    # it: the outputs go below "<drive letter> (PNG)" (the card has no label), never beside
    # the pictures; run again, they replace their own copies and are never listed. (Wine
    # keeps the label it first read for a letter while its server lives, so a label is
    # left to the plan's unit tests.)
    at_root, below_root = CARD_LETTERS[threads]
    for name, letter, output in [("dr_root_at_root", at_root, ""), ("dr_root_below", below_root, "pictures")]:
        root = letter + ":\\"
        written = "card/" + (output + "/" if output else "") + letter + " (PNG)/DCIM/100CANON/"
        out.append(Row(Case(name + s, job=None, drives={letter: "card"},
                            files={"card/DCIM/100CANON/IMG_0001.BMP": RED, "card/DCIM/100CANON/IMG_0002.gif": GIF},
                            args=t + "/out:" + root + output + " " + root),
                       [{"kind": "message", "caption": CAPTION, "text": DONE + "\n2 個のファイルを書き出しました。"}], 0,
                       {written + "IMG_0001.png": png_of(RED), written + "IMG_0002.png": png_of(GIF)},
                       again=Again([replaced_again(2, root + (output + "\\" if output else "") + "pelmora-errors.txt")],
                                   also={"card/" + (output + "/" if output else "") + "pelmora-errors.txt": None})))

    # The dropped folder in its 8.3 spelling, the output folder inside it in its long one:
    # the output folder is never listed, on this run or the next.
    out.append(Row(Case("dr_short_name" + s, job=None, files={PHOTOS_LONG + "/a.bmp": RED},
                        args=t + "\"/out:{case}\\" + PHOTOS_LONG + "\\out\" {case}\\" + PHOTOS_SHORT),
                   [{"kind": "message", "caption": CAPTION, "text": DONE + "\n1 個のファイルを書き出しました。"}], 0,
                   {PHOTOS_LONG + "/out/" + PHOTOS_SHORT + " (PNG)/a.png": png_of(RED)},
                   again=Again([replaced_again(1, "{case}\\" + PHOTOS_LONG + "\\out\\pelmora-errors.txt")],
                               also={PHOTOS_LONG + "/out/pelmora-errors.txt": None})))

    # A file that appears beside an input after the plan (made while a.tst decodes, before
    # b.bmp's output is committed) is kept byte for byte: b.bmp's output takes "b (2).png".
    out.append(Row(Case("dr_appears_after_plan" + s, job=None,
                        files={"in/a.tst": makes_file_beside(RED, "b.png"), "in/b.bmp": BLUE},
                        plugins=harness.shipped_plugins() + ["makes_file.spi"],
                        args=t + "/out:{case}\\in {case}\\in\\a.tst {case}\\in\\b.bmp"),
                   [{"kind": "message", "caption": CAPTION}], 0,
                   {"in/a.png": png_of(RED), "in/b.png": exactly(MADE_TEXT), "in/b (2).png": png_of(BLUE),
                    "in/pelmora-errors.txt": None},
                   check=closing(lambda c: summary(2, [renamed(c + "\\in\\b.bmp", "b (2).png")],
                                                   report_path=c + "\\in\\pelmora-errors.txt"))))
    return out


if __name__ == "__main__":
    sys.exit(run_table("drops that keep every file", rows(1) + rows(8)))
