#!/usr/bin/env python3
"""The release zip, made by tools/make-dist from the current build: the 32-bit zip from a
32-bit build, the 64-bit zip from a 64-bit build and the 32-bit build (BUILD32_DIR) whose
plug-in host and .spi plug-ins it carries.

    check_dist.py zip BUILD_DIR SOURCE_DIR WORK_DIR [BUILD32_DIR]
        Makes the zip twice from the same build: both must be byte-identical, hold exactly
        the files a release needs, sorted, all with the commit's time stamp, the binaries
        identical to the builds', each PE file made for the machine its name asks for and
        importing nothing but system DLLs and the zip's own DLLs of its machine.
    check_dist.py run BUILD_DIR SOURCE_DIR WORK_DIR [BUILD32_DIR]
        Makes the zip, unpacks it into a fresh folder under a fresh Wine prefix, runs the
        shipped demo-setup.cmd there, then the demo job with the UI driver answering the
        dialogs: every expected output appears and decodes (PIL) to its input's size."""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import zipfile

from pe_file import PeFile
from check_imports import SYSTEM_DLLS
from release_files import read_release_files, read_release_libraries

LICENSES = {  # archive file -> a phrase of the licence it must carry
    "licenses/libpng.txt": "PNG Reference Library License",
    "licenses/zlib.txt": "Jean-loup Gailly",
    "licenses/libjpeg-turbo.txt": "Independent JPEG Group",
    "licenses/giflib.txt": "Eric S. Raymond",
    "licenses/libwebp.txt": "Copyright (c) 2010, Google Inc.",
    "licenses/tiff.txt": "Sam Leffler",
    "licenses/libdeflate.txt": "Eric Biggers",
    "licenses/lcms2.txt": "Marti Maria Saguer",
    "licenses/mingw-w64.txt": "winpthreads",
    "licenses/libde265.txt": "The library `libde265` is distributed under the terms of the GNU Lesser",
    "licenses/libheif.txt": "The library `libheif` is distributed under the terms of the GNU Lesser",
    "licenses/dav1d.txt": "VideoLAN and dav1d authors",
}
# The LGPL DLLs beside the HEIC plug-in: the 32-bit zip has the 32-bit ones, the 64-bit zip
# both widths, each under its own names.
HEIF_DLLS = {
    "win32": ["plugins/libde265-x86.dll", "plugins/libheif-x86.dll"],
    "win64": ["plugins/libde265-x86.dll", "plugins/libheif-x86.dll", "plugins/libde265-x64.dll",
              "plugins/libheif-x64.dll"],
}
GUIDES = {"guide-ja.txt": "ぺるもら", "guide-en.txt": "pelmora user guide"}
# Our own plug-ins, which every zip carries as .spi and the 64-bit zip also as .sph.
PLUGINS = [
    "ifbmp",
    "ifgif",
    "ifheif",
    "ifjpeg",
    "ifpng",
    "iftiff",
    "ifwebp",
]
DEMO_IMAGES = ["gradient.png", "grey.jpg", "palette.png", "stripes.gif", "sunset.jpg",
               "tiles24.bmp", "tiles8.bmp"]
# The example job saved as UTF-8 lies beside demo.ini; its pictures are copies of sample
# images under the names it gives: archive name -> the sample image it copies.
NAMED_PICTURES = {"images/names/서울 야경.jpg": "sunset.jpg", "images/names/书法.gif": "stripes.gif",
                  "images/names/café.bmp": "tiles8.bmp", "images/names/😀 smile.png": "gradient.png"}

# What the demo job writes into the output folder (the program's folder, both dialogs
# answered OK): output name, PIL format, the input it comes from.
DEMO_OUTPUTS = [
    ("sunset.png", "PNG", "sunset.jpg"),
    ("stripes.png", "PNG", "stripes.gif"),
    ("tiles8.png", "PNG", "tiles8.bmp"),
    ("gradient.bmp", "BMP", "gradient.png"),
    ("grey.bmp", "BMP", "grey.jpg"),
    ("palette.bmp", "BMP", "palette.png"),
    ("tiles24.jpg", "JPEG", "tiles24.bmp"),
    ("sunset.jpg", "JPEG", "sunset.jpg"),
]


def make_dist(source, build, out, build32=None):
    """The zip of this build: -win32 from a 32-bit build alone; -win64 when the 32-bit
    build is given beside this 64-bit one (make-dist then makes both)."""
    shutil.rmtree(out, ignore_errors=True)
    builds = ["--build-dir", build32, "--build-dir64", build] if build32 else ["--build-dir", build]
    subprocess.run([sys.executable, os.path.join(source, "tools", "make-dist")] + builds +
                   ["--out", out], check=True)
    names = sorted(os.listdir(out))
    suffixes = ["-win32.zip", "-win64.zip"] if build32 else ["-win32.zip"]
    if len(names) != len(suffixes) or not all(n.endswith(x) for n, x in zip(names, suffixes)):
        raise AssertionError(f"make-dist left {names} in {out}")
    return os.path.join(out, names[-1])


def release_binaries(build, build32):
    """The shipped binaries of this build's zip: archive name -> path. The 64-bit zip takes
    the 32-bit build's plug-in host and plug-ins beside its own files."""
    version, files = read_release_files(build)
    files = files + read_release_libraries(build)
    if build32:
        files = files + [f for f in read_release_files(build32)[1] if f["kind"] != "exe"]
        files = files + read_release_libraries(build32)
    return version, {("plugins/" if f["kind"] in ("plugin", "library") else "")
                     + os.path.basename(f["path"]): f["path"] for f in files}


def wanted_machine(name, program_machine):
    """The machine a release member's name asks for, None for a file that is no program:
    .spi plug-ins and pelmora-host.exe (their host) are 32-bit, .sph plug-ins and
    pelmora-host64.exe 64-bit, pelmora.exe that of the zip; DLLs in plugins/ as their name
    ends: -x86.dll 32-bit, -x64.dll 64-bit."""
    if name.startswith("plugins/") and name.endswith((".spi", "-x86.dll")) or name == "pelmora-host.exe":
        return "i686"
    if name.startswith("plugins/") and name.endswith((".sph", "-x64.dll")) or name == "pelmora-host64.exe":
        return "x64"
    if name == "pelmora.exe":
        return program_machine
    return None


def check_machines(archive, top, names, program_machine):
    """Every PE file in the zip is made for the machine its name asks for, and every other
    member is no PE file. A PE file imports system DLLs and, from its own folder, DLLs of
    the zip made for its machine, nothing else: each program finds its own width's DLLs
    beside it."""
    problems = []
    machines = {}
    imports = {}
    for member in names:
        name = member[len(top):]
        data = archive.read(member)
        want = wanted_machine(name, program_machine)
        if want is None:
            if data[:2] == b"MZ":
                problems.append(f"{name}: a PE file where none belongs")
            continue
        try:
            pe = PeFile(name, data)
            got = pe.machine_name()
            imports[name] = pe.imported_dlls()
        except (ValueError, struct.error) as error:
            got = str(error)
        machines[name] = got
        if got != want:
            problems.append(f"{name}: made for {got}, want {want}")
    for name, dlls in imports.items():
        folder = name.rpartition("/")[0]
        for dll in dlls:
            beside = (folder + "/" if folder else "") + dll
            if dll.lower() in SYSTEM_DLLS:
                continue
            if beside not in machines:
                problems.append(f"{name}: imports {dll}, which is not beside it")
            elif machines[beside] != machines[name]:
                problems.append(f"{name} ({machines[name]}): imports {dll} ({machines[beside]})")
    return problems


def commit_time(source):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    out = subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"], check=True,
                         capture_output=True, text=True).stdout
    return int(out)


def check_zip(build, source, work, build32):
    version, binaries = release_binaries(build, build32)
    first = make_dist(source, build, os.path.join(work, "first"), build32)
    second = make_dist(source, build, os.path.join(work, "second"), build32)
    problems = []
    kind, program_machine = ("win64", "x64") if build32 else ("win32", "i686")
    if os.path.basename(first) != f"pelmora-{version}-{kind}.zip":
        problems.append(f"zip named {os.path.basename(first)}")
    with open(first, "rb") as a, open(second, "rb") as b:
        if a.read() != b.read():
            problems.append("two zips made from one build differ")

    top = f"pelmora-{version}/"
    want = {"pelmora.exe", "demo.ini", "demo-setup.cmd", "names-utf8.ini"} | set(GUIDES) | set(LICENSES)
    want |= set(binaries) | {"images/" + name for name in DEMO_IMAGES} | set(NAMED_PICTURES)
    hosts = {"pelmora-host.exe", "pelmora-host64.exe"} if build32 else {"pelmora-host.exe"}
    if not hosts <= want:
        problems.append(f"the builds ship no {sorted(hosts - want)}")
    spi = {n[:-4] for n in want if n.startswith("plugins/") and n.endswith(".spi")}
    sph = {n[:-4] for n in want if n.startswith("plugins/") and n.endswith(".sph")}
    if not spi or (build32 and sph != spi) or (not build32 and sph):
        problems.append(f"plug-ins {sorted(spi)} as .spi and {sorted(sph)} as .sph")
    for plugin in PLUGINS:
        for suffix in (".spi", ".sph") if build32 else (".spi",):
            if f"plugins/{plugin}{suffix}" not in want:
                problems.append(f"no plugins/{plugin}{suffix} in the builds' shipped files")
    missing_dlls = sorted(set(HEIF_DLLS[kind]) - want)
    if missing_dlls:
        problems.append(f"the builds ship no {missing_dlls}")
    stamp = time.gmtime(commit_time(source))[:6]
    stamp = stamp[:5] + (stamp[5] // 2 * 2,)  # zip times count seconds in twos

    with zipfile.ZipFile(first) as archive:
        corrupt = archive.testzip()
        if corrupt is not None:
            problems.append(f"corrupt member {corrupt}")
        infos = archive.infolist()
        names = [i.filename for i in infos]
        if names != sorted(names):
            problems.append("members are not sorted by name")
        outside = [n for n in names if not n.startswith(top)]
        if outside:
            problems.append(f"members outside {top}: {outside}")
        got = {n[len(top):] for n in names if n.startswith(top)}
        if got != want:
            problems.append(f"missing {sorted(want - got)}, unexpected {sorted(got - want)}")
        for info in infos:
            if info.date_time != stamp:
                problems.append(f"{info.filename}: time {info.date_time}, want {stamp}")
        for name, path in binaries.items():
            with open(path, "rb") as built:
                if top + name in names and archive.read(top + name) != built.read():
                    problems.append(f"{name} differs from the build's file")
        problems += check_machines(archive, top, names, program_machine)
        originals = {"demo.ini": "demo.ini"}
        originals.update({"images/" + name: "images/" + name for name in DEMO_IMAGES})
        originals.update({member: "images/" + name for member, name in NAMED_PICTURES.items()})
        for member, relative in originals.items():
            with open(os.path.join(source, "examples", relative), "rb") as original:
                if top + member in names and archive.read(top + member) != original.read():
                    problems.append(f"{member} differs from examples/{relative}")
        # The job that names them, with Windows line ends and the names as they are.
        with open(os.path.join(source, "examples", "names-utf8.ini"), "rb") as original:
            want_job = original.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        if top + "names-utf8.ini" in names and archive.read(top + "names-utf8.ini") != want_job:
            problems.append("names-utf8.ini differs from examples/names-utf8.ini with CRLF")
        named = re.findall(r"^File\d+=(.*?)\r?$", want_job.decode("utf-8"), re.MULTILINE)
        if sorted(n.replace("\\", "/") for n in named) != sorted(NAMED_PICTURES):
            problems.append(f"names-utf8.ini names {named}, the zip holds {sorted(NAMED_PICTURES)}")
        for name, phrase in list(GUIDES.items()) + list(LICENSES.items()):
            if top + name not in names:
                continue
            data = archive.read(top + name)
            if name in GUIDES and not data.startswith(b"\xef\xbb\xbf"):
                problems.append(f"{name}: no UTF-8 byte order mark")
            if data.replace(b"\r\n", b"").count(b"\n"):
                problems.append(f"{name}: line ends other than CRLF")
            if phrase not in data.decode("utf-8-sig"):
                problems.append(f"{name}: no {phrase!r}")
        print(f"{os.path.basename(first)}: {os.path.getsize(first)} bytes")
        for info in infos:
            print(f"  {info.file_size:9d}  {info.filename}")
    return problems


def wine(prefix_env, args, cwd, timeout=300):
    return subprocess.run([prefix_env["WINE_RUN"]] + args, cwd=cwd, env=prefix_env,
                          capture_output=True, timeout=timeout)


def user_registry(env, cwd):
    """The current user's registry as `reg query HKCU /s` lists it: one line per key and
    per value, blanks squeezed."""
    done = wine(env, ["reg", "query", "HKCU", "/s"], cwd)
    text = done.stdout.decode("cp932", errors="replace")
    return [" ".join(line.split()) for line in text.splitlines() if line.strip()]


def registry_changes(before, after):
    """The lines `after` has beyond `before`, and those it lacks, in their order."""
    return ([line for line in after if line not in before],
            [line for line in before if line not in after])


def check_run(build, source, work, build32):
    from PIL import Image

    version, _ = read_release_files(build)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    zip_path = make_dist(source, build, os.path.join(work, "dist"), build32)

    prefix = os.path.join(work, "prefix")
    env = dict(os.environ, WINEPREFIX=prefix,
               WINE_RUN=os.path.join(source, "tools", "wine-run"))
    problems = []
    try:
        done = wine(env, ["--init"], work)
        if done.returncode != 0:
            return [f"cannot make the Wine prefix: {done.stderr.decode(errors='replace')}"]
        # A folder name that a cmd script gets wrong unless it quotes every path and keeps
        # paths out of if (...) blocks: a parenthesis, as a browser names a second download,
        # and an ampersand.
        install_name = "Unpacked & tried (1)"
        install = os.path.join(prefix, "drive_c", install_name)
        os.makedirs(install)
        with zipfile.ZipFile(zip_path) as archive:
            archive.extractall(install)
        folder = os.path.join(install, f"pelmora-{version}")
        windows = f"C:\\{install_name}\\pelmora-{version}"

        # demo-setup.cmd, started in its folder as from a command prompt there, records the
        # demo's image folder and nothing else: the program takes its plug-ins from beside
        # itself.
        registry_before = user_registry(env, folder)
        setup = wine(env, ["cmd", "/c", "demo-setup.cmd"], folder)
        output = (setup.stdout + setup.stderr).decode("cp932", errors="replace")
        if setup.returncode != 0 or "認識" in output or "recogni" in output:
            problems.append(f"demo-setup.cmd failed: {setup.stdout!r} {setup.stderr!r}")
        added, removed = registry_changes(registry_before, user_registry(env, folder))
        want_added = ["HKEY_CURRENT_USER\\Software\\pelmora-demo",
                      f"ImageFolder REG_SZ {windows}\\images"]
        if added != want_added or removed:
            problems.append(f"demo-setup.cmd recorded {added} and removed {removed}, "
                            f"want only {want_added}")

        before = set(os.listdir(folder))
        runs = os.path.join(prefix, "drive_c", "release-run")
        os.makedirs(runs)
        with open(os.path.join(runs, "answers.txt"), "w") as f:
            f.write("OK\nOK\n")
        with open(os.path.join(runs, "args.txt"), "w", encoding="utf-8") as f:
            f.write("demo.ini")
        driver = os.path.join(build, "tests", "e2e", "ui_driver.exe")
        done = wine(env, [driver, "--answers", "C:\\release-run\\answers.txt",
                          "--transcript", "C:\\release-run\\transcript.jsonl",
                          "--timeout", "120", "--args-file", "C:\\release-run\\args.txt",
                          "--", windows + "\\pelmora.exe"], folder, timeout=300)
        transcript_path = os.path.join(runs, "transcript.jsonl")
        transcript = []
        if os.path.exists(transcript_path):
            with open(transcript_path, encoding="utf-8") as f:
                transcript = [json.loads(line) for line in f if line.strip()]
        for line in transcript:
            print("  ", json.dumps(line, ensure_ascii=False))
        dialogs = [line for line in transcript if "kind" in line]
        titles = [d.get("title") for d in dialogs if d["kind"] == "folder"]
        messages = [d.get("text") for d in dialogs if d["kind"] == "message"]
        if titles != ["出力先のフォルダを選んで下さい。", "どのフォルダから読み込みますか？"]:
            problems.append(f"folder dialogs {titles}")
        if messages != ["全ての処理が終了しました！"]:
            problems.append(f"messages {messages}")
        if done.returncode != 0:
            problems.append(f"exit code {done.returncode}")

        written = sorted(set(os.listdir(folder)) - before)
        print("   written:", " ".join(written))
        want = sorted(name for name, _, _ in DEMO_OUTPUTS)
        if written != want:
            problems.append(f"wrote {written}, want {want}")
        for name, kind, source_name in DEMO_OUTPUTS:
            path = os.path.join(folder, name)
            if not os.path.isfile(path):
                continue
            with Image.open(path) as out, \
                    Image.open(os.path.join(folder, "images", source_name)) as original:
                if out.format != kind or out.size != original.size:
                    problems.append(f"{name}: {out.format} {out.size}, want {kind} "
                                    f"{original.size}")
                out.load()

        # A viewer's plug-in folder recorded before (Susie's own, or an older demo's) is
        # left as it is; the script names it and how to remove it.
        wine(env, ["reg", "add", "HKCU\\Software\\Tolvanik\\Susie\\Plug-in", "/v", "Path",
                   "/t", "REG_SZ", "/d", "C:\\Susie", "/f"], folder)
        setup = wine(env, ["cmd", "/c", "demo-setup.cmd"], folder)
        query = wine(env, ["reg", "query", "HKCU\\Software\\Tolvanik\\Susie\\Plug-in", "/v",
                           "Path"], folder)
        if not re.search(rb"REG_SZ\s+C:\\Susie\s*$", query.stdout, re.MULTILINE):
            problems.append("demo-setup.cmd changed a recorded plug-in folder: "
                            f"{query.stdout!r}")
        removal = b'reg delete "HKCU\\Software\\Tolvanik\\Susie\\Plug-in" /v Path /f'
        if setup.returncode != 0 or removal not in setup.stdout:
            problems.append(f"demo-setup.cmd did not name the recorded plug-in folder: "
                            f"{setup.stdout!r}")
    finally:
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
        shutil.rmtree(prefix, ignore_errors=True)
        try:
            os.unlink(prefix + ".lock")
        except FileNotFoundError:
            pass
    return problems


def main():
    mode, build, source, work = sys.argv[1:5]
    build32 = sys.argv[5] if len(sys.argv) > 5 else None
    check = check_zip if mode == "zip" else check_run
    problems = check(build, source, work, build32)
    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
