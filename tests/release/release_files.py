"""The list of shipped binaries that the build writes to <build>/release/files.txt:
a "version" line, a "machine" line (i686 or x64), then one line per file: kind (exe,
helper or plugin), path, description. The helper is the plug-in host, shipped beside the
program. Every file's entry also carries the build's machine."""

import os


def read_release_list(build_dir):
    """(version, machine, files) of one build."""
    version = None
    machine = None
    files = []
    with open(os.path.join(build_dir, "release", "files.txt"), encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if parts[0] == "version":
                version = parts[1]
            elif parts[0] == "machine":
                machine = parts[1]
            elif parts[0] in ("exe", "helper", "plugin"):
                files.append({"kind": parts[0], "path": parts[1], "description": parts[2]})
    if version is None or machine not in ("i686", "x64"):
        raise ValueError("files.txt names no version or no machine (i686 or x64)")
    for f in files:
        f["machine"] = machine
    return version, machine, files


def read_release_files(build_dir):
    version, _, files = read_release_list(build_dir)
    return version, files
