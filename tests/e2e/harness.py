"""Runs one end-to-end case of a Windows program under Wine and reports what happened.

A case names a job file, input files, registry values, plug-ins and dialog answers. `run`
makes a fresh case folder `$WINEPREFIX/drive_c/e2e/<name>/` (C:\\e2e\\<name>\\ for the
program), copies the program there, places everything, sets the registry values, runs the
program under `ui_driver.exe` through `tools/wine-run`, removes the registry values again
and returns the dialog transcript, the exit code and the files left in the case folder.

Things a case author relies on:
- The program copy sits in the case folder (or `exe_folder` inside it). Folder dialogs
  open on the program's own folder, so answering OK chooses that folder: the output
  folder and every "Dialog" base folder are the folder that holds the program copy.
- The program starts with the case folder as its current folder; without a plug-in
  folder in the registry (`plugin_folder=None`) the plug-ins are copied to the `plugins`
  folder beside the program copy, which is where pelmora looks for them then.
- Texts may hold `{case}` (C:\\e2e\\<name>, no trailing backslash), `{exe}` (the folder
  of the program copy) and `{job}` (the job file's Windows path): in `args`, in registry
  data and in `folder_status`.
- `folder_status` gives, per folder dialog in order, the status text the dialog must show
  before the driver answers it (the program's callback sets it once the selection it asked
  for has landed); None: the program's own folder; "": the dialog shows none. The driver
  never answers on a timing guess: a dialog that does not reach its state in time fails
  the case with a "dialog never reached its state" line.
- Every time bound (the driver's waits, the case timeout) is multiplied by `time_scale()`,
  so that a slow or busy machine is slower, not broken.
- Registry values under `case_key(name)` (HKEY_CURRENT_USER\\Software\\pelmora-e2e\\<name>)
  belong to the case alone and are removed with their key afterwards; other values are
  deleted one by one. The viewer's plug-in key is shared by the whole prefix: cases that
  set it run one at a time, while cases that need it absent may run side by side.
- Relative paths use "/" or "\\"; Japanese names are fine (Unix names are UTF-8 and the
  Wine launcher runs with the ja_JP.UTF-8 locale, so the program sees them as CP932).
- Each case has its own folders, so cases with different names may run in parallel.
- `drives` maps drive letters to folders of the case while the program runs (a Wine
  drive mapping): a folder of the case stands for a drive's root, such as a camera card.
  Wine gives such a drive the volume label written in `.windows-label` at its root (none
  without it) and its letter's code as the volume serial, for every spelling of a file
  below that folder.
- `run(case, again=result)` plays a case once more on the folder its last play left.

The transcript starts with {"started": True, "pid": n} once the program runs, then has one
dict per dialog, in the order shown, then {"exit": code} or {"timeout": True}, or
{"failure": text, "dialog": {...}} when a dialog never reached its state or stayed open
after its answer:
- message boxes: kind "message", caption, text, icon (True when the box shows an icon,
  as MB_ICONINFORMATION does), buttons (their texts), answer "OK";
- folder dialogs: kind "folder", caption, title (the text above the tree), status (the
  status text once the initial selection has landed), answer "OK" or "CANCEL";
- both: t_ms (since the program started), since_answer_ms (since the previous answer),
  ready_ms (from the dialog's appearance until it had reached its state) and owner:
  "progress" (with over_progress) when the progress window owns it, or "none".
Lines of the progress window carry "progress" instead of "kind" (see `Result.progress`);
`Case.progress` lists the actions the driver takes on it ("STOP|ESCAPE|CLOSE done <n>",
"... counting <n>" or "... file <name>"), each once the window shows that state.

`run` raises `EnvironmentFailure` when Wine or the launcher failed before the program ran
(the prefix cannot be made, the driver left no transcript or never started the program):
only then may a case be played again. Any other failure is the program's.
"""

from __future__ import annotations

import dataclasses
import fcntl
import hashlib
import io
import json
import os
import shutil
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional, Union

SOURCE = Path(os.environ.get("PELMORA_SOURCE") or Path(__file__).resolve().parents[2])
BUILD = Path(os.environ.get("PELMORA_BUILD") or SOURCE / "build")
WINE_RUN = SOURCE / "tools" / "wine-run"

HOST_NAME = "pelmora-host.exe"  # the plug-in host, which the program runs beside itself
HOST64_NAME = "pelmora-host64.exe"  # the 64-bit program's host of the .sph plug-ins
# A 64-bit build's runs take the 32-bit plug-in host and the .spi plug-ins from the 32-bit
# build named here, as the 64-bit release carries them; .sph plug-ins come from BUILD.
BUILD32 = Path(os.environ["PELMORA_BUILD32"]) if os.environ.get("PELMORA_BUILD32") else None
PLUGIN_KEY = "HKEY_CURRENT_USER\\Software\\Tolvanik\\Susie\\Plug-in"
PLUGIN_VALUE = PLUGIN_KEY + "\\Path"
CASE_KEY_ROOT = "HKEY_CURRENT_USER\\Software\\pelmora-e2e"

REG_SZ = "REG_SZ"
REG_EXPAND_SZ = "REG_EXPAND_SZ"
REG_DWORD = "REG_DWORD"
MISSING = "MISSING"  # the value is made sure not to exist

FileContent = Union[bytes, str, Callable[[Path], None], object]


@dataclass
class RegValue:
    """One registry value: `path` is the key followed by the value name, written as a job
    file's BaseDirReg ("HKEY_CURRENT_USER\\Software\\X\\Folder"); a trailing backslash
    names the key's default value."""

    path: str
    type: str = REG_SZ
    data: Union[str, int, None] = None


@dataclass
class Case:
    name: str  # the case folder's name: plain ASCII, unique among cases run at once
    job: Union[str, bytes, None] = ""  # text is written as CP932; None: no job file
    job_name: str = "job.ini"  # relative to the case folder
    files: dict = field(default_factory=dict)  # relative path -> FileContent
    registry: list = field(default_factory=list)  # RegValue entries
    plugin_folder: Union[str, None] = None  # relative folder recorded as the viewer's
    plugins: Union[list, None] = None  # names ("png.spi"), (name, relative folder) or Paths;
    # (name, relative folder or None, copy's name) places a copy under another name
    answers: list = field(default_factory=list)  # folder dialog answers: "OK" / "CANCEL"
    progress: list = field(default_factory=list)  # progress window actions: "STOP file a.tst"
    folder_status: list = field(default_factory=list)  # per folder dialog: text, None or ""
    args: Union[str, None] = None  # command line after the program; default: "{job}"
    exe_folder: str = ""  # where the program copy goes, relative to the case folder
    program: Union[Path, None] = None  # default: pelmora.exe of the build
    host: bool = True  # copy the plug-in hosts (pelmora-host.exe, pelmora-host64.exe) beside it
    timeout: int = 120  # seconds before the driver ends a program that never ends (times time_scale())
    state_timeout: Union[int, None] = None  # seconds a dialog may take to reach its state
    close_timeout: Union[int, None] = None  # seconds a dialog may stay open after its answer
    # The program path unquoted on the command line, the arguments split at blanks (no
    # quotes in `args` then); otherwise the driver quotes the path itself.
    unquoted_program: bool = False
    env: dict = field(default_factory=dict)  # environment variables for the program
    # Drive letters mapped for the run: letter ("R") -> a folder of the case, relative. Each
    # becomes the prefix's $WINEPREFIX/dosdevices/<letter>: link for as long as the program
    # runs, so the folder is that drive's root. A letter belongs to one case of the whole
    # suite: no two cases may name the same one.
    drives: dict = field(default_factory=dict)


class EnvironmentFailure(RuntimeError):
    """Wine or the launcher failed before the program ran."""


@dataclass
class Result:
    transcript: list  # {"started"...}, one dict per dialog, then {"exit": n} or the like
    exit_code: int  # the program's whole exit code (the driver's, without one)
    files: list  # every file in the case folder, relative, "/"-separated, sorted
    placed: set  # the files that the harness put there
    folder: Path  # the case folder (Unix path)
    windows_folder: str  # the same, as the program sees it (C:\e2e\<name>)
    launcher_code: int = 0  # what the launcher returned: the exit code's low 8 bits
    placed_digests: dict = field(default_factory=dict)  # placed file -> SHA-256 before the run

    def failure(self) -> Union[str, None]:
        """The driver's failure line (a dialog that never reached its state), if any."""
        for line in self.transcript:
            if "failure" in line:
                return line["failure"]
        return None

    def dialogs(self) -> list:
        return [line for line in self.transcript if "kind" in line]

    def progress(self) -> list:
        """The progress window's lines: event ("shown", "counted", "section", an action,
        "gone") and what it showed then (counts, done, total, counting: the files counted
        while the program lists them or -1, section, file, time, button)."""
        return [line for line in self.transcript if "progress" in line]

    def written(self) -> list:
        """The files that the program left in the case folder."""
        return [name for name in self.files if name not in self.placed]


# A fixed piece of work and what it takes on an idle 15-core machine of this kind.
_CALIBRATION_LOOPS = 400000
_CALIBRATION_SECONDS = 0.06
_scale = None


def time_scale(sharing: int = 1) -> float:
    """The factor for every time bound: PELMORA_TIME_SCALE when set (the test command sets
    it once per run), otherwise from the cores this process may use and a short
    calibration. `sharing`: how many sets of tests run at once on those cores, each taking
    its share. Never below 1: bounds only grow on a slower or busier machine."""
    global _scale
    if _scale is None:
        given = os.environ.get("PELMORA_TIME_SCALE")
        if given:
            _scale = max(1.0, float(given))
        else:
            cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else 1
            cores = cores / max(1, sharing)
            start = time.perf_counter()
            total = 0
            for i in range(_CALIBRATION_LOOPS):
                total += i * i
            slowness = (time.perf_counter() - start) / _CALIBRATION_SECONDS
            _scale = min(10.0, max(1.0, 8.0 / max(1.0, cores)) * max(1.0, slowness))
    return _scale


def scaled(seconds: float) -> int:
    return int(seconds * time_scale() + 0.999)


def wine_prefix() -> Path:
    """$WINEPREFIX, or the prefix of this table's own beside it ($WINEPREFIX-<test name>)
    when the test command made one (PELMORA_E2E_TABLE_PREFIXES): tables in one prefix
    share its one Wine server, which then holds each of them up."""
    base = Path(os.environ.get("WINEPREFIX") or BUILD / "wine-prefix")
    table = os.environ.get("PELMORA_E2E_TABLE")
    if table and os.environ.get("PELMORA_E2E_TABLE_PREFIXES"):
        own = Path(str(base) + "-" + table)
        if (own / ".pelmora-ready").exists():
            return own
    return base


def case_key(name: str) -> str:
    return CASE_KEY_ROOT + "\\" + name


def windows_path(unix_path: Path) -> str:
    """C:\\... for a path inside the prefix's drive_c."""
    relative = Path(unix_path).resolve().relative_to((wine_prefix() / "drive_c").resolve())
    return "C:\\" + "\\".join(relative.parts)


def default_program() -> Path:
    return BUILD / "src" / "run" / "pelmora.exe"


def driver_path() -> Path:
    return BUILD / "tests" / "e2e" / "ui_driver.exe"


def probe_path() -> Path:
    return BUILD / "tests" / "e2e" / "dialog_probe.exe"


def _unix_relative(relative: str) -> Path:
    return Path(*[part for part in relative.replace("\\", "/").split("/") if part])


def _wine_env(extra: Optional[dict] = None) -> dict:
    env = dict(os.environ)
    env.update(extra or {})
    env["WINEPREFIX"] = str(wine_prefix())
    # For the test plug-ins' own bounds inside the program.
    env["PELMORA_TIME_SCALE"] = "%.2f" % time_scale()
    return env


def _wine(args: list, cwd: Path, timeout: int,
          extra_env: Optional[dict] = None) -> subprocess.CompletedProcess:
    return subprocess.run([str(WINE_RUN)] + [str(a) for a in args], cwd=str(cwd),
                          env=_wine_env(extra_env), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout)


def _encoded(relative: str, content) -> Union[bytes, None]:
    """The bytes of a picture given as a PIL image (saved in the format its extension
    names) or as (PIL image, format, save options); None for other contents. The image is
    saved through a private copy: PIL's save sets attributes on the image object, so one
    object saved by two cases at once can hand one format's settings to the other's
    encoder."""
    if isinstance(content, (bytes, str)) or callable(content):
        return None
    if isinstance(content, tuple):
        image, kind, options = (tuple(content) + ({},))[:3]
    else:
        from PIL import Image
        image, options = content, {}
        kind = Image.registered_extensions()[Path(relative).suffix.lower()]
    out = io.BytesIO()
    image.copy().save(out, kind, **options)
    return out.getvalue()


def frozen(case: Case) -> Case:
    """The case with every picture turned into its own bytes, so that cases played side by
    side never share an image object. Call it before handing cases to threads."""
    files = {}
    for relative, content in case.files.items():
        data = _encoded(relative, content)
        files[relative] = content if data is None else data
    return dataclasses.replace(case, files=files)


def _write_file(path: Path, content, relative: str = "") -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    data = _encoded(relative or path.name, content)
    if data is not None:
        path.write_bytes(data)
    elif isinstance(content, bytes):
        path.write_bytes(content)
    elif isinstance(content, str):
        path.write_bytes(content.encode("cp932"))
    else:
        content(path)


def _plugin_source(name) -> Path:
    if isinstance(name, Path):
        return name
    build = BUILD32 if BUILD32 is not None and name.lower().endswith(".spi") else BUILD
    for folder in (build / "plugins", build / "test-plugins"):
        if (folder / name).is_file():
            return folder / name
    raise FileNotFoundError(f"no plug-in {name} in {build}/plugins or {build}/test-plugins")


def shipped_plugins() -> list:
    """The build's own plug-ins: .spi in the 32-bit build, .sph in the 64-bit one, with the
    DLLs they load from their folder (libheif and libde265 of the build's width)."""
    return sorted(p.name for p in (BUILD / "plugins").iterdir()
                  if p.suffix.lower() in (".spi", ".sph", ".dll"))


def host_programs(program: Path) -> list:
    """The plug-in hosts that go beside a copy of `program`."""
    if BUILD32 is not None:
        return [BUILD32 / "src" / "run" / HOST_NAME, program.parent / HOST64_NAME]
    return [program.parent / HOST_NAME]


def program_bits() -> int:
    """64 when the build's program is a 64-bit one (PE32+), else 32."""
    data = default_program().read_bytes()[:4096]
    offset = int.from_bytes(data[0x3C:0x40], "little")
    return 64 if data[offset + 4:offset + 6] == b"\x64\x86" else 32


def _reg_split(path: str):
    root, _, rest = path.partition("\\")
    key, _, value = rest.rpartition("\\")
    return root.upper() + ("\\" + key if key else ""), value


def _reg_text(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _reg_name(value: str) -> str:
    return "@" if value == "" else _reg_text(value)


def _reg_data(kind: str, data) -> str:
    if kind == MISSING:
        return "-"
    if kind == REG_DWORD:
        return "dword:%08x" % (int(data) & 0xFFFFFFFF)
    if kind == REG_SZ:
        return _reg_text(str(data))
    if kind == REG_EXPAND_SZ:
        raw = (str(data) + "\0").encode("utf-16-le")
        return "hex(2):" + ",".join("%02x" % b for b in raw)
    raise ValueError("unknown registry type " + kind)


def _reg_file(path: Path, blocks: list) -> None:
    """Writes a registry file for regedit: blocks are (key, [lines]) or ("-" + key, [])."""
    lines = ["Windows Registry Editor Version 5.00", ""]
    for key, entries in blocks:
        lines.append("[" + key + "]")
        lines.extend(entries)
        lines.append("")
    path.write_bytes(b"\xff\xfe" + "\r\n".join(lines).encode("utf-16-le"))


def _regedit(reg_file: Path, cwd: Path) -> None:
    # `wine regedit` is the 32-bit one, which writes HKEY_LOCAL_MACHINE\Software in the
    # 32-bit programs' view; a 64-bit program reads the other.
    if program_bits() == 64:
        done = _wine(["reg", "import", windows_path(reg_file), "/reg:64"], cwd, 120)
    else:
        done = _wine(["regedit", "/s", windows_path(reg_file)], cwd, 120)
    if done.returncode != 0:
        raise RuntimeError("regedit failed: " + done.stderr.decode(errors="replace"))


def _expand(text: str, case_win: str, job_win: str) -> str:
    return text.replace("{case}", case_win).replace("{job}", job_win)


def _list_files(folder: Path) -> list:
    return sorted(p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file())


# Wine's folder dialog selects a folder by comparing, byte for byte, the shell's records of
# each folder on the way to it, taken at two moments; a record holds the folder's times.
# A folder on the way that changes in between (another case made its folder beside it)
# leaves the dialog without its selection. So case folders are made only while no case
# runs: every run holds the folder lock shared; making folders holds it exclusively. A
# turnstile lets a maker in once the runs under way have ended, ahead of runs that start
# later. A case folder, once made, is emptied rather than made anew.
def _runs_folder() -> Path:
    folder = wine_prefix() / "drive_c" / "e2e-runs"
    (wine_prefix() / "drive_c" / "e2e").mkdir(parents=True, exist_ok=True)
    folder.mkdir(parents=True, exist_ok=True)
    return folder


class _FolderLock:
    """Held shared by a case run, exclusively while case folders are made."""

    def __init__(self, exclusive: bool):
        self.exclusive = exclusive

    def __enter__(self):
        runs = _runs_folder()
        self.lock = open(runs / ".folders.lock", "a")
        with open(runs / ".folders.turnstile", "a") as turnstile:
            fcntl.flock(turnstile, fcntl.LOCK_EX)
            fcntl.flock(self.lock, fcntl.LOCK_EX if self.exclusive else fcntl.LOCK_SH)
        return self

    def __exit__(self, *_):
        self.lock.close()  # releases the lock


def case_lock() -> _FolderLock:
    """The lock a run of a program in a case folder holds (shared)."""
    return _FolderLock(exclusive=False)


def _case_folder(name: str) -> Path:
    return wine_prefix() / "drive_c" / "e2e" / name


def make_case_folders(names) -> None:
    """Makes the case folders that do not exist yet, while no case runs. A table calls it
    once for all its cases before it plays any."""
    missing = [name for name in names if not _case_folder(name).is_dir()]
    if missing:
        with _FolderLock(exclusive=True):
            for name in missing:
                _case_folder(name).mkdir(parents=True, exist_ok=True)


def fresh_folder(name: str) -> Path:
    """The case folder C:\\e2e\\<name>, empty. Call it under the folder lock."""
    folder = _case_folder(name)
    for child in folder.iterdir():
        if child.is_dir() and not child.is_symlink():
            shutil.rmtree(child)
        else:
            child.unlink()
    return folder


def digest(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def _answer_lines(case: Case, case_win: str, exe_win: str, job_win: str) -> str:
    """One line per folder dialog: the answer, then a tab and the status it must show."""
    lines = []
    for index in range(max(len(case.answers), len(case.folder_status))):
        line = case.answers[index] if index < len(case.answers) else "OK"
        status = case.folder_status[index] if index < len(case.folder_status) else None
        if status is not None:
            line += "\t" + _expand(status.replace("{exe}", exe_win), case_win, job_win)
        lines.append(line + "\n")
    return "".join(lines)


def run(case: Case, again: Optional[Result] = None) -> Result:
    """Plays the case in a fresh case folder; with `again` (the result of the case's last
    play), plays it once more on the folder as that play left it: nothing is emptied or
    placed anew, and the placed files (with their digests) are those of that play, so the
    result's `written()` holds what both runs wrote."""
    init = _wine(["--init"], SOURCE, scaled(300))
    if init.returncode != 0:
        raise EnvironmentFailure("cannot make the Wine prefix: "
                                 + init.stderr.decode(errors="replace"))
    make_case_folders([case.name])
    with _FolderLock(exclusive=False):
        return _run_case(case, again)


def _place_case(case: Case, folder: Path, exe: Path, program: Path) -> None:
    exe.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(program, exe)
    for host in host_programs(program) if case.host else []:
        if host.is_file():
            shutil.copyfile(host, exe.parent / host.name)
    if case.job is not None:
        _write_file(folder / _unix_relative(case.job_name), case.job)
    for relative, content in case.files.items():
        _write_file(folder / _unix_relative(relative), content, relative)

    # Without a viewer's folder in the registry the program takes the "plugins" folder
    # beside itself.
    plugin_target = (folder / _unix_relative(case.plugin_folder) if case.plugin_folder is not None
                     else exe.parent / "plugins")
    for entry in shipped_plugins() if case.plugins is None else case.plugins:
        name, target, as_name = ((entry + (None,))[:3] if isinstance(entry, tuple)
                                 else (entry, None, None))
        destination = folder / _unix_relative(target) if target is not None else plugin_target
        destination.mkdir(parents=True, exist_ok=True)
        source = _plugin_source(name)
        shutil.copyfile(source, destination / (as_name or source.name))


def _drive_link(letter: str) -> Path:
    return wine_prefix() / "dosdevices" / (letter.lower() + ":")


def _map_drives(case: Case, folder: Path) -> None:
    for letter, relative in case.drives.items():
        link = _drive_link(letter)
        target = folder / _unix_relative(relative)
        if link.is_symlink() and Path(os.readlink(link)) == target:
            link.unlink()  # left by a play of this case that was stopped
        if link.is_symlink() or link.exists():
            raise RuntimeError("drive %s: is mapped already (%s); each case needs a letter of its own"
                               % (letter, os.readlink(link) if link.is_symlink() else link))
        target.mkdir(parents=True, exist_ok=True)
        link.symlink_to(target)


def _unmap_drives(case: Case, folder: Path) -> None:
    for letter, relative in case.drives.items():
        link = _drive_link(letter)
        if link.is_symlink() and Path(os.readlink(link)) == folder / _unix_relative(relative):
            link.unlink()


def _run_case(case: Case, again: Optional[Result] = None) -> Result:
    drive_c = wine_prefix() / "drive_c"
    folder = _case_folder(case.name) if again else fresh_folder(case.name)
    work = drive_c / "e2e-runs" / case.name  # the harness's own files, outside the listing
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    case_win = windows_path(folder)

    program = Path(case.program or default_program())
    exe = folder / _unix_relative(case.exe_folder) / program.name
    job_win = case_win + "\\" + case.job_name.replace("/", "\\")
    if again:
        placed, placed_digests = again.placed, again.placed_digests
    else:
        _place_case(case, folder, exe, program)
        placed = set(_list_files(folder))
        placed_digests = {name: digest(folder / name) for name in placed}

    values = list(case.registry)
    if case.plugin_folder is not None:
        values.append(RegValue(PLUGIN_VALUE, REG_SZ,
                               case_win + "\\" + case.plugin_folder.replace("/", "\\")))
    touches_plugin_key = any(_reg_split(v.path)[0].upper() == PLUGIN_KEY.upper()
                             for v in values)

    exe_win = windows_path(exe.parent)
    (work / "answers.txt").write_bytes(
        _answer_lines(case, case_win, exe_win, job_win).encode("utf-8"))
    default_args = "{job}" if case.unquoted_program else "\"{job}\""
    args = _expand(default_args if case.args is None else case.args, case_win, job_win)
    (work / "args.txt").write_bytes(args.encode("utf-8"))
    (work / "progress.txt").write_bytes("".join(a + "\n" for a in case.progress).encode("utf-8"))
    driver = [driver_path(), "--answers", windows_path(work / "answers.txt"),
              "--progress", windows_path(work / "progress.txt"),
              "--transcript", windows_path(work / "transcript.jsonl"),
              "--timeout", str(scaled(case.timeout)),
              "--state-timeout", str(case.state_timeout or scaled(60)),
              "--close-timeout", str(case.close_timeout or scaled(20))]
    if case.unquoted_program:
        command = driver + ["--", windows_path(exe)] + args.split()
    else:
        command = driver + ["--args-file", windows_path(work / "args.txt"),
                            "--", windows_path(exe)]

    lock_path = drive_c / "e2e-runs" / ".plugin-key.lock"
    with open(lock_path, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX if touches_plugin_key else fcntl.LOCK_SH)
        try:
            if values:
                set_blocks, clear_blocks, own_keys = [], [], set()
                for value in values:
                    key, name = _reg_split(value.path)
                    data = value.data
                    if isinstance(data, str):
                        data = _expand(data, case_win, job_win)
                    set_blocks.append((key, [_reg_name(name) + "=" + _reg_data(value.type, data)]))
                    if key.upper().startswith(case_key(case.name).upper()):
                        own_keys.add(case_key(case.name))
                    else:
                        clear_blocks.append((key, [_reg_name(name) + "=-"]))
                clear_blocks += [("-" + key, []) for key in sorted(own_keys)]
                _reg_file(work / "set.reg", set_blocks)
                _reg_file(work / "clear.reg", clear_blocks)
                _regedit(work / "set.reg", folder)
            _map_drives(case, folder)
            done = _wine(command, folder, scaled(case.timeout + 120), case.env)
        finally:
            _unmap_drives(case, folder)
            if values:
                _regedit(work / "clear.reg", folder)

    transcript_file = work / "transcript.jsonl"
    text = transcript_file.read_text(encoding="utf-8") if transcript_file.exists() else ""
    transcript = [json.loads(line) for line in text.splitlines() if line.strip()]
    if not any("started" in line for line in transcript):
        raise EnvironmentFailure("the program never started (launcher exit %d): %s%s"
                                 % (done.returncode, done.stderr.decode(errors="replace"),
                                    text))
    # Xvfb refuses clients past its limit, and Wine then shows no window at all: the
    # program's dialogs are missing for a reason of the rig's, which is said as such.
    if b"Maximum number of clients reached" in done.stderr:
        transcript.insert(1, {"failure": "the X server refused a window of the program: its "
                                         "limit of clients was reached"})
    last = transcript[-1]
    return Result(transcript=transcript,
                  exit_code=last["exit"] if "exit" in last else done.returncode,
                  files=_list_files(folder), placed=placed, folder=folder,
                  windows_folder=case_win, launcher_code=done.returncode,
                  placed_digests=placed_digests)


if __name__ == "__main__":
    import sys
    args = sys.argv[1:]
    if args[:1] != ["--time-scale"] or len(args) not in (1, 3) or (
            len(args) == 3 and (args[1] != "--sharing" or not args[2].isdigit())):
        sys.exit("usage: harness.py --time-scale [--sharing N]")
    print("%.2f" % time_scale(int(args[2]) if len(args) == 3 else 1))
