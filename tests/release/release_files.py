"""The list of shipped binaries that the build writes to <build>/release/files.txt:
a "version" line, a "machine" line (i686 or x64), then one line per file: kind (exe,
helper or plugin), path, description. The helper is the plug-in host, shipped beside the
program. Every file's entry also carries the build's machine. Lines of kind library name
the DLLs of other projects that a plug-in imports and that ship beside it in plugins/
(read_release_libraries)."""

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


def read_release_libraries(build_dir):
    """The library lines of one build: [{"kind", "path", "name", "machine"}]."""
    _, machine, _ = read_release_list(build_dir)
    libraries = []
    with open(os.path.join(build_dir, "release", "files.txt"), encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if parts[0] == "library":
                libraries.append({"kind": "library", "path": parts[1], "name": parts[2],
                                  "machine": machine})
    return libraries
