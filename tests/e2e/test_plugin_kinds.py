"""End-to-end cases of the two plug-in kinds in one folder. The 64-bit program offers each
image to the .spi (32-bit host) and .sph (64-bit host) plug-ins together, in the folder's
order; a plug-in of either kind that crashes or hangs is skipped with its notice and the
other kind goes on; a file whose machine does not match its name is skipped as one that
does not load, with its notice. The 32-bit program takes no .sph at all.

A plug-in of the folder that cannot be loaded is named once per run: the HEIC plug-in
without the libde265 DLL beside it (its pictures still make a picture run, each failing
with that reason), a file that is no DLL at all."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from run_cases import (Case, Row, bmp_bytes, box, finished, fitted_text_problems, info,  # noqa: E402
                       job_text, not_supported, output_dialog, pictures_done, png_of, gradient, run_table)
from harness import program_bits, shipped_plugins  # noqa: E402
from test_conversion import bmp_file_of_test_image  # noqa: E402
from test_plugin_crashes import FILES, HANG, JOB, OUTPUTS, crashed, no_host_left  # noqa: E402


def spy_log(name):
    return "C:\\e2e\\%s\\spy.log" % name


def asked_in_order(want):
    """The spy plug-ins' log names the plug-ins asked, in this order, each asked once."""
    def check(result):
        log = result.folder / "spy.log"
        lines = log.read_text(errors="replace").splitlines() if log.is_file() else []
        got = [(line.split(" ")[0], line.split(" ")[1]) for line in lines if " " in line]
        return [] if got == want else ["plug-ins asked %s, want %s" % (got, want)]
    return check


def order_row():
    """a_refuses.sph declines, b_spy.spi fails its first picture (so the next plug-in is
    asked), c_spy.sph decodes, d_spy.spi is never asked: the folder's order across both
    hosts."""
    name = "pk_order_across_kinds"
    files = {"src/p.tst": b"\x0a\x14\x1e" + b"\0" * 61}
    job = job_text([{"ConvertTo": "BMP", "files": ["src\\p.tst"]}])
    plugins = [("refuses.sph", None, "a_refuses.sph"), ("spy.spi", None, "b_spy.spi"),
               ("spy.sph", None, "c_spy.sph"), ("spy.spi", None, "d_spy.spi")]
    # One pixel from the first three bytes (RGB).
    pixel_bmp = bmp_file_of_test_image(1, 1, lambda x, y: (10, 20, 30))
    want = [("a_refuses.sph", "IsSupported"), ("b_spy.spi", "IsSupported"), ("b_spy.spi", "GetPicture"),
            ("c_spy.sph", "IsSupported"), ("c_spy.sph", "GetPicture")]
    return Row(Case(name, job=job, files=files, plugins=plugins, plugin_folder="spi",
                    env={"PELMORA_SPY_LOG": spy_log(name), "PELMORA_SPY_FAIL_FIRST": "1"}),
               [output_dialog(), finished()], 0, {"p.bmp": bmp_bytes(pixel_bmp), "spy.log": None},
               asked_in_order(want))


def crash_row(way, bad_kind):
    """A misbehaving plug-in of one kind ahead of good.spi or good.sph of the other kind:
    its notice once, every file decoded by the other kind, no host left."""
    good_kind = "spi" if bad_kind == "sph" else "sph"
    name = "pk_%s_%s" % (way, bad_kind)
    bad = "a_%s.%s" % (way, bad_kind)
    plugins = [("%s.%s" % (way, bad_kind), None, bad), ("good.%s" % good_kind, None, "z_good.%s" % good_kind)]
    return Row(Case(name, job=JOB, files=FILES, plugins=plugins, plugin_folder="spi", env=HANG),
               [output_dialog(), crashed(bad), finished()], 0, OUTPUTS, no_host_left(name))


def other_width(plugin):
    """The notice of a plug-in built for the other width than its name says."""
    bits = 64 if plugin.lower().endswith(".sph") else 32
    return info("%s: %d ビット用のプラグインではないため使えません。" % (plugin, bits))


def wrong_machine_row(source, renamed):
    """A plug-in renamed to the other kind's extension does not load in that host: its
    notice, and the plug-in after it decodes every file."""
    real_kind = source.rsplit(".", 1)[1]
    name = "pk_%s_named_%s" % (real_kind, renamed.rsplit(".", 1)[1])
    after = "z_good.%s" % ("sph" if real_kind == "spi" else "spi")
    return Row(Case(name, job=JOB, files=FILES, plugin_folder="spi",
                    plugins=[(source, None, renamed), (after.split("_", 1)[1], None, after)]),
               [output_dialog(), other_width(renamed), finished()], 0, OUTPUTS)


def rows_64():
    return ([order_row()]
            + [crash_row(way, "sph") for way in ("null_pointer", "stack_overflow", "exit_process",
                                                   "heap_corrupt", "never_returns", "hang_at_load")]
            + [crash_row("null_pointer", "spi")]
            + [wrong_machine_row("good.spi", "a_good.sph"), wrong_machine_row("good.sph", "a_good.spi"),
               # Renamed plug-ins only: nothing loads, each picture is not supported.
               Row(Case("pk_only_renamed", job=job_text([{"ConvertTo": "BMP", "files": ["src\\0.tst"]}]),
                        files={"src/0.tst": FILES["src/0.tst"]}, plugin_folder="spi",
                        plugins=[("good.spi", None, "a.sph"), ("good.sph", None, "b.spi")]),
                   [output_dialog(), other_width("a.sph"), other_width("b.spi"),
                    not_supported("{case}\\src\\0.tst")], 1),
               broken_host_row()])


def broken_host_row():
    """The 64-bit host there but no program: the .sph plug-in's picture fails with the
    helper message naming that host (the 32-bit one is not at fault)."""
    return Row(Case("pk_64_bit_host_broken", job=job_text([{"ConvertTo": "BMP", "files": ["src\\0.tst"]}]),
                    files={"src/0.tst": FILES["src/0.tst"], "pelmora-host64.exe": b"MZ but nothing more"},
                    plugin_folder="spi", plugins=[("good.sph", None, "good.sph")]),
               [output_dialog(), box("{exe}\\pelmora-host64.exe:\nプラグインを動かす補助プログラムを起動できません。"
                                     "ぺるもらと同じフォルダにあるか確認して下さい。")], 1)


def rows_32():
    # good.spi under a .sph name: not a plug-in file of this program, so the folder is empty.
    return [Row(Case("pk_32_bit_takes_no_sph", job=JOB, files=FILES, plugin_folder="spi",
                     plugins=[("good.spi", None, "good.sph")]),
                [box("{case}\\spi:\nプラグインのフォルダにプラグインがありません。")], 1)]


# This build's HEIC plug-in and the DLL its libheif imports, which the rows take away.
HEIF_PLUGIN = "ifheif.sph" if program_bits() == 64 else "ifheif.spi"
DE265 = "libde265-x64.dll" if program_bits() == 64 else "libde265-x86.dll"
MISSING_DE265 = "%s: 必要なファイル %s が見つからないため使えません。" % (HEIF_PLUGIN, DE265)
NOT_A_DLL = "notes.spi: プラグインとして読み込めるファイルではないため使えません。"
# A HEIC file's head: nothing reads further, as no plug-in can.
HEIC = b"\0\0\0\x18ftypheic\0\0\0\0mif1heic" + b"\0" * 64
PICTURE = gradient(5, 3)


def closing(written, lines, failed):
    """The closing box of a picture run whose report is in {case}\\out: its counts, then
    `lines`, each of them whole or shortened in its middle."""
    text = "" if failed else "全ての処理が終了しました！\n"
    text += "%d 個のファイルを書き出しました。" % written
    if failed:
        text += "\n%d 個のファイルは書き出せませんでした。" % failed
    text += "\n" + "".join("\n" + line for line in lines)
    text += ("\n\n失敗の一覧を書き出しました：\n" if failed else "\n\n一覧を書き出しました：\n")
    return text + "{case}\\out\\pelmora-errors.txt"


def closing_and_report(written, lines, report_lines, failed):
    """The one closing box (`closing`) and the report of the run in {case}\\out."""
    def check(result):
        c = result.windows_folder
        got = [d.get("text") for d in result.dialogs() if d.get("kind") == "message"]
        if len(got) != 1:
            return ["closing boxes %r, want one" % got]
        problems = fitted_text_problems(got[0], closing(written, lines, failed).replace("{case}", c))
        path = result.folder / "out" / "pelmora-errors.txt"
        want = "".join(line.replace("{case}", c) + "\r\n" for line in report_lines).encode("cp932")
        got_report = path.read_bytes() if path.is_file() else None
        if got_report != want:
            problems.append("report %r, want %r" % (got_report, want))
        return problems
    return check


def unusable_rows():
    without_de265 = [name for name in shipped_plugins() if name.lower() != DE265]
    heic_failure = "{case}\\in\\photo.heic:\n" + MISSING_DE265
    heic_line = heic_failure.replace("\n", " ")
    closing_box = {"kind": "message", "icon": False}
    return [
        # A dropped photo that only the HEIC plug-in declares: a picture run, not a job
        # run; the plug-in's notice, and the photo failing with the same reason.
        Row(Case("lf_heic_photo_without_libde265", job=None, plugins=without_de265,
                 files={"in/photo.heic": HEIC}, args="/out:{case}\\out {case}\\in\\photo.heic"),
            [closing_box], 1, {"out/pelmora-errors.txt": None},
            check=closing_and_report(0, [MISSING_DE265, heic_line],
                                     ["\t\t\t" + MISSING_DE265,
                                      "\t\t{case}\\in\\photo.heic\t" + heic_line], 1)),
        # A dropped folder: its PNG written, its HEIC photo failing with the reason.
        Row(Case("lf_heic_folder_without_libde265", job=None, plugins=without_de265,
                 files={"in/photo.heic": HEIC, "in/a.png": PICTURE}, args="/out:{case}\\out {case}\\in"),
            [closing_box], 1, {"out/in/a.png": png_of(PICTURE), "out/pelmora-errors.txt": None},
            check=closing_and_report(1, [MISSING_DE265, heic_line],
                                     ["\t\t\t" + MISSING_DE265,
                                      "\t\t{case}\\in\\photo.heic\t" + heic_line], 1)),
        # A file that is no DLL among the plug-ins: named once, and every picture written;
        # the notice alone does not fail the run.
        Row(Case("lf_not_a_dll_picture_run", job=None, files={"plugins/notes.spi": "memo", "in/a.png": PICTURE},
                 args="/out:{case}\\out {case}\\in\\a.png"),
            [closing_box], 0, {"out/a.png": png_of(PICTURE), "out/pelmora-errors.txt": None},
            check=closing_and_report(1, [NOT_A_DLL], ["\t\t\t" + NOT_A_DLL], 0)),
        # The same in a job run that stops at failures: the notice in a box of its own.
        Row(Case("lf_not_a_dll_job_run", job=job_text([{"ConvertTo": "PNG", "files": ["in\\a.png"]}]),
                 files={"plugins/notes.spi": "memo", "in/a.png": PICTURE}),
            [output_dialog(), info(NOT_A_DLL), finished()], 0, {"a.png": png_of(PICTURE)}),
    ]


def spi_in_64_bit_row():
    """The 64-bit program with the 32-bit HEIC plug-in whose libde265-x86.dll is missing:
    the plug-in read across widths, its DLLs looked for in the 32-bit system folder."""
    from harness import BUILD32
    notice = "ifheif.spi: 必要なファイル libde265-x86.dll が見つからないため使えません。"
    line = "{case}\\in\\photo.heic: " + notice
    return Row(Case("lf_heic_spi_without_libde265_in_64_bit", job=None,
                    plugins=["ifheif.spi", BUILD32 / "plugins" / "libheif-x86.dll", "ifpng.sph"],
                    files={"in/photo.heic": HEIC}, args="/out:{case}\\out {case}\\in\\photo.heic"),
               [{"kind": "message", "icon": False}], 1, {"out/pelmora-errors.txt": None},
               check=closing_and_report(0, [notice, line],
                                        ["\t\t\t" + notice, "\t\t{case}\\in\\photo.heic\t" + line], 1))


ROWS = (rows_64() + [spi_in_64_bit_row()] if program_bits() == 64 else rows_32()) + unusable_rows()

if __name__ == "__main__":
    sys.exit(run_table("plug-in kinds side by side", ROWS))
