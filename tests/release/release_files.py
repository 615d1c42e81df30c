"""The list of shipped binaries that the build writes to <build>/release/files.txt:
a "version" line, then one line per file: kind (exe, helper or plugin), path, description.
The helper is the plug-in host, shipped beside the program."""

import os


def read_release_files(build_dir):
    version = None
    files = []
    with open(os.path.join(build_dir, "release", "files.txt"), encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if parts[0] == "version":
                version = parts[1]
            elif parts[0] in ("exe", "helper", "plugin"):
                files.append({"kind": parts[0], "path": parts[1], "description": parts[2]})
    if version is None:
        raise ValueError("files.txt names no version")
    return version, files
