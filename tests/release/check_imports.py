#!/usr/bin/env python3
"""pelmora.exe and the shipped plug-ins import system DLLs only, so that they run from an
unpacked folder on a clean Windows with nothing installed beside them.

    check_imports.py BUILD_DIR

Reads the import tables with the objdump of the build's toolchain (i686-w64-mingw32- or
x86_64-w64-mingw32-objdump -p). To show that the check can fail, it also runs on that
toolchain's own libstdc++ DLL, which imports libgcc and winpthread."""

import glob
import os
import re
import subprocess
import sys

from release_files import read_release_list

# The toolchain's target triplet per machine of the build.
TRIPLETS = {"i686": "i686-w64-mingw32", "x64": "x86_64-w64-mingw32"}

# DLLs that every Windows from 7 on has in its system folder.
SYSTEM_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll",
    "msvcrt.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
    "version.dll",
}


def imported_dlls(path, triplet):
    out = subprocess.run([triplet + "-objdump", "-p", path], check=True, capture_output=True,
                         text=True).stdout
    return re.findall(r"^\s*DLL Name: (\S+)", out, re.MULTILINE)


def foreign_imports(path, triplet):
    return sorted({d for d in imported_dlls(path, triplet) if d.lower() not in SYSTEM_DLLS})


def main():
    _, machine, files = read_release_list(sys.argv[1])
    triplet = TRIPLETS[machine]
    failures = []
    if not any(f["kind"] == "exe" for f in files):
        failures.append("the release lists no pelmora.exe")
    if not any(f["kind"] == "plugin" for f in files):
        failures.append("the release lists no plug-in")
    for f in files:
        path = f["path"]
        if not os.path.isfile(path):
            failures.append(f"{path}: missing")
            continue
        dlls = imported_dlls(path, triplet)
        if not any(d.lower() == "kernel32.dll" for d in dlls):
            failures.append(f"{path}: no import table read ({dlls})")
        foreign = foreign_imports(path, triplet)
        if foreign:
            failures.append(f"{path}: imports {', '.join(foreign)}")
        print(f"{os.path.basename(path)}: {', '.join(dlls)}")

    # The check itself: a DLL known to need the compiler's runtime DLLs must be caught.
    dynamic = sorted(glob.glob(f"/usr/lib/gcc/{triplet}/*-posix/libstdc++-6.dll"))
    if not dynamic:
        failures.append("no libstdc++-6.dll of the toolchain to check the check with")
    else:
        caught = foreign_imports(dynamic[-1], triplet)
        if not any(d.lower().startswith("libgcc") for d in caught):
            failures.append(f"{dynamic[-1]}: its libgcc import was not caught ({caught})")

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
