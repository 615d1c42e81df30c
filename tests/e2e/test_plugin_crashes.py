"""End-to-end cases of plug-ins that take their host process down (a fault, a stack
overflow, ExitProcess, a corrupted heap) or never return, each ahead of a good plug-in in
a job of several files: every file converted by the good plug-in, the notice shown once
for the bad one, exit 0, no temporary file. A plug-in that waits in DllMain while being
loaded (skipped with its notice, the good one decodes every file) or unloaded, and one
that goes on calling its progress callback after 中止: no plug-in host left running once
the program has ended. And a plug-in host missing from the program's folder: its
message, exit 1, nothing written; and one there that cannot start, named after the output
folder dialog (a picture run starts its host only then), nothing written."""

import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from run_cases import (Case, Row, box, finished, info, job_text, output_dialog,  # noqa: E402
                       run_table, bmp_bytes, test_image)
from test_conversion import bmp_file_of_test_image  # noqa: E402
from harness import HOST64_NAME, HOST_NAME, scaled, time_scale, wine_prefix  # noqa: E402

# A plug-in that never returns is given up after this long instead of two minutes; a
# test image's decode takes a tiny part of it.
HANG = {"PELMORA_PLUGIN_HANG_MS": str(int(5000 * time_scale()))}

ENTRIES = ["src\\%d.tst" % n for n in range(3)]
WIDTHS = [3, 5, 2]


def pixel_of(seed):
    return lambda x, y: ((x * 40 + seed) % 256, (y * 90 + 2 * seed) % 256, 200 - x - y)


FILES = {"src/%d.tst" % n: test_image(WIDTHS[n], 2, pixel_of(n)) for n in range(3)}
OUTPUTS = {"%d.bmp" % n: bmp_bytes(bmp_file_of_test_image(WIDTHS[n], 2, pixel_of(n)))
           for n in range(3)}
JOB = job_text([{"ConvertTo": "BMP", "files": ENTRIES}])


def crashed(name):
    return info("{case}\\spi\\%s:\nプラグインが異常終了しました。このプラグインは以後使いません。" % name)


def bad_then_good(case_name, *bad):
    """The bad plug-ins, named so that they come first, then good.spi."""
    names = ["%s_%s.spi" % (chr(ord("a") + i), way) for i, way in enumerate(bad)]
    plugins = [(way + ".spi", None, name) for way, name in zip(bad, names)]
    plugins.append(("good.spi", None, "z_good.spi"))
    return Row(Case(case_name, job=JOB, files=FILES, plugins=plugins, plugin_folder="spi", env=HANG),
               [output_dialog()] + [crashed(n) for n in names] + [finished()], 0, OUTPUTS)


CRASH_TEXT = "プラグインが異常終了しました。このプラグインは以後使いません。"


def continue_record(result):
    """With OnError=Continue the notice is not shown: it is the one record of the closing
    box and of the report file, and costs no file."""
    from run_cases import expand
    plugin = expand("{case}\\spi\\a_exit_process.spi", result, CONTINUE_CASE)
    report_path = expand("{exe}\\job-errors.txt", result, CONTINUE_CASE)
    text = ("3 個のファイルを書き出しました。\n0 個のファイルは書き出せませんでした。\n\n"
            "Section01 File0001 src\\0.tst: %s: %s\n\n失敗の一覧を書き出しました：\n%s"
            % (plugin, CRASH_TEXT, report_path))
    line = "Section01\tFile0001\tsrc\\0.tst\t%s: %s\r\n" % (plugin, CRASH_TEXT)
    from run_cases import fitted_text_problems
    got = result.dialogs()[-1].get("text") if result.dialogs() else None
    problems = fitted_text_problems(got, text)
    report = result.folder / "job-errors.txt"
    data = report.read_bytes() if report.is_file() else b""
    if data != line.encode("cp932"):
        problems.append("report %r, want %r" % (data, line.encode("cp932")))
    return problems


CONTINUE_CASE = Case("pc_continue_records_notice",
                     job=JOB.replace("[global]\r\n", "[global]\r\nOnError=Continue\r\n"), files=FILES,
                     plugins=[("exit_process.spi", None, "a_exit_process.spi"),
                              ("good.spi", None, "z_good.spi")],
                     plugin_folder="spi", env=HANG)

def late_crash_row(threads):
    """late_crash.spi crashes on the first entry only once its copies in other hosts have
    decoded two later ones (with its colours). Whatever the thread count, the run shows
    what one thread gives: the notice at the first entry, and every file as good.spi
    decodes it, the pictures of the crashed plug-in decoded again without it."""
    name = "pc_late_crash_t%d" % threads
    log = "C:\\e2e\\%s\\late.log" % name
    files = {"src/0.tst": test_image(1, 2, pixel_of(9))}
    outputs = {"0.bmp": bmp_bytes(bmp_file_of_test_image(1, 2, pixel_of(9)))}
    for n in range(1, 7):
        files["src/%d.tst" % n] = test_image(3, 2, pixel_of(n))
        outputs["%d.bmp" % n] = bmp_bytes(bmp_file_of_test_image(3, 2, pixel_of(n)))

    def decoded_twice(result):
        if threads == 1:
            return []
        log_file = result.folder / "late.log"
        count = log_file.read_text().count("late decoded") if log_file.is_file() else 0
        return [] if count >= 2 else ["late_crash.spi decoded %d pictures, want 2 or more" % count]

    job = job_text([{"ConvertTo": "BMP", "files": ["src\\%d.tst" % n for n in range(7)]}])
    job = job.replace("[global]\r\n", "[global]\r\nThreads=%d\r\n" % threads)
    if threads > 1:
        outputs["late.log"] = None
    return Row(Case(name, job=job, files=files, plugins=[("late_crash.spi", None, "a_late.spi"),
                                                         ("good.spi", None, "z_good.spi")],
                    plugin_folder="spi", env={"PELMORA_LATE_LOG": log, "PELMORA_LATE_CRASH_AFTER": "2"}),
               [output_dialog(), crashed("a_late.spi"), finished()], 0, outputs, decoded_twice)


def hosts_of(name):
    """The command lines of the plug-in hosts started from this case's folder in this
    test run's Wine prefix (Wine shows a process by its Windows path)."""
    marks = [("\\e2e\\%s\\%s" % (name, host)).lower() for host in (HOST_NAME, HOST64_NAME)]
    prefix = ("WINEPREFIX=%s" % wine_prefix()).encode()
    listing = subprocess.run(["ps", "-eo", "pid=,args="], capture_output=True, text=True).stdout
    hosts = []
    for line in listing.splitlines():
        pid, _, args = line.strip().partition(" ")
        if not any(mark in args.lower() for mark in marks):
            continue
        try:
            environment = Path("/proc/%s/environ" % pid).read_bytes().split(b"\0")
        except OSError:
            continue  # gone meanwhile
        if prefix in environment:
            hosts.append(args)
    return hosts


def no_host_left(name):
    """Once the program has ended no host of its may run: the run's job object ends them
    however it ends. Wine may take a moment to reap a process, so this waits for it, within
    a generous bound."""
    def check(_result):
        deadline = time.monotonic() + scaled(30)
        while hosts_of(name):
            if time.monotonic() > deadline:
                return ["plug-in host still running after the program ended: %s" % hosts_of(name)]
            time.sleep(0.2)
        return []
    return check


def with_threads(text, threads):
    return text.replace("[global]\r\n", "[global]\r\nThreads=%d\r\n" % threads, 1)


CANCELLED_NONE = box("変換を中止しました。\n0 個のファイルを書き出しました。")
HOLD_EVER = b"HOLDEVR" + FILES["src/0.tst"][7:]
HOLD_BLOCKED = b"HOLDBLK" + FILES["src/0.tst"][7:]

# 中止 ends a decode that never calls its progress callback about a second later; the
# bound leaves room for a loaded machine and stays far below the two minutes after which
# the plug-in would return by itself.
STOP_BOUND_S = 10


def ends_soon_after_stop(result):
    """The closing box comes within the bound of 中止, not when the plug-in gives up."""
    stops = [line for line in result.progress() if line["progress"] == "STOP"]
    boxes = [line for line in result.dialogs() if line.get("kind") == "message"]
    if not stops:
        return ["中止 was never pressed: %s" % result.progress()]
    if not boxes:
        return ["no closing box after 中止 (the run waited for the plug-in's own end): %s"
                % result.transcript[-1]]
    waited = boxes[-1]["t_ms"] - stops[0]["t_ms"]
    if waited > scaled(STOP_BOUND_S) * 1000:
        return ["the closing box came %d ms after 中止, want at most %d s: the run waited for the "
                "plug-in's own end" % (waited, scaled(STOP_BOUND_S))]
    return []


def boundary_rows(threads):
    """A plug-in that waits in DllMain while loading is blamed like one that hangs in a
    call: its notice once, the good plug-in decodes every file. One that waits while being
    unloaded holds nothing up: the hosts are ended without unloading. One that calls its
    progress callback on and on after 中止, and one that blocks without ever calling it,
    are ended about a second later, without a notice. No host outlives the program, no
    temporary file stays."""
    job = with_threads(JOB, threads)
    hang_load = "pc_hang_in_dllmain_t%d" % threads
    hang_unload = "pc_hang_at_unload_t%d" % threads
    ignores = "pc_progress_ignores_stop_t%d" % threads
    killed = "pc_program_killed_t%d" % threads
    blocked = "pc_stop_while_blocked_t%d" % threads
    return [
        Row(Case(hang_load, job=job, files=FILES, plugin_folder="spi", env=HANG,
                 plugins=[("hang_at_load.spi", None, "a_hang_at_load.spi"), ("good.spi", None, "z_good.spi")]),
            [output_dialog(), crashed("a_hang_at_load.spi"), finished()], 0, OUTPUTS, no_host_left(hang_load)),
        Row(Case(hang_unload, job=job, files=FILES, plugin_folder="spi",
                 plugins=[("hang_at_unload.spi", None, "a_hang_at_unload.spi")]),
            [output_dialog(), finished()], 0, OUTPUTS, no_host_left(hang_unload)),
        Row(Case(ignores, job=with_threads(job_text([{"ConvertTo": "BMP", "files": ["src\\hold.tst"] + ENTRIES}]),
                                           threads),
                 files=dict(FILES, **{"src/hold.tst": HOLD_EVER}), plugins=["hold.spi"],
                 progress=["STOP file hold.tst"]),
            [dict(output_dialog(), owner="none"), dict(CANCELLED_NONE, owner="none")], 1, {},
            no_host_left(ignores)),
        # No hang bound of the test's own: the plug-in would hold 中止 up for two minutes.
        Row(Case(blocked, job=with_threads(job_text([{"ConvertTo": "BMP", "files": ["src\\hold.tst"] + ENTRIES}]),
                                           threads),
                 files=dict(FILES, **{"src/hold.tst": HOLD_BLOCKED}), plugins=["hold.spi"],
                 progress=["STOP file hold.tst"]),
            [dict(output_dialog(), owner="none"), dict(CANCELLED_NONE, owner="none")], 1, {},
            lambda result: ends_soon_after_stop(result) + no_host_left(blocked)(result) + no_temporary_file(result)),
        # The program itself killed while a plug-in blocks: its hosts go with it (the job
        # object) and so do the temporary files of the entries being written.
        Row(Case(killed, job=with_threads(job_text([{"ConvertTo": "BMP", "files": ENTRIES + ["src\\hold.tst"]}]),
                                          threads),
                 files=dict(FILES, **{"src/hold.tst": HOLD_EVER}), plugins=["hold.spi"],
                 progress=["KILL file hold.tst"]),
            [dict(output_dialog(), owner="none")], 77, outputs_present,
            lambda result: no_host_left(killed)(result) + no_temporary_file(result)),
    ]


def outputs_present(result):
    """What a killed run leaves: any of the entries' outputs, each complete."""
    return {name: check for name, check in OUTPUTS.items() if (result.folder / name).exists()}


def no_temporary_file(result):
    left = [name for name in result.files if Path(name).name.startswith("~")]
    return ["temporary files left: %s" % left] if left else []


HOST_CANNOT_START = ("{exe}\\pelmora-host.exe:\nプラグインを動かす補助プログラムを起動できません。"
                     "ぺるもらと同じフォルダにあるか確認して下さい。")
BROKEN_HOST = {HOST_NAME: b"MZ but nothing more"}  # there, but no program


def host_failure_rows():
    """A picture run does not start its host before the output folder dialog: a missing
    host is named before any dialog, one that cannot start after the dialog, and nothing
    is written. A job run's broken host fails the same way after its dialog."""
    picture = "/to:BMP {case}\\src\\0.tst"
    return [
        Row(Case("pc_host_missing_pictures", job=None, files=FILES, plugins=["good.spi"], host=False,
                 args=picture),
            [box(HOST_CANNOT_START)], 1),
        Row(Case("pc_host_broken_pictures", job=None, files=dict(FILES, **BROKEN_HOST), plugins=["good.spi"],
                 args=picture),
            [output_dialog(status="{case}\\src"), box(HOST_CANNOT_START)], 1),
        Row(Case("pc_host_broken_job", job=JOB, files=dict(FILES, **BROKEN_HOST), plugins=["good.spi"]),
            [output_dialog(), box(HOST_CANNOT_START)], 1),
    ]


ROWS = [
    bad_then_good("pc_null_pointer", "null_pointer"),
    bad_then_good("pc_stack_overflow", "stack_overflow"),
    bad_then_good("pc_exit_process", "exit_process"),
    bad_then_good("pc_heap_corrupt", "heap_corrupt"),
    bad_then_good("pc_never_returns", "never_returns"),
    bad_then_good("pc_two_in_a_row", "exit_process", "null_pointer"),
    # The helper is looked for before the output folder dialog, and named in full.
    Row(Case("pc_host_missing", job=JOB, files=FILES, plugins=["good.spi"], host=False),
        [box("{exe}\\pelmora-host.exe:\nプラグインを動かす補助プログラムを起動できません。"
                              "ぺるもらと同じフォルダにあるか確認して下さい。")], 1),
] + host_failure_rows() + [
    late_crash_row(1),
    late_crash_row(4),
    # Every file written: the crash notice alone ends the run as done (exit code 0).
    Row(CONTINUE_CASE, [output_dialog(), {"kind": "message", "caption": "ぺるもら ", "icon": False}], 0,
        dict(OUTPUTS, **{"job-errors.txt": None}), continue_record),
] + boundary_rows(1) + boundary_rows(4)

if __name__ == "__main__":
    sys.exit(run_table("plug-ins that crash or hang", ROWS))
