"""Shared pieces of pelmora's end-to-end case tables: the dialogs a case expects, checks of
the files it writes (by PIL and pngcheck, never by our own code), and a runner that plays
a table's cases side by side.

A row names a harness `Case`, the dialogs in their order (only the fields given are
compared), the exit code, and every file the run must leave in the case folder beyond
those the harness placed there, each with its check. Any other file (a temporary file of
a writer, an output in the wrong place) fails the row, and so does a placed file that is
gone or changed unless the row's `changed` checks it. A row with `again` runs the program
a second time, the same way, on the files the first run left, and checks that run too.
Texts may hold "{case}" (the case
folder), "{exe}" (the folder of the program copy, where OK in a folder dialog lands) and
"{job}" (the job file), as the program sees them.

The status text a row expects of each folder dialog is what the UI driver waits for
before it answers that dialog. A row is played again only when the harness proves that
Wine or the launcher failed before the program ran (`harness.EnvironmentFailure`); each
table's summary line counts such replays."""

from __future__ import annotations

import dataclasses
import io
import subprocess
import sys
import traceback
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import Case  # noqa: E402,F401  (re-exported for the tables)
from PIL import Image  # noqa: E402

CAPTION = "ぺるもら "
USAGE_CAPTION = "Usage: ぺるもら"
USAGE_TEXT = "ぺるもグラフィックコンバータ\n使用法：pelmora.exe <ConfigFile>"
OUTPUT_TITLE = "出力先のフォルダを選んで下さい。"
BASE_TITLE = "どのフォルダから読み込みますか？"
FINISHED_TEXT = "全ての処理が終了しました！"
SECTION_INVALID = "設定ファイルが不正です。文法を確認して下さい。"
REG_CANNOT_OPEN = "指定されたレジストリを開けません。設定ファイルを確認して下さい。"
REG_CANNOT_READ = "指定されたレジストリを読めません。設定ファイルを確認して下さい。"
REG_WRONG_TYPE = "指定されたレジストリの種類が違います。設定ファイルを確認して下さい。"


def output_dialog(answer: str = "OK", status: str = "{exe}") -> dict:
    return {"kind": "folder", "title": OUTPUT_TITLE, "status": status, "answer": answer}


def base_dialog(answer: str = "OK", status: str = "{exe}") -> dict:
    return {"kind": "folder", "title": BASE_TITLE, "status": status, "answer": answer}


def info(text: str) -> dict:
    """A message box of type MB_ICONINFORMATION."""
    return {"kind": "message", "caption": CAPTION, "text": text, "icon": True, "buttons": ["OK"]}


def box(text: str) -> dict:
    """A message box of type MB_OK (no icon)."""
    return {"kind": "message", "caption": CAPTION, "text": text, "icon": False, "buttons": ["OK"]}


def usage() -> dict:
    return {"kind": "message", "caption": USAGE_CAPTION, "text": USAGE_TEXT, "icon": True,
            "buttons": ["OK"]}


def finished() -> dict:
    return box(FINISHED_TEXT)


def pictures_done(written: int, more: str = "") -> dict:
    """The closing box of a picture run in which nothing failed: all done, the files
    written, and what `more` adds."""
    return box(FINISHED_TEXT + "\n%d 個のファイルを書き出しました。" % written + more)


def not_a_job(path: str = "{job}") -> dict:
    return info(path + " はぺるもらの設定ファイルではありません。")


def path_too_long(text: str) -> dict:
    return box(text + ":\nパスが長すぎます。")


def cannot_open_image(path: str) -> dict:
    return box(path + ":\n画像ファイルを開けません。")


def not_supported(path: str) -> dict:
    return box(path + ": この画像ファイルに対応していません。\n入力プラグインを確かめてください。")


def damaged(path: str) -> dict:
    return box(path + ":\n画像ファイルが壊れているか、途中で切れています。")


def create_failed(path: str) -> dict:
    return box(path + ":\nファイルの作成に失敗しました。")


def write_failed(path: str, stage: str) -> dict:
    return box(path + ":\nファイルへの書き込みに失敗しました。\n(" + stage + ")")


def quality_invalid(section: int, value: str) -> dict:
    return info("Section%02d: Quality=%s\n画質の値が不正です。90 で変換します。" % (section, value))


def target_invalid(section: int, value: str) -> dict:
    return info("Section%02d: ConvertTo=%s\n変換先の形式に対応していません。"
                "このセクションのファイルは変換しません。" % (section, value))


def fitted_line_matches(got: str, want: str) -> bool:
    """A closing box shortens a line too wide for the screen in its middle, as much as the
    font on the machine makes it need: `got` is `want`, or as much of its start and its end
    as fitted with "…" between them, the start never shorter than the end."""
    if got == want:
        return True
    for cut in range(len(got)):
        if got[cut] != "…":
            continue
        head, tail = got[:cut], got[cut + 1:]
        if (len(head) + len(tail) < len(want) and len(tail) <= len(head) <= len(tail) + 1
                and want.startswith(head) and want.endswith(tail)):
            return True
    return False


def fitted_text_problems(got: Optional[str], want: str) -> list:
    """The lines of a closing box against the lines wanted, each whole or shortened in its
    middle (`fitted_line_matches`)."""
    if got is None:
        return ["no closing box, want %r" % want]
    got_lines, want_lines = got.split("\n"), want.split("\n")
    if len(got_lines) != len(want_lines) or not all(
            fitted_line_matches(g, w) for g, w in zip(got_lines, want_lines)):
        return ["closing box %r, want %r (a line may be shortened in its middle)" % (got, want)]
    return []


def job_text(sections: list, conf_type: Optional[str] = "Pelmora", count=None) -> str:
    """A job file: `sections` are dicts of key -> value (a list value gives File0001...)."""
    lines = ["[global]"]
    if conf_type is not None:
        lines.append("ConfType=" + conf_type)
    lines.append("Version=1.0")
    lines.append("Sections=%d" % (len(sections) if count is None else count))
    for number, keys in enumerate(sections, 1):
        lines.append("")
        lines.append("[Section%02d]" % number)
        for key, value in keys.items():
            if key == "files":
                lines.append("Files=%d" % len(value))
                lines += ["File%04d=%s" % (n, entry) for n, entry in enumerate(value, 1)]
            else:
                lines.append("%s=%s" % (key, value))
    return "\r\n".join(lines) + "\r\n"


# Test pictures, made here so that every output can be compared with its source.
def gradient(width: int, height: int) -> Image.Image:
    image = Image.new("RGB", (width, height))
    for y in range(height):
        for x in range(width):
            image.putpixel((x, y), ((x * 53 + 7) % 256, (y * 71 + 19) % 256, (x * y * 13 + 101) % 256))
    return image


def palette_picture(width: int, height: int) -> Image.Image:
    image = Image.new("P", (width, height))
    image.putpalette([value for i in range(16) for value in (i * 16, 255 - i * 16, (i * 37) % 256)])
    for y in range(height):
        for x in range(width):
            image.putpixel((x, y), (x + 3 * y) % 16)
    return image


def smooth(width: int, height: int) -> Image.Image:
    """A picture without sharp edges, which JPEG keeps close to the source."""
    image = Image.new("RGB", (width, height))
    for y in range(height):
        for x in range(width):
            image.putpixel((x, y), (40 + x * 6, 200 - y * 5, 90 + (x + y) * 2))
    return image


def smooth_palette(width: int, height: int) -> Image.Image:
    image = Image.new("P", (width, height))
    image.putpalette([value for i in range(64) for value in (i * 4, 250 - i * 3, 60 + i)])
    for y in range(height):
        for x in range(width):
            image.putpixel((x, y), (x + y) % 64)
    return image


def test_image(width: int, height: int, pixel: Callable[[int, int], tuple]) -> bytes:
    """The format the test plug-in good.spi decodes: "TESTIMG", width, height, RGB rows
    from the top."""
    data = bytearray(b"TESTIMG" + bytes([width, height]))
    for y in range(height):
        for x in range(width):
            data += bytes(pixel(x, y))
    return bytes(data)


# Checks of written files: each takes the file's path and returns a list of problems.
class _Snapshot:
    """What a check compares a file with: a source picture's size and RGB pixels, taken
    when the check is made, so that checks running side by side share no image object."""

    def __init__(self, image: Image.Image):
        self.size = image.size
        self.pixels = list(image.convert("RGB").getdata())


def _rgb_pixels(image) -> list:
    if isinstance(image, _Snapshot):
        return image.pixels
    return list(image.convert("RGB").getdata())


def pngcheck_problems(path: Path) -> list:
    """What pngcheck finds wrong with the file: nothing, or its one line."""
    done = subprocess.run(["pngcheck", "-q", str(path)], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    if done.returncode != 0:
        return ["pngcheck: " + done.stdout.decode(errors="replace").strip()]
    return []


def png_of(source: Image.Image, mode: Optional[str] = None) -> Callable[[Path], list]:
    source = _Snapshot(source)

    def check(path: Path) -> list:
        problems = pngcheck_problems(path)
        with Image.open(path) as got:
            if got.format != "PNG":
                problems.append("not a PNG: %s" % got.format)
            if mode and got.mode != mode:
                problems.append("PNG mode %s, want %s" % (got.mode, mode))
            if got.size != source.size:
                problems.append("size %s, want %s" % (got.size, source.size))
            elif _rgb_pixels(got) != _rgb_pixels(source):
                problems.append("PNG pixels differ from the source")
        return problems
    return check


def _bmp_header_problems(data: bytes) -> list:
    problems = []
    if data[:2] != b"BM":
        return ["no BM signature"]
    size = int.from_bytes(data[2:6], "little")
    offset = int.from_bytes(data[10:14], "little")
    header_size = int.from_bytes(data[14:18], "little")
    bits = int.from_bytes(data[28:30], "little")
    used = int.from_bytes(data[46:50], "little")
    colours = used or (1 << bits if bits <= 8 else 0)
    if size != len(data):
        problems.append("bfSize %d, file %d bytes" % (size, len(data)))
    if data[6:10] != b"\0\0\0\0":
        problems.append("reserved fields not 0")
    if offset != 14 + header_size + 4 * colours:
        problems.append("bfOffBits %d for a %d-byte header and %d colours" % (offset, header_size, colours))
    return problems


def bmp_of(source: Image.Image, tolerance: int = 0) -> Callable[[Path], list]:
    source = _Snapshot(source)

    def check(path: Path) -> list:
        data = path.read_bytes()
        problems = _bmp_header_problems(data)
        with Image.open(io.BytesIO(data)) as got:
            if got.format != "BMP":
                problems.append("not a BMP: %s" % got.format)
            if got.size != source.size:
                problems.append("size %s, want %s" % (got.size, source.size))
            else:
                worst = max(abs(a - b) for p, q in zip(_rgb_pixels(got), _rgb_pixels(source))
                            for a, b in zip(p, q))
                if worst > tolerance:
                    problems.append("BMP pixels differ from the source by up to %d" % worst)
        return problems
    return check


def bmp_bytes(expected: bytes) -> Callable[[Path], list]:
    def check(path: Path) -> list:
        data = path.read_bytes()
        return [] if data == expected else ["BMP bytes %s, want %s" % (data.hex(), expected.hex())]
    return check


def jpeg_dc_quantizer(quality: int) -> int:
    """The first luminance quantizer libjpeg's standard tables give at this quality."""
    scale = 5000 // quality if quality < 50 else 200 - quality * 2
    return min(255, max(1, (16 * scale + 50) // 100))


def jpeg_of(source: Image.Image, quality: int, tolerance: int = 12) -> Callable[[Path], list]:
    source = _Snapshot(source)

    def check(path: Path) -> list:
        problems = []
        with Image.open(path) as got:
            if got.format != "JPEG":
                return ["not a JPEG: %s" % got.format]
            if got.size != source.size:
                return ["size %s, want %s" % (got.size, source.size)]
            dc = got.quantization[0][0]
            if dc != jpeg_dc_quantizer(quality):
                problems.append("DC quantizer %d, want %d (quality %d)" % (dc, jpeg_dc_quantizer(quality), quality))
            pairs = list(zip(_rgb_pixels(got), _rgb_pixels(source)))
            mean = sum(abs(a - b) for p, q in pairs for a, b in zip(p, q)) / (3 * len(pairs))
            if mean > tolerance:
                problems.append("JPEG pixels differ from the source by %.1f on average" % mean)
        return problems
    return check


def exactly(content: bytes) -> Callable[[Path], list]:
    def check(path: Path) -> list:
        data = path.read_bytes()
        return [] if data == content else ["content %r, want %r" % (data[:40], content[:40])]
    return check


@dataclass
class Row:
    case: Case
    dialogs: list
    exit: int
    # relative path -> check or None; or a function of the result giving that, for a run
    # whose files depend on where the user stopped it
    written: object = field(default_factory=dict)
    check: Optional[Callable] = None  # check(result) -> problems, for what the rest cannot say
    changed: dict = field(default_factory=dict)  # placed file -> check of its content afterwards
    removed: tuple = ()  # placed files the run must delete
    again: Optional["Again"] = None  # a second identical run on the files the first left


@dataclass
class Again:
    """What a second run of a row's case, on the folder as the first run left it, must
    show and leave: its dialogs and exit code, and every file the two runs wrote together,
    which are the first run's files (each with the first run's check) and `also`. Placed
    files are compared with what was placed before the first run."""

    dialogs: list
    exit: int = 0
    also: dict = field(default_factory=dict)  # files only the second run writes -> check or None
    check: Optional[Callable] = None  # check(result) -> problems, of the second run


def _windows_join(folder: str, relative: str) -> str:
    relative = relative.replace("/", "\\").strip("\\")
    return folder + ("\\" + relative if relative else "")


def expand(text, result, case: Case):
    if not isinstance(text, str):
        return text
    return (text.replace("{exe}", _windows_join(result.windows_folder, case.exe_folder))
            .replace("{job}", _windows_join(result.windows_folder, case.job_name))
            .replace("{case}", result.windows_folder))


def folder_status_of(row: Row) -> list:
    """The status text that each folder dialog of the row must show before it is answered
    (None where the row does not say: then the program's own folder)."""
    return [expected.get("status") for expected in row.dialogs
            if expected.get("kind") == "folder"]


def exit_problems(want: int, result) -> list:
    """The program's exit code, whole (0xC0000005 included), from the driver's transcript;
    the launcher passes on only its low eight bits."""
    def shown(code):
        code &= 0xFFFFFFFF
        return "0x%08X" % code if code > 255 else str(code)

    last = result.transcript[-1]
    if "exit" not in last or (last["exit"] & 0xFFFFFFFF) != (want & 0xFFFFFFFF):
        return ["exit %s (last line %s), want %s" % (shown(result.exit_code), last, shown(want))]
    if result.launcher_code != (want & 0xFF):
        return ["launcher exit code %d for program exit code %d" % (result.launcher_code,
                                                                   last["exit"])]
    return []


def placed_problems(result, changed=()) -> list:
    """Placed files must still be there, byte for byte, unless the row checks them."""
    problems = []
    for name, before in sorted(result.placed_digests.items()):
        if name in changed:
            continue
        path = result.folder / name
        if not path.is_file():
            problems.append("placed file gone: " + name)
        elif harness.digest(path) != before:
            problems.append("placed file changed: " + name)
    return problems


def row_problems(row: Row, result) -> list:
    problems = []
    failure = result.failure()
    if failure:
        problems.append("UI driver: " + failure)
    got = result.dialogs()
    for index, expected in enumerate(row.dialogs):
        if index >= len(got):
            problems.append("dialog %d missing: %s" % (index + 1, expected))
            continue
        for key, value in expected.items():
            want = expand(value, result, row.case)
            if got[index].get(key) != want:
                problems.append("dialog %d %s: %r, want %r" % (index + 1, key, got[index].get(key), want))
    for extra in got[len(row.dialogs):]:
        problems.append("unexpected dialog: %s" % extra)
    problems += exit_problems(row.exit, result)

    written = set(result.written())
    expected = row.written(result) if callable(row.written) else row.written
    for name in sorted(written - set(expected)):
        problems.append("unexpected file " + name)
    for name, check in sorted(expected.items()):
        if name not in written:
            problems.append("missing file " + name)
        elif check:
            problems += ["%s: %s" % (name, p) for p in check(result.folder / name)]
    for name, check in sorted(row.changed.items()):
        path = result.folder / name
        if not path.is_file():
            problems.append("placed file gone: " + name)
        else:
            problems += ["%s: %s" % (name, p) for p in check(path)]
    for name in row.removed:
        if (result.folder / name).exists():
            problems.append("placed file still there: " + name)
    problems += placed_problems(result, set(row.changed) | set(row.removed))
    if row.check:
        problems += row.check(result)
    return problems


@dataclass
class Outcome:
    problems: list  # empty: the row passed
    replays: int = 0  # plays after a proven failure of Wine or the launcher
    notes: list = field(default_factory=list)  # why each replay happened
    result: object = None  # the harness result of the last play, if any


MAX_REPLAYS = 2


def prepared(row: Row) -> Row:
    """The row with its pictures as bytes of its own and the folder states the driver
    waits for. Done in the thread that builds the table, before any case is played."""
    case = harness.frozen(row.case)
    if not case.folder_status:
        case = dataclasses.replace(case, folder_status=folder_status_of(row))
    return dataclasses.replace(row, case=case)


def play_row(row: Row) -> Outcome:
    """Plays one prepared row; a harness failure fails this row, not the table."""
    outcome = Outcome(problems=[])
    while True:
        try:
            result = harness.run(row.case)
        except harness.EnvironmentFailure as failure:
            if outcome.replays < MAX_REPLAYS:
                outcome.replays += 1
                outcome.notes.append(str(failure).strip().splitlines()[0] if str(failure).strip()
                                     else "environment failure")
                continue
            outcome.problems = ["Wine failed before the program ran, %d times: %s"
                                % (outcome.replays + 1, failure)]
            return outcome
        except Exception:  # noqa: BLE001 - reported as this row's failure
            outcome.problems = [traceback.format_exc()]
            return outcome
        outcome.result = result
        outcome.problems = row_problems(row, result)
        if row.again:
            outcome.problems += again_problems(row, result, outcome)
        return outcome


def again_problems(row: Row, first, outcome: Outcome) -> list:
    """Plays the row's case a second time on the files its first run (`first`) left and
    checks what the row's `again` says of it."""
    written = row.written(first) if callable(row.written) else row.written
    second_row = dataclasses.replace(row, dialogs=row.again.dialogs, exit=row.again.exit,
                                     written={**written, **row.again.also}, check=row.again.check)
    while True:
        try:
            second = harness.run(row.case, again=first)
        except harness.EnvironmentFailure as failure:
            if outcome.replays < MAX_REPLAYS:
                outcome.replays += 1
                outcome.notes.append("second run: " + (str(failure).strip().splitlines()[0]
                                                       if str(failure).strip() else "environment failure"))
                continue
            return ["second run: Wine failed before the program ran: %s" % failure]
        except Exception:  # noqa: BLE001 - reported as this row's failure
            return ["second run: " + traceback.format_exc()]
        outcome.result = second
        return ["second run: " + problem for problem in row_problems(second_row, second)]


def run_table(title: str, rows: list, workers: int = 5) -> int:
    """Runs every row, prints a report, and returns the exit status for the test."""
    names = [row.case.name for row in rows]
    assert len(set(names)) == len(names), "case names must be unique"
    ready = [prepared(row) for row in rows]
    harness.make_case_folders(names)

    with ThreadPoolExecutor(max_workers=workers) as pool:
        outcomes = list(pool.map(play_row, ready))
    failed = replays = 0
    for row, outcome in zip(rows, outcomes):
        replays += outcome.replays
        for note in outcome.notes:
            print("again %s: %s" % (row.case.name, note))
        if outcome.problems:
            failed += 1
            print("FAIL %s" % row.case.name)
            for line in outcome.problems:
                print("    " + line)
        else:
            print("ok   %s" % row.case.name)
    print("%s: %d of %d cases passed, %d replayed" % (title, len(rows) - failed, len(rows),
                                                       replays))
    return 1 if failed else 0
