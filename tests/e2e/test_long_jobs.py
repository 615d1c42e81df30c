"""End-to-end cases of long jobs: the progress window (shown on a long job and not on a
short one, its counts and current file, 中止, Escape and the close box, dialogs of later
sections shown over it; counting the files of a large folder before any is converted,
with 中止 at hand), and OnError=Continue (failures of several kinds recorded in the
closing notice and the report file, no failure, an invalid value).

A job is made "long" by hold.spi, which holds one picture's decode until the program has
reached a state (its progress window shown, or the user stopped the run); the window is
checked by what it shows, never by time."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from PIL import Image  # noqa: E402
from run_cases import (CAPTION, Case, Row, base_dialog, bmp_of, box, cannot_open_image,  # noqa: E402
                       exactly, finished, gradient, info, job_text, output_dialog, pictures_done, png_of,
                       run_table, target_invalid, test_image)

HOLD = ["hold.spi"]
A = gradient(5, 3)
B = gradient(3, 4)


def pixel(x, y):
    return ((x * 40 + 1) % 256, (y * 90 + 2) % 256, 200 - x - y)


TESTIMG = test_image(3, 2, pixel)
HOLD_FOR_CANCEL = b"HOLDCAN" + TESTIMG[7:]
HOLD_FOR_WINDOW = b"HOLDVIS" + TESTIMG[7:]
TEST_PICTURE = Image.frombytes("RGB", (3, 2), TESTIMG[9:])

COUNTS = "%d / %d 個のファイルを処理しました。"
SECTION = "Section%02d を変換しています。"
CANCELLED = "変換を中止しました。\n%d 個のファイルを書き出しました。"
ON_ERROR_INVALID = "[global]: OnError=%s\n値が不正です。Stop として処理します。"


def cancelled(count):
    return box(CANCELLED % count)


def entries(count, held_at=None, held_name="hold.tst"):
    """src\\t01.tst ... with the held picture at position `held_at` (1-based)."""
    names = ["src\\t%02d.tst" % n for n in range(1, count + 1)]
    if held_at:
        names[held_at - 1] = "src\\" + held_name
    return names


def files_of(names, held=None, held_content=HOLD_FOR_CANCEL):
    return {name.replace("\\", "/"): (held_content if name.endswith(held or "\0") else TESTIMG)
            for name in names}


def bmps(names):
    return {Path(name.replace("\\", "/")).stem + ".bmp": bmp_of(TEST_PICTURE) for name in names}


def progress_problems(lines, action, done, total, section, file):
    """The window was shown with the job's total, reached the action with the counts,
    section and file given, and went away."""
    problems = []
    events = [line["progress"] for line in lines]
    if not lines or events[0] != "shown":
        return ["progress window never shown: %s" % lines]
    if events[-1] != "gone":
        problems.append("progress window did not go away: %s" % events)
    for line in lines:
        if line["caption"] != CAPTION or line["button"] != "中止" or line["total"] != total:
            problems.append("progress window line %s" % line)
    if action:
        acted = [line for line in lines if line["progress"] == action]
        if len(acted) != 1:
            return problems + ["%s taken %d times: %s" % (action, len(acted), events)]
        want = {"section": SECTION % section, "file": file}
        if done is not None:
            want.update(done=done, counts=COUNTS % (done, total))
        for key, value in want.items():
            if acted[0][key] != value:
                problems.append("at %s %s: %r, want %r" % (action, key, acted[0][key], value))
    return problems


def gone_before_last_box(result):
    """The window went away before the closing box was shown."""
    order = [("progress" if "progress" in line else "dialog") for line in result.transcript
             if "progress" in line or "kind" in line]
    last_gone = max(i for i, kind in enumerate(order) if kind == "progress")
    return [] if last_gone < len(order) - 1 else ["closing box shown before the window went away"]


def with_threads(text, threads):
    return text.replace("[global]\r\n", "[global]\r\nThreads=%d\r\n" % threads, 1)


def stopped_by(action, held_at, count):
    """On one writer thread every entry before the held one is committed before it is
    read: the window shows held_at - 1 files done, and exactly those stay."""
    names = entries(count, held_at)
    written = bmps(names[:held_at - 1])

    def check(result):
        return (progress_problems(result.progress(), action, held_at - 1, count, 1, "hold.tst")
                + gone_before_last_box(result))

    return Row(Case("lj_%s_while_decoding" % action.lower(),
                    job=with_threads(job_text([{"ConvertTo": "BMP", "files": names}]), 1),
                    files=files_of(names, "hold.tst"), plugins=HOLD,
                    progress=["%s done %d" % (action, held_at - 1)]),
               [dict(output_dialog(), owner="none"), dict(cancelled(held_at - 1), owner="none")], 1,
               written, check)


def stopped_in_parallel(held_at, count):
    """On several writer threads the entries before the held one may still be in flight
    when 中止 comes: those are discarded. What stays is a run of the first entries, as
    many as the message says, and no temporary file."""
    names = entries(count, held_at)

    def stayed(result):
        present = [n for n in names[:held_at - 1] if (result.folder / (Path(n.replace("\\", "/")).stem + ".bmp")).exists()]
        return bmps(names[:len(present)])

    def check(result):
        problems = progress_problems(result.progress(), "STOP", None, count, 1, "hold.tst")
        problems += gone_before_last_box(result)
        kept = len(stayed(result))
        box_text = result.dialogs()[-1].get("text") if result.dialogs() else None
        if box_text != CANCELLED % kept:
            problems.append("closing box %r, want %r" % (box_text, CANCELLED % kept))
        return problems

    return Row(Case("lj_stop_while_writers_busy",
                    job=with_threads(job_text([{"ConvertTo": "BMP", "files": names}]), 4),
                    files=files_of(names, "hold.tst"), plugins=HOLD, progress=["STOP file hold.tst"]),
               [dict(output_dialog(), owner="none"),
                {"kind": "message", "caption": CAPTION, "icon": False, "owner": "none"}], 1,
               stayed, check)


SHOW_AFTER_MS = 1000
TICK_SLACK_MS = 50  # both sides read the system's tick count, which moves in steps


def no_early_window(result):
    """The window of a job without dialogs after the output folder's shows only after a
    second of work, which starts once that folder is chosen. A fast run never shows it; a
    busy machine may make even a short job take that long, and then the window must not
    have come sooner. The driver's times are upper bounds for when the window showed and
    the folder dialog was ready, which comes before its answer: the difference can only
    overstate the program's time, never understate it."""
    shown = [line for line in result.progress() if line["progress"] == "shown"]
    if not shown:
        return []
    folder = result.dialogs()[0]
    worked = shown[0]["t_ms"] - (folder["t_ms"] + folder["ready_ms"])
    if worked >= SHOW_AFTER_MS - TICK_SLACK_MS:
        return []
    return ["progress window shown %d ms after the output folder was ready, want at least %d: %s"
            % (worked, SHOW_AFTER_MS, result.progress())]


# Dialogs of later sections while the window is up: owned by it and above it.
OVER_NAMES = entries(4, 3, "wait.tst")
OVER_JOB = job_text([{"ConvertTo": "BMP", "files": OVER_NAMES},
                     {"ConvertTo": "GIF", "files": ["src\\t01.tst"]},
                     {"BaseDirBy": "Dialog", "ConvertTo": "BMP", "files": ["src\\b.tst"]}])


def over_window(result):
    return progress_problems(result.progress(), None, 0, 6, 1, "") + gone_before_last_box(result)


# OnError=Continue with a failure of every kind: cannot open, no plug-in decodes, a path
# too long, a writer that cannot create its file, a section whose registry value cannot
# be read; an unsupported target still shows its message.
DEEP_ENTRY = "d" * 120 + "\\" + "e" * 120 + ".png"
MISSING_KEY = "HKEY_CURRENT_USER\\Software\\pelmora-e2e\\lj_continue_missing\\Folder"
CONTINUE_JOB = job_text([
    {"ConvertTo": "BMP", "files": ["src\\a.png", "src\\missing.png", "src\\notes.txt",
                                    DEEP_ENTRY, "src\\b.png", "src\\c.png"]},
    {"BaseDirBy": "Registry", "BaseDirReg": MISSING_KEY, "ConvertTo": "BMP",
     "files": ["src\\a.png", "src\\b.png"]},
    {"ConvertTo": "GIF", "files": ["src\\a.png"]},
    {"ConvertTo": "PNG", "files": ["src\\d.png"]},
]).replace("[global]\r\n", "[global]\r\nOnError=Continue\r\n")
CONTINUE_FAILURES = [
    ("Section01", "File0002", "src\\missing.png", "{case}\\src\\missing.png:\n画像ファイルを開けません。"),
    ("Section01", "File0003", "src\\notes.txt",
     "{case}\\src\\notes.txt: この画像ファイルに対応していません。\n入力プラグインを確かめてください。"),
    ("Section01", "File0004", DEEP_ENTRY, DEEP_ENTRY + ":\nパスが長すぎます。"),
    ("Section01", "File0005", "src\\b.png", "{exe}\\b.bmp:\nファイルの作成に失敗しました。"),
    ("Section02", "", "", "指定されたレジストリを開けません。設定ファイルを確認して下さい。"),
    # A notice after the output folder dialog waits for no OK: it is listed with them.
    ("Section03", "", "", "Section03: ConvertTo=GIF\n変換先の形式に対応していません。このセクションのファイルは変換しません。"),
]


def summary_line(section, entry, text, message):
    return section + (" %s %s" % (entry, text) if entry else "") + ": " + message.replace("\n", " ")


def shortened_in_middle(got, whole):
    """The box's line is the whole line, or pieces of it in order with "…" between them,
    its start and its end kept (a line too long for the box, or too wide for the screen, is
    shortened in its paths, never in its reason)."""
    if got == whole:
        return True
    pieces = got.split("…")
    if len(pieces) < 2 or not whole.startswith(pieces[0]) or not whole.endswith(pieces[-1]):
        return False
    at = len(pieces[0])
    for piece in pieces[1:-1]:
        at = whole.find(piece, at)
        if at < 0:
            return False
        at += len(piece)
    return at <= len(whole) - len(pieces[-1]) and len(got) < len(whole)


def continue_summary(result):
    from run_cases import expand
    row = CONTINUE_ROW
    failures = [tuple(expand(f, result, row.case) for f in failure) for failure in CONTINUE_FAILURES]
    text = ("3 個のファイルを書き出しました。\n7 個のファイルは書き出せませんでした。\n\n"
            + "\n".join(summary_line(*f) for f in failures)
            + "\n\n失敗の一覧を書き出しました：\n" + expand("{exe}\\job-errors.txt", result, row.case))
    report = "".join("\t".join(f[:3] + (f[3].replace("\n", " "),)) + "\r\n" for f in failures)
    problems = []
    got = result.dialogs()[-1].get("text") if result.dialogs() else None
    got_lines = got.split("\n") if got is not None else []
    want_lines = text.split("\n")
    if len(got_lines) != len(want_lines) or not all(map(shortened_in_middle, got_lines, want_lines)):
        problems.append("closing box %r, want %r" % (got, text))
    elif "…" not in got_lines[want_lines.index(summary_line(*failures[2]))]:
        problems.append("closing box: the line of %d characters not shortened: %r"
                        % (len(summary_line(*failures[2])), got))
    data = (result.folder / "job-errors.txt").read_bytes() if (result.folder / "job-errors.txt").is_file() else b""
    if data != report.encode("cp932"):
        problems.append("report %r, want %r" % (data, report.encode("cp932")))
    return problems


def read_only(content):
    def place(path):
        path.write_bytes(content)
        path.chmod(0o444)
    return place


CONTINUE_ROW = Row(
    Case("lj_continue_past_failures", job=CONTINUE_JOB,
         files={"src/a.png": A, "src/c.png": B, "src/d.png": A, "src/b.png": B,
                "src/notes.txt": "ただのテキスト\r\n", "b.bmp": read_only(b"earlier")}),
    [output_dialog(), {"kind": "message", "caption": CAPTION, "icon": False}],
    1, {"a.bmp": bmp_of(A), "c.bmp": bmp_of(B), "d.png": png_of(A), "job-errors.txt": None},
    continue_summary, changed={"b.bmp": exactly(b"earlier")})

NOTICE_JOB = job_text([
    {"ConvertTo": "BMP", "files": ["src\\a.png"]},
    {"ConvertTo": "GIF", "files": ["src\\a.png", "src\\a.png"]},
    {"ConvertTo": "JPEG", "Quality": "abc", "files": ["src\\a.png"]},
]).replace("[global]\r\n", "[global]\r\nOnError=Continue\r\n")


def notices_reported(result):
    want = ("Section02\t\t\tSection02: ConvertTo=GIF 変換先の形式に対応していません。"
            "このセクションのファイルは変換しません。\r\n"
            "Section03\t\t\tSection03: Quality=abc 画質の値が不正です。90 で変換します。\r\n").encode("cp932")
    path = result.folder / "job-errors.txt"
    data = path.read_bytes() if path.is_file() else None
    problems = [] if data == want else ["report %r, want %r" % (data, want)]
    box_text = result.dialogs()[-1].get("text", "") if result.dialogs() else ""
    if not box_text.startswith("2 個のファイルを書き出しました。\n2 個のファイルは書き出せませんでした。"):
        problems.append("closing box %r" % box_text)
    return problems


# A picture run of a large folder: 8000 tiny pictures, each opened to be told apart from
# the others and to name its output, which takes seconds before the first is converted.
LISTED_FILES = 8000
COUNTING = "ファイルを数えています… %d 個"
LARGE_FOLDER = {"big/f%04d.bmp" % n: A for n in range(LISTED_FILES)}


def large_outputs(result):
    """What a run stopped after its first files leaves: complete outputs only."""
    names = ["out/big/f%04d.png" % n for n in range(LISTED_FILES)]
    return {name: png_of(A) for name in names if (result.folder / name).exists()}


def shown_counting(lines):
    """The window first came while the program was still listing, counting files, with
    中止 at hand."""
    if not lines or lines[0]["progress"] != "shown":
        return ["no progress window: %s" % lines]
    shown = lines[0]
    if shown["counting"] < 0 or shown["counts"] != COUNTING % shown["counting"] or shown["file"] or \
            not shown["button_enabled"]:
        return ["the window first showed %r, want it counting with 中止 at hand: the listing went by "
                "before it came" % shown]
    return []


def counted_then_converted(result):
    """Counted while listing, then the run went on as always: the counting ended once with
    the folder's every file to convert, files were done, and 中止 then kept what was
    written."""
    lines = result.progress()
    problems = shown_counting(lines)
    counted = [line for line in lines if line["progress"] == "counted"]
    if len(counted) != 1 or counted[0]["total"] != LISTED_FILES:
        problems.append("the counting ended as %s, want once with %d files" % (counted, LISTED_FILES))
    written = len([name for name in result.written() if name.startswith("out/big/")])
    boxes = [line.get("text") for line in result.dialogs() if line.get("kind") == "message"]
    if boxes != [CANCELLED % written]:
        problems.append("closing box %r, want %r" % (boxes, [CANCELLED % written]))
    return problems + gone_before_last_box(result)


def stopped_while_counting(result):
    lines = result.progress()
    problems = shown_counting(lines)
    stops = [line for line in lines if line["progress"] == "STOP"]
    if len(stops) != 1 or stops[0]["counting"] < 1:
        problems.append("中止 was not pressed while the window counted: %s" % lines)
    if any(line["progress"] == "counted" for line in lines):
        problems.append("the listing went on after 中止: %s" % lines)
    return problems + gone_before_last_box(result)


ROWS = [
    Row(Case("lj_large_folder_counted", job=None, files=LARGE_FOLDER,
             args="/out:{case}\\out {case}\\big", progress=["STOP done 1"]),
        [{"kind": "message", "caption": CAPTION, "icon": False}], 1, large_outputs, counted_then_converted),
    Row(Case("lj_large_folder_stopped_while_counting", job=None, files=LARGE_FOLDER,
             args="/out:{case}\\out {case}\\big", progress=["STOP counting 1"]),
        [cancelled(0)], 1, {}, stopped_while_counting),
    Row(Case("lj_short_job_no_window", job=job_text([{"ConvertTo": "BMP", "files": ["src\\t01.tst"]}]),
             files={"src/t01.tst": TESTIMG}, plugins=HOLD),
        [output_dialog(), dict(finished(), owner="none")], 0, bmps(["t01"]), no_early_window),
    stopped_by("STOP", 6, 8),
    stopped_by("ESCAPE", 3, 5),
    stopped_by("CLOSE", 2, 4),
    stopped_in_parallel(12, 16),
    Row(Case("lj_dialogs_over_window", job=OVER_JOB,
             files=dict(files_of(OVER_NAMES, "wait.tst", HOLD_FOR_WINDOW), **{"src/b.tst": TESTIMG}),
             plugins=HOLD),
        [dict(output_dialog(), owner="none"),
         dict(target_invalid(2, "GIF"), owner="progress", over_progress=True),
         dict(base_dialog(), owner="progress", over_progress=True),
         dict(finished(), owner="none")], 0, bmps(OVER_NAMES + ["b"]), over_window),
    # OnError=Stop (the default) with the window up: the failure is the closing box,
    # shown once the window has gone.
    Row(Case("lj_stop_failure_after_window",
             job=job_text([{"ConvertTo": "BMP", "files": ["src\\t01.tst", "src\\wait.tst", "src\\missing.tst",
                                                         "src\\t04.tst"]}]),
             files={"src/t01.tst": TESTIMG, "src/wait.tst": HOLD_FOR_WINDOW, "src/t04.tst": TESTIMG},
             plugins=HOLD),
        [output_dialog(), dict(cannot_open_image("{case}\\src\\missing.tst"), owner="none")], 1,
        bmps(["t01", "wait"]),
        lambda result: progress_problems(result.progress(), None, 0, 4, 1, "") + gone_before_last_box(result)),
    CONTINUE_ROW,
    Row(Case("lj_continue_without_failure",
             job=job_text([{"ConvertTo": "BMP", "files": ["src\\a.png"]}]).replace(
                 "[global]\r\n", "[global]\r\nOnError=Continue\r\n"),
             files={"src/a.png": A}),
        [output_dialog(), finished()], 0, {"a.bmp": bmp_of(A)}),
    Row(Case("lj_on_error_invalid",
             job=job_text([{"ConvertTo": "BMP", "files": ["src\\a.png", "src\\missing.png", "src\\b.png"]}]).replace(
                 "[global]\r\n", "[global]\r\nOnError=continue\r\n"),
             files={"src/a.png": A, "src/b.png": B}),
        [info(ON_ERROR_INVALID % "continue"), output_dialog(),
         cannot_open_image("{case}\\src\\missing.png")], 1, {"a.bmp": bmp_of(A)}),
    # A run that writes no report takes away the one an earlier run left in its output
    # folder (that name only, and only a file), so that it is not read as this run's.
    Row(Case("lj_clean_run_removes_old_report",
             job=job_text([{"ConvertTo": "BMP", "files": ["src\\a.png"]}]).replace(
                 "[global]\r\n", "[global]\r\nOnError=Continue\r\n"),
             files={"src/a.png": A, "out/job-errors.txt": "Section01\tFile0001\tsrc\\a.png\told\r\n",
                    "out/other-errors.txt": "kept", "out/pelmora-errors.txt": "a picture run's: kept"},
             args="/out:{case}\\out {job}"),
        [finished()], 0, {"out/a.bmp": bmp_of(A)}, removed=("out/job-errors.txt",)),
    Row(Case("lj_clean_picture_run_removes_old_report", job=None,
             files={"src/a.png": A, "out/pelmora-errors.txt": "\t\tC:\\old.png\told\r\n",
                    "out/job-errors.txt": "kept"},
             args="/out:{case}\\out {case}\\src\\a.png"),
        [pictures_done(1)], 0, {"out/a.png": png_of(A)}, removed=("out/pelmora-errors.txt",)),
    Row(Case("lj_stopped_run_removes_old_report",
             job=job_text([{"ConvertTo": "BMP", "files": ["src\\missing.png"]}]),
             files={"out/job-errors.txt": "old"}, args="/out:{case}\\out {job}"),
        [cannot_open_image("{case}\\src\\missing.png")], 1, {}, removed=("out/job-errors.txt",)),
    Row(Case("lj_report_folder_is_kept", job=None,
             files={"src/a.png": A, "out/pelmora-errors.txt/inside.txt": "a folder of that name"},
             args="/out:{case}\\out {case}\\src\\a.png"),
        [pictures_done(1)], 0, {"out/a.png": png_of(A)}),
    # With Continue the notices after the output folder dialog wait for no OK: they go to
    # the closing box and the report, and alone they leave the exit code 0.
    Row(Case("lj_continue_keeps_notices", job=NOTICE_JOB, files={"src/a.png": A}),
        [output_dialog(), {"kind": "message", "caption": CAPTION, "icon": False}], 0,
        {"a.bmp": bmp_of(A), "a.jpg": None, "job-errors.txt": None}, notices_reported),
]

if __name__ == "__main__":
    sys.exit(run_table("long jobs", ROWS))
