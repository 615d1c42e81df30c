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
  folder in the registry (`plugin_folder=None`) the plug-ins are copied there, which is
  where pelmora looks for them then.
- Texts may hold `{case}` (C:\\e2e\\<name>, no trailing backslash) and `{job}` (the job
  file's Windows path): in `args` and in registry data.
- Registry values under `case_key(name)` (HKEY_CURRENT_USER\\Software\\pelmora-e2e\\<name>)
  belong to the case alone and are removed with their key afterwards; other values are
  deleted one by one. The viewer's plug-in key is shared by the whole prefix: cases that
  set it run one at a time, while cases that need it absent may run side by side.
- Relative paths use "/" or "\\"; Japanese names are fine (Unix names are UTF-8 and the
  Wine launcher runs with the ja_JP.UTF-8 locale, so the program sees them as CP932).
- Each case has its own folders, so cases with different names may run in parallel.

The transcript has one dict per dialog, in the order shown, then {"exit": code} or
{"timeout": True}:
- message boxes: kind "message", caption, text, icon (True when the box shows an icon,
  as MB_ICONINFORMATION does), buttons (their texts), answer "OK";
- folder dialogs: kind "folder", caption, title (the text above the tree), status (the
  status text once the initial selection has landed), answer "OK" or "CANCEL";
- both: t_ms (since the program started) and since_answer_ms (since the previous answer).
"""

from __future__ import annotations

import fcntl
import json
import os
import shutil
import subprocess
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional, Union

SOURCE = Path(os.environ.get("PELMORA_SOURCE") or Path(__file__).resolve().parents[2])
BUILD = Path(os.environ.get("PELMORA_BUILD") or SOURCE / "build")
WINE_RUN = SOURCE / "tools" / "wine-run"

HOST_NAME = "pelmora-host.exe"  # the plug-in host, which the program runs beside itself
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
    args: Union[str, None] = None  # command line after the program; default: "{job}"
    exe_folder: str = ""  # where the program copy goes, relative to the case folder
    program: Union[Path, None] = None  # default: pelmora.exe of the build
    host: bool = True  # copy the plug-in host (pelmora-host.exe) beside the program copy
    timeout: int = 60  # seconds before the driver ends the program
    env: dict = field(default_factory=dict)  # environment variables for the program


@dataclass
class Result:
    transcript: list  # one dict per dialog, then {"exit": n} or {"timeout": true}
    exit_code: int
    files: list  # every file in the case folder, relative, "/"-separated, sorted
    placed: set  # the files that the harness put there
    folder: Path  # the case folder (Unix path)
    windows_folder: str  # the same, as the program sees it (C:\e2e\<name>)

    def dialogs(self) -> list:
        return [line for line in self.transcript if "kind" in line]

    def written(self) -> list:
        """The files that the program left in the case folder."""
        return [name for name in self.files if name not in self.placed]


def wine_prefix() -> Path:
    return Path(os.environ.get("WINEPREFIX") or BUILD / "wine-prefix")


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
    return env


def _wine(args: list, cwd: Path, timeout: int,
          extra_env: Optional[dict] = None) -> subprocess.CompletedProcess:
    return subprocess.run([str(WINE_RUN)] + [str(a) for a in args], cwd=str(cwd),
                          env=_wine_env(extra_env), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout)


def _write_file(path: Path, content) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    if isinstance(content, bytes):
        path.write_bytes(content)
    elif isinstance(content, str):
        path.write_bytes(content.encode("cp932"))
    elif isinstance(content, tuple):  # (PIL image, format, save options)
        image, kind, options = (tuple(content) + ({},))[:3]
        image.save(path, kind, **options)
    elif callable(content):
        content(path)
    else:  # a PIL image, saved in the format its extension names
        content.save(path)


def _plugin_source(name) -> Path:
    if isinstance(name, Path):
        return name
    for folder in (BUILD / "plugins", BUILD / "test-plugins"):
        if (folder / name).is_file():
            return folder / name
    raise FileNotFoundError(f"no plug-in {name} in {BUILD}/plugins or {BUILD}/test-plugins")


def shipped_plugins() -> list:
    return sorted(p.name for p in (BUILD / "plugins").glob("*.spi"))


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
    done = _wine(["regedit", "/s", windows_path(reg_file)], cwd, 120)
    if done.returncode != 0:
        raise RuntimeError("regedit failed: " + done.stderr.decode(errors="replace"))


def _expand(text: str, case_win: str, job_win: str) -> str:
    return text.replace("{case}", case_win).replace("{job}", job_win)


def _list_files(folder: Path) -> list:
    return sorted(p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file())


def run(case: Case) -> Result:
    init = _wine(["--init"], SOURCE, 300)
    if init.returncode != 0:
        raise RuntimeError("cannot make the Wine prefix: " + init.stderr.decode(errors="replace"))
    drive_c = wine_prefix() / "drive_c"
    folder = drive_c / "e2e" / case.name
    work = drive_c / "e2e-runs" / case.name  # the harness's own files, outside the listing
    for path in (folder, work):
        shutil.rmtree(path, ignore_errors=True)
        path.mkdir(parents=True)
    case_win = windows_path(folder)

    program = Path(case.program or default_program())
    exe = folder / _unix_relative(case.exe_folder) / program.name
    exe.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(program, exe)
    host = program.parent / HOST_NAME
    if case.host and host.is_file():
        shutil.copyfile(host, exe.parent / HOST_NAME)

    job = folder / _unix_relative(case.job_name)
    job_win = case_win + "\\" + case.job_name.replace("/", "\\")
    if case.job is not None:
        _write_file(job, case.job)
    for relative, content in case.files.items():
        _write_file(folder / _unix_relative(relative), content)

    plugin_target = folder / _unix_relative(case.plugin_folder or "")
    for entry in shipped_plugins() if case.plugins is None else case.plugins:
        name, target, as_name = ((entry + (None,))[:3] if isinstance(entry, tuple)
                                 else (entry, None, None))
        destination = folder / _unix_relative(target) if target is not None else plugin_target
        destination.mkdir(parents=True, exist_ok=True)
        source = _plugin_source(name)
        shutil.copyfile(source, destination / (as_name or source.name))
    placed = set(_list_files(folder))

    values = list(case.registry)
    if case.plugin_folder is not None:
        values.append(RegValue(PLUGIN_VALUE, REG_SZ,
                               case_win + "\\" + case.plugin_folder.replace("/", "\\")))
    touches_plugin_key = any(_reg_split(v.path)[0].upper() == PLUGIN_KEY.upper()
                             for v in values)

    (work / "answers.txt").write_text("".join(a + "\n" for a in case.answers))
    args = _expand("\"{job}\"" if case.args is None else case.args, case_win, job_win)
    (work / "args.txt").write_bytes(args.encode("utf-8"))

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
            done = _wine([driver_path(), "--answers", windows_path(work / "answers.txt"),
                          "--transcript", windows_path(work / "transcript.jsonl"),
                          "--timeout", str(case.timeout),
                          "--args-file", windows_path(work / "args.txt"),
                          "--", windows_path(exe)], folder, case.timeout + 120, case.env)
        finally:
            if values:
                _regedit(work / "clear.reg", folder)

    transcript_file = work / "transcript.jsonl"
    text = transcript_file.read_text(encoding="utf-8") if transcript_file.exists() else ""
    transcript = [json.loads(line) for line in text.splitlines() if line.strip()]
    if done.returncode == 125 or not transcript:
        raise RuntimeError("the UI driver failed: " + done.stderr.decode(errors="replace")
                           + text)
    return Result(transcript=transcript, exit_code=done.returncode, files=_list_files(folder),
                  placed=placed, folder=folder, windows_folder=case_win)
