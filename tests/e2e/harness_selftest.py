"""Checks the UI driver and the case harness on dialog_probe.exe, independently of
pelmora.exe: dialog transcripts, answers, the command line passed through, Japanese
folder names, registry values of each type, plug-in placement and the timeout; and that
a program that is wrong fails its row (a wrong dialog, a wrong file, a changed input, a
wrong exit code, a crash, a dialog that never reaches its state) without being replayed."""

import json
import shutil
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
import run_cases  # noqa: E402
from harness import MISSING, REG_DWORD, REG_EXPAND_SZ, REG_SZ, Case, RegValue  # noqa: E402
from run_cases import Row  # noqa: E402

CAPTION = "ぷろーぶ "
FOLDER_TITLE = "ソフトの表を選んで下さい。"


def greeting(args):
    return {"kind": "message", "caption": CAPTION, "text": "表示の確認\n[" + args + "]",
            "icon": True, "buttons": ["OK"], "answer": "OK"}


def folder(status):
    return {"kind": "folder", "title": FOLDER_TITLE, "status": status}


def chosen(text):
    return {"kind": "message", "caption": CAPTION, "text": text, "icon": False,
            "buttons": ["OK"], "answer": "OK"}


def registry_case(name, value, shown):
    key = harness.case_key(name)
    return (Case(name, program=harness.probe_path(), plugins=[], registry=[value],
                 args="reg " + value.path.replace("{key}", key)),
            [chosen(shown)], 3)


def with_key(name, path, kind, data):
    return RegValue(path.replace("{key}", harness.case_key(name)), kind, data)


# (case, expected dialogs with the fields to compare, expected exit code)
CASES = [
    # OK chooses the probe's own folder, whose name 表 holds a 0x5C byte in CP932;
    # runs of blanks and quotes reach the program exactly.
    (Case("probe_ok_sjis_folder", program=harness.probe_path(), plugins=[], exe_folder="表",
          answers=["OK"], args='a  "b c"  /x'),
     [greeting('a  "b c"  /x'), folder("{case}\\表"), chosen("{case}\\表")], 1),
    (Case("probe_cancel", program=harness.probe_path(), plugins=[], exe_folder="ソフト",
          answers=["CANCEL"], args="{job}"),
     [greeting("{case}\\job.ini"), dict(folder("{case}\\ソフト"), answer="CANCEL"),
      chosen("キャンセル")], 2),
    # Answers used up: OK.
    (Case("probe_answers_exhausted", program=harness.probe_path(), plugins=[], args=""),
     [greeting(""), dict(folder("{case}"), answer="OK"), chosen("{case}")], 1),
    registry_case("probe_reg_sz", with_key("probe_reg_sz", "{key}\\Folder", REG_SZ,
                                            "{case}\\表"), "1:{case}\\表"),
    registry_case("probe_reg_default", with_key("probe_reg_default", "{key}\\", REG_SZ,
                                                 "C:\\Images"), "1:C:\\Images"),
    registry_case("probe_reg_expand", with_key("probe_reg_expand", "{key}\\Folder",
                                                REG_EXPAND_SZ, "%TEMP%\\x"), "2:%TEMP%\\x"),
    registry_case("probe_reg_dword", with_key("probe_reg_dword", "{key}\\Folder",
                                               REG_DWORD, 7), "4:7"),
    registry_case("probe_reg_missing", with_key("probe_reg_missing", "{key}\\Folder",
                                                 MISSING, None), "missing"),
    registry_case("probe_reg_hklm", RegValue(
        "HKEY_LOCAL_MACHINE\\Software\\pelmora-e2e-probe\\Folder", REG_SZ, "D:\\"), "1:D:\\"),
]


ACCESS_VIOLATION = 0xC0000005


def probe(name, args, **settings):
    return Case("probe_" + name, program=harness.probe_path(), plugins=[], args=args,
                **settings)


# Rows that a program which is wrong must fail, and fail at once: none may be replayed.
# (row, a text that one of its problems must hold)
MUST_FAIL = [
    (Row(probe("wrong_dialog", "x", answers=["OK"]),
         [greeting("y"), folder("{case}"), chosen("{case}")], 1), "dialog 1 text"),
    (Row(probe("wrong_file", "write {case}\\out.txt"), [], 0, {"other.txt": None}),
     "unexpected file out.txt"),
    (Row(probe("changed_input", "write {case}\\in.txt", files={"in.txt": b"input"}), [], 0),
     "placed file changed: in.txt"),
    (Row(probe("wrong_exit", "", answers=["CANCEL"]),
         [greeting(""), dict(folder("{case}"), answer="CANCEL"), chosen("キャンセル")], 1),
     "want 1"),
    (Row(probe("crash", "crash"), [], 0), "exit 0xC0000005"),
    # A dialog that stays open after its answer is not answered again.
    (Row(probe("stays_open", "stubborn", close_timeout=5), [], 5),
     "dialog still open 5 s after its answer"),
    # The folder dialog never shows the status the row expects: a clear line, no answer.
    (Row(probe("state_never_reached", "", state_timeout=5),
         [greeting(""), folder("{case}\\elsewhere"), chosen("{case}")], 1),
     "dialog never reached its state"),
]

# ...and the same rig passes a program that does what the row says.
MUST_PASS = [
    Row(probe("crash_expected", "crash"), [], ACCESS_VIOLATION),
    Row(probe("write_expected", "write {case}\\out.txt"), [], 0,
        {"out.txt": run_cases.exactly(b"probe")}),
    Row(probe("changed_input_expected", "write {case}\\in.txt", files={"in.txt": b"input"}),
        [], 0, changed={"in.txt": run_cases.exactly(b"probe")}),
]


def play(rows):
    ready = [run_cases.prepared(row) for row in rows]
    harness.make_case_folders([row.case.name for row in rows])
    with ThreadPoolExecutor(max_workers=4) as pool:  # cases must not disturb each other
        return list(pool.map(run_cases.play_row, ready))


def run_table():
    problems = {}
    rows = [Row(case, want, code) for case, want, code in CASES]
    for row, outcome in zip(rows, play(rows)):
        if outcome.problems or outcome.replays:
            problems[row.case.name] = outcome.problems + outcome.notes
    return len(rows), problems


def run_must_fail():
    """Each wrong program fails its row with the expected line, on the first play."""
    problems = {}
    rows = [row for row, _ in MUST_FAIL] + MUST_PASS
    outcomes = play(rows)
    for (row, wanted), outcome in zip(MUST_FAIL, outcomes):
        found = []
        answers = [d for d in outcome.result.dialogs() if d.get("answer")] if outcome.result else []
        if row.case.args == "stubborn" and len(answers) != 1:
            found.append(f"the box that stays open was answered {len(answers)} times")
        if not any(wanted in line for line in outcome.problems):
            found.append(f"passed or failed otherwise, want a line with {wanted!r}: "
                         f"{outcome.problems}")
        if outcome.replays:
            found.append(f"replayed {outcome.replays} times: {outcome.notes}")
        shown = [line for line in outcome.problems if wanted in line][:1]
        print(f"failed as it must, {outcome.replays} replays: {row.case.name}: {shown}")
        if found:
            problems["must_fail_" + row.case.name] = found
    for row, outcome in zip(MUST_PASS, outcomes[len(MUST_FAIL):]):
        if outcome.problems or outcome.replays:
            problems[row.case.name] = outcome.problems + outcome.notes
    return len(rows), problems


def expand(value, result):
    if isinstance(value, str):
        return value.replace("{case}", result.windows_folder)
    return value


def check_dialogs(result, want, code):
    problems = []
    got = result.dialogs()
    if len(got) != len(want):
        problems.append(f"{len(got)} dialogs, want {len(want)}: {result.transcript}")
    for seen, expected in zip(got, want):
        for key, value in expected.items():
            if seen.get(key) != expand(value, result):
                problems.append(f"{key}: {seen.get(key)!r}, want {expand(value, result)!r}")
    if result.transcript[-1] != {"exit": code} or result.exit_code != code:
        problems.append(f"exit {result.exit_code}, last line {result.transcript[-1]}")
    return problems


def check_cleanup_and_placement():
    """Values set for a case are gone afterwards; files and plug-ins land where asked."""
    problems = []
    from PIL import Image
    probe = harness.probe_path()
    case = Case("probe_placement", program=probe, args="reg " + harness.PLUGIN_VALUE,
                plugin_folder="ソフト\\spi\\",
                plugins=[probe, (probe, "other")],
                job="[global]\nConfType=Pelmora\n", job_name="表/ジョブ.ini",
                files={"in/赤.png": Image.new("RGB", (3, 2), (255, 0, 0)),
                       "in/raw.bin": b"\x00\x01", "in/能.txt": "能力"})
    result = harness.run(harness.frozen(case))
    want = [chosen("1:{case}\\ソフト\\spi\\")]
    problems += check_dialogs(result, want, 3)
    problems += run_cases.placed_problems(result)
    expected = {"dialog_probe.exe", "ソフト/spi/dialog_probe.exe", "other/dialog_probe.exe",
                "表/ジョブ.ini", "in/赤.png", "in/raw.bin", "in/能.txt"}
    if set(result.files) != expected:
        problems.append(f"files {result.files}")
    job_bytes = (result.folder / "表" / "ジョブ.ini").read_bytes()
    if job_bytes != "[global]\nConfType=Pelmora\n".encode("cp932"):
        problems.append(f"job bytes {job_bytes!r}")
    if (result.folder / "in" / "能.txt").read_bytes() != "能力".encode("cp932"):
        problems.append("text file not CP932")
    with Image.open(result.folder / "in" / "赤.png") as image:
        if image.size != (3, 2) or image.getpixel((0, 0)) != (255, 0, 0):
            problems.append("PNG input not as made")

    # Afterwards the plug-in value and a case key are gone again.
    for value in (harness.PLUGIN_VALUE, harness.case_key("probe_reg_sz") + "\\Folder"):
        after = harness.run(Case("probe_after", program=probe, plugins=[],
                                 args="reg " + value))
        problems += [f"{value} after: {p}" for p in check_dialogs(after, [chosen("missing")], 3)]
    return problems


def check_timeout():
    """The program still runs at the timeout: ended, exit 124. The bound is far beyond the
    time the probe needs to show its box, so that only the timeout can end it."""
    result = harness.run(Case("probe_timeout", program=harness.probe_path(), plugins=[],
                              args="wait", timeout=15))
    problems = []
    if result.exit_code != 124 or result.transcript[-1] != {"timeout": True}:
        problems.append(f"exit {result.exit_code}, transcript {result.transcript}")
    if [d.get("text") for d in result.dialogs()] != ["待っています"]:
        problems.append(f"dialogs {result.dialogs()}")
    return problems


def check_command_tail():
    """Without --args-file the program gets the driver's own command line after "--"."""
    harness.make_case_folders(["probe_tail"])
    with harness.case_lock():
        return command_tail_problems(harness.fresh_folder("probe_tail"))


def command_tail_problems(place):
    exe = place / "dialog_probe.exe"
    shutil.copyfile(harness.probe_path(), exe)
    (place / "answers.txt").write_text("CANCEL\n")
    done = harness._wine([harness.driver_path(),
                          "--answers", harness.windows_path(place / "answers.txt"),
                          "--transcript", harness.windows_path(place / "t.jsonl"),
                          "--", harness.windows_path(exe), "a", "b c"], place, harness.scaled(180))
    lines = [json.loads(line) for line in
             (place / "t.jsonl").read_text(encoding="utf-8").splitlines()]
    result = harness.Result(transcript=lines,
                            exit_code=lines[-1].get("exit", done.returncode), files=[],
                            placed=set(), folder=place,
                            windows_folder=harness.windows_path(place))
    want = [greeting('a "b c"'), dict(folder("{case}"), answer="CANCEL"), chosen("キャンセル")]
    return check_dialogs(result, want, 2)


def check_missing_program():
    """A program that cannot be started: exit 125 and an error line, nothing else."""
    harness.make_case_folders(["probe_missing"])
    with harness.case_lock():
        return missing_program_problems(harness.fresh_folder("probe_missing"))


def missing_program_problems(place):
    (place / "answers.txt").write_text("")
    done = harness._wine([harness.driver_path(),
                          "--answers", harness.windows_path(place / "answers.txt"),
                          "--transcript", harness.windows_path(place / "t.jsonl"),
                          "--", harness.windows_path(place) + "\\none.exe"], place, harness.scaled(180))
    lines = [json.loads(line) for line in
             (place / "t.jsonl").read_text(encoding="utf-8").splitlines()]
    if done.returncode != 125 or len(lines) != 1 or "error" not in lines[0]:
        return [f"exit {done.returncode}, transcript {lines}"]
    return []


def check_fitted_lines():
    """A closing box's line shortened in its middle matches the line it came from; a line
    cut elsewhere, unbalanced, or not shortened at all where it differs, does not."""
    want = "Section01 File0001 src\\0.tst: C:\\e2e\\case\\spi\\a.spi: 異常終了しました。"
    cases = [
        ("whole", want, True),
        ("cut in the middle", want[:21] + "…" + want[-21:], True),
        ("start one longer", want[:22] + "…" + want[-21:], True),
        ("end longer than start", want[:20] + "…" + want[-21:], False),
        ("cut at the end", want[:43] + "…", False),
        ("not the line's end", want[:22] + "…" + "x" * 21, False),
        ("nothing left out", want[:30] + "…" + want[30:], False),
    ]
    problems = []
    for name, got, matches in cases:
        if run_cases.fitted_line_matches(got, want) != matches:
            problems.append("%s: %r matched %s, want %s" % (name, got, not matches, matches))
    if run_cases.fitted_text_problems("a\nb", "a\nb\nc") == []:
        problems.append("a box with a line fewer matched")
    return problems


def main():
    harness.make_case_folders([case.name for case, _, _ in CASES]
                              + [row.case.name for row, _ in MUST_FAIL]
                              + [row.case.name for row in MUST_PASS]
                              + ["probe_placement", "probe_after", "probe_tail",
                                 "probe_missing", "probe_timeout"])
    count, problems = run_table()
    more, found = run_must_fail()
    count += more
    problems.update(found)
    for name, check in (("fitted_lines", check_fitted_lines), ("placement", check_cleanup_and_placement),
                        ("command_tail", check_command_tail),
                        ("missing_program", check_missing_program), ("timeout", check_timeout)):
        count += 1
        found = check()
        if found:
            problems[name] = found
    for name, found in problems.items():
        print(f"FAIL {name}")
        for problem in found:
            print("    " + problem)
    print(f"{count - len(problems)} passed, {len(problems)} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
