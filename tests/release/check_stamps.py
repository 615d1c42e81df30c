#!/usr/bin/env python3
"""What would make two builds of one commit differ is absent from every shipped file: no
link time stamp (file header, export directory, resource directories), no debug directory
(it carries a time stamp and a build id), no symbol table, and no absolute path of the
source or build folder. The DLLs of other projects shipped beside the plug-ins are held to
the same.

    check_stamps.py BUILD_DIR SOURCE_DIR"""

import os
import sys

from pe_file import PeFile
from release_files import read_release_files, read_release_libraries

DEBUG_DIRECTORY = 6


def path_forms(folder):
    folder = os.path.realpath(folder).rstrip("/")
    windows = "Z:" + folder.replace("/", "\\")
    forms = [folder, windows]
    return [f.encode() for f in forms] + [f.encode("utf-16-le") for f in forms]


def check(path, folders):
    pe = PeFile(path)
    name = os.path.basename(path)
    problems = []
    if pe.time_date_stamp:
        problems.append(f"{name}: link time stamp {pe.time_date_stamp:#x}")
    export_stamp = pe.export_time_stamp()
    if export_stamp:
        problems.append(f"{name}: export directory time stamp {export_stamp:#x}")
    pe.resources()
    if any(pe.resource_time_stamps):
        problems.append(f"{name}: resource directory time stamps {pe.resource_time_stamps}")
    if pe.directory(DEBUG_DIRECTORY)[1]:
        problems.append(f"{name}: has a debug directory")
    if pe.symbol_table or pe.symbol_count:
        problems.append(f"{name}: has a symbol table of {pe.symbol_count} entries")
    for folder in folders:
        for form in path_forms(folder):
            if form in pe.data:
                problems.append(f"{name}: names the folder {form!r}")
    return problems


def main():
    build_dir, source_dir = sys.argv[1], sys.argv[2]
    _, files = read_release_files(build_dir)
    files = files + read_release_libraries(build_dir)
    problems = []
    if not files:
        problems.append("no shipped files listed")
    for f in files:
        problems += check(f["path"], [build_dir, source_dir])
        print(f"{os.path.basename(f['path'])}: checked")
    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
