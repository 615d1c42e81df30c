#!/usr/bin/env python3
"""pelmora.exe and the shipped plug-ins import system DLLs only, so that they run from an
unpacked folder on a clean Windows with nothing installed beside them; the one exception
is the DLLs of other projects that ship beside the plug-ins (libheif and libde265), which
a plug-in and each other may import, always those of the build's own width (-x86 in the
32-bit build, -x64 in the 64-bit one), and each of which something shipped imports.

    check_imports.py BUILD_DIR

Reads the import tables with the objdump of the build's toolchain (i686-w64-mingw32- or
x86_64-w64-mingw32-objdump -p). To show that the check can fail, it also runs on that
toolchain's own libstdc++ DLL, which imports libgcc and winpthread."""

import glob
import os
import re
import subprocess
import sys

from release_files import read_release_libraries, read_release_list

# The toolchain's target triplet per machine of the build.
TRIPLETS = {"i686": "i686-w64-mingw32", "x64": "x86_64-w64-mingw32"}

# The name ending of the shipped libraries of each machine's build.
WIDTHS = {"i686": "-x86.dll", "x64": "-x64.dll"}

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
    libraries = read_release_libraries(sys.argv[1])
    triplet = TRIPLETS[machine]
    failures = []
    shipped_beside = {lib["name"].lower() for lib in libraries}
    for lib in libraries:
        if not lib["name"].lower().endswith(WIDTHS[machine]):
            failures.append(f"{lib['name']}: not named for the {machine} build ({WIDTHS[machine]})")
    imported_beside = set()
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
        allowed = shipped_beside if f["kind"] == "plugin" else set()
        imported_beside |= {d.lower() for d in foreign if d.lower() in allowed}
        foreign = [d for d in foreign if d.lower() not in allowed]
        if foreign:
            failures.append(f"{path}: imports {', '.join(foreign)}")
        print(f"{os.path.basename(path)}: {', '.join(dlls)}")
    for lib in libraries:
        path = lib["path"]
        if not os.path.isfile(path):
            failures.append(f"{path}: missing")
            continue
        dlls = imported_dlls(path, triplet)
        others = shipped_beside - {lib["name"].lower()}
        imported_beside |= {d.lower() for d in dlls if d.lower() in others}
        foreign = [d for d in foreign_imports(path, triplet) if d.lower() not in others]
        if foreign:
            failures.append(f"{path}: imports {', '.join(foreign)}")
        print(f"{lib['name']}: {', '.join(dlls)}")
    for name in sorted(shipped_beside - imported_beside):
        failures.append(f"{name}: shipped, but nothing shipped imports it")
    heif = "libheif" + WIDTHS[machine]
    heif_users = [os.path.basename(f["path"]) for f in files if f["kind"] == "plugin"
                  and heif in {d.lower() for d in imported_dlls(f["path"], triplet)}]
    if not any(name.lower().startswith("ifheif.") for name in heif_users):
        failures.append(f"the HEIC plug-in does not import {heif} (importers: {heif_users})")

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
