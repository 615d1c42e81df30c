"""End-to-end cases of the two plug-in kinds in one folder. The 64-bit program offers each
image to the .spi (32-bit host) and .sph (64-bit host) plug-ins together, in the folder's
order; a plug-in of either kind that crashes or hangs is skipped with its notice and the
other kind goes on; a file whose machine does not match its name is skipped as one that
does not load, without a notice. The 32-bit program takes no .sph at all."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from run_cases import (Case, Row, bmp_bytes, box, finished, job_text, not_supported,  # noqa: E402
                       output_dialog, run_table)
from harness import program_bits  # noqa: E402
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


def wrong_machine_row(source, renamed):
    """A plug-in renamed to the other kind's extension does not load in that host: no
    notice, the plug-in after it decodes every file."""
    real_kind = source.rsplit(".", 1)[1]
    name = "pk_%s_named_%s" % (real_kind, renamed.rsplit(".", 1)[1])
    after = "z_good.%s" % ("sph" if real_kind == "spi" else "spi")
    return Row(Case(name, job=JOB, files=FILES, plugin_folder="spi",
                    plugins=[(source, None, renamed), (after.split("_", 1)[1], None, after)]),
               [output_dialog(), finished()], 0, OUTPUTS)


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
                   [output_dialog(), not_supported("{case}\\src\\0.tst")], 1),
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


ROWS = rows_64() if program_bits() == 64 else rows_32()

if __name__ == "__main__":
    sys.exit(run_table("plug-in kinds side by side", ROWS))
