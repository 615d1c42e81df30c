#!/usr/bin/env python3
"""The resources a shipped file carries, read back from the built files with our own PE
reader: the machine every shipped file is made for (the build's: i686 or x64), the version
information of pelmora.exe, its plug-in host and every shipped plug-in, the application
manifest of pelmora.exe (for the build's processor architecture), and its
large-address-aware flag (4 GB of address space for a 32-bit run on 64-bit Windows; every
x64 image has it).

    check_resources.py BUILD_DIR"""

import os
import sys
import xml.etree.ElementTree as ET

from pe_file import RT_MANIFEST, RT_VERSION, PeFile, version_info
from release_files import read_release_list

LANG_JAPANESE = 0x0411
CODE_PAGE_UNICODE = 1200
VFT_APP, VFT_DLL = 1, 2
VOS_NT_WINDOWS32 = 0x40004
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020

PROGRAM_DESCRIPTION = "ぺるもら 画像一括変換"

# Per machine of the build: the manifest's processor architecture and the plug-in host's name.
MANIFEST_ARCHITECTURE = {"i686": "x86", "x64": "amd64"}
HOST_NAME = {"i686": "pelmora-host.exe", "x64": "pelmora-host64.exe"}

SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
WS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
WS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


def version_numbers(text):
    parts = [int(p) for p in text.split(".")]
    return tuple(parts + [0] * (4 - len(parts)))


def check_version(pe, path, version, kind, description):
    name = os.path.basename(path)
    problems = []
    data, language = pe.resource(RT_VERSION)
    if data is None:
        return [f"{name}: no version resource"]
    if language != LANG_JAPANESE:
        problems.append(f"{name}: version resource language {language:#x}")
    info = version_info(data)
    numbers = version_numbers(version)
    want = [
        ("file version", info["file_version"], numbers),
        ("product version", info["product_version"], numbers),
        ("file type", info["file_type"], VFT_DLL if kind == "plugin" else VFT_APP),
        ("file OS", info["file_os"], VOS_NT_WINDOWS32),
        ("translations", info["translations"], [(LANG_JAPANESE, CODE_PAGE_UNICODE)]),
        ("string tables", sorted(info["strings"]), ["041104B0"]),
    ]
    strings = info["strings"].get("041104B0", {})
    want += [
        ("ProductName", strings.get("ProductName"), "pelmora"),
        ("FileDescription", strings.get("FileDescription"), description),
        ("FileVersion", strings.get("FileVersion"), version),
        ("ProductVersion", strings.get("ProductVersion"), version),
        ("OriginalFilename", strings.get("OriginalFilename"), name),
    ]
    for what, got, expected in want:
        if got != expected:
            problems.append(f"{name}: {what} is {got!r}, want {expected!r}")
    text = strings.get("FileDescription") or ""
    if not any(ord(c) >= 0x3000 for c in text):
        problems.append(f"{name}: FileDescription {text!r} is not Japanese")
    return problems


def check_manifest(pe, name, machine):
    data, _ = pe.resource(RT_MANIFEST, 1)
    if data is None:
        return [f"{name}: no manifest resource with id 1"]
    root = ET.fromstring(data)
    problems = []
    architecture = MANIFEST_ARCHITECTURE[machine]

    identities = [a for a in root.iter(ASM_V1 + "assemblyIdentity") if a.get("name") == "pelmora"]
    if not identities or identities[0].get("processorArchitecture") != architecture:
        problems.append(f"{name}: the manifest does not name the program for {architecture}")
    controls = [a for a in root.iter(ASM_V1 + "assemblyIdentity")
                if a.get("name") == "Microsoft.Windows.Common-Controls"]
    if not controls or controls[0].get("version") != "6.0.0.0" \
            or controls[0].get("publicKeyToken") != "6595b64144ccf1df" \
            or controls[0].get("processorArchitecture") not in (architecture, "*"):
        problems.append(f"{name}: no dependency on common controls 6 for {architecture}")

    levels = [e.get("level") for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        problems.append(f"{name}: requested execution level {levels}")

    ids = {e.get("Id").lower() for e in root.iter(COMPAT + "supportedOS")}
    for guid, system in SUPPORTED_OS.items():
        if guid not in ids:
            problems.append(f"{name}: {system} is not among the supported systems")

    aware = [e.text.strip().lower() for e in root.iter(WS_2005 + "dpiAware")]
    if aware != ["true/pm"]:
        problems.append(f"{name}: dpiAware {aware}")
    awareness = [e.text.replace(" ", "").split(",") for e in root.iter(WS_2016 + "dpiAwareness")]
    if not awareness or awareness[0][0] != "PerMonitorV2":
        problems.append(f"{name}: dpiAwareness {awareness}")
    return problems


def main():
    version, machine, files = read_release_list(sys.argv[1])
    problems = []
    exes = [f for f in files if f["kind"] == "exe"]
    if len(exes) != 1:
        problems.append(f"{len(exes)} programs in the release, want 1")
    if not any(f["kind"] == "plugin" for f in files):
        problems.append("no plug-in in the release")
    host = HOST_NAME[machine]
    if [os.path.basename(f["path"]) for f in files if f["kind"] == "helper"] != [host]:
        problems.append(f"the release does not list the plug-in host {host} once")
    for f in files:
        name = os.path.basename(f["path"])
        pe = PeFile(f["path"])
        if pe.machine_name() != machine:
            problems.append(f"{name}: made for {pe.machine_name()}, want {machine}")
        if f["kind"] == "exe":
            description = PROGRAM_DESCRIPTION
            problems += check_manifest(pe, name, machine)
            if not pe.characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE:
                problems.append(f"{name}: not large-address-aware")
        else:
            description = f["description"]
            if f["kind"] == "plugin" and pe.resource(RT_MANIFEST)[0] is not None:
                problems.append(f"{name}: a plug-in carries a manifest")
        problems += check_version(pe, f["path"], version, f["kind"], description)
        print(f"{name}: checked ({pe.machine_name()})")
    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
