"""End-to-end cases of pelmora.exe: section folders from the registry (BaseDirReg) with
values of each type, missing values and keys, the default value, root names in any letter
case, values that do not fit, Shift-JIS key, value and folder names with a 0x5C byte, and
the viewer's plug-in folder in such a folder."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import MISSING, REG_DWORD, REG_EXPAND_SZ, REG_SZ, RegValue  # noqa: E402
from run_cases import (Case, Row, REG_CANNOT_OPEN, REG_CANNOT_READ, REG_WRONG_TYPE,  # noqa: E402
                       bmp_of, finished, gradient, info, job_text, output_dialog,
                       path_too_long, run_table)

A = gradient(4, 3)
B = gradient(3, 5)
RAN = [output_dialog(), finished()]
WROTE_A = {"a.bmp": bmp_of(A)}


def key(name):
    return harness.case_key(name)


def registry_case(name, base_dir_reg, values, files=None, entry="a.png", more=()):
    """Section 1 reads its folder from `base_dir_reg` and converts `entry` to BMP."""
    sections = [{"BaseDirBy": "Registry", "BaseDirReg": base_dir_reg, "ConvertTo": "BMP",
                 "files": [entry]}] + list(more)
    return Case(name, job=job_text(sections), registry=values,
                files={"src/a.png": A} if files is None else files)


def folder_case(name, value_type, data, **kwargs):
    """The folder value is `<case key>\\Folder`."""
    return registry_case(name, key(name) + "\\Folder",
                         [RegValue(key(name) + "\\Folder", value_type, data)], **kwargs)


HKLM_KEY = "HKEY_LOCAL_MACHINE\\Software\\pelmora-e2e-run\\rg_root_in_lower_case"
FITS = "C:\\" + "x" * 255 + "\\"  # 259 characters and the NUL: 260 bytes
NO_ROOM = "C:\\" + "x" * 256       # 260 bytes too, with no room for a backslash
TOO_LONG = "C:\\" + "x" * 257      # 261 bytes with the NUL

ROWS = [
    Row(folder_case("rg_sz", REG_SZ, "{case}\\src"), RAN, 0, WROTE_A),
    Row(folder_case("rg_sz_with_backslash", REG_SZ, "{case}\\src\\"), RAN, 0, WROTE_A),
    Row(registry_case("rg_default_value", key("rg_default_value") + "\\",
                      [RegValue(key("rg_default_value") + "\\", REG_SZ, "{case}\\src")]),
        RAN, 0, WROTE_A),
    Row(registry_case("rg_root_in_lower_case", HKLM_KEY.lower(),
                      [RegValue(HKLM_KEY, REG_SZ, "{case}\\src")]), RAN, 0, WROTE_A),
    # An empty string value gives "\": the root of the current drive.
    Row(folder_case("rg_empty_string", REG_SZ, "", entry="e2e\\rg_empty_string\\src\\a.png"),
        RAN, 0, WROTE_A),
    # The three registry failures stop the run with their messages.
    Row(registry_case("rg_short_root", "HKCU\\Software\\pelmora-e2e\\rg_short_root\\Folder",
                      [RegValue(key("rg_short_root") + "\\Folder", REG_SZ, "{case}\\src")]),
        [output_dialog(), info(REG_CANNOT_OPEN)], 1),
    Row(registry_case("rg_unknown_root", "HKEY_CURRENT_USERS\\Software\\Folder", []),
        [output_dialog(), info(REG_CANNOT_OPEN)], 1),
    Row(registry_case("rg_no_backslash", "HKEY_CURRENT_USER", []),
        [output_dialog(), info(REG_CANNOT_OPEN)], 1),
    Row(Case("rg_base_dir_reg_missing",
             job=job_text([{"BaseDirBy": "Registry", "ConvertTo": "BMP", "files": ["a.png"]}]),
             files={"src/a.png": A}),
        [output_dialog(), info(REG_CANNOT_OPEN)], 1),
    Row(registry_case("rg_missing_key", key("rg_missing_key") + "\\NoSuchKey\\Folder",
                      [RegValue(key("rg_missing_key") + "\\Folder", REG_SZ, "{case}\\src")]),
        [output_dialog(), info(REG_CANNOT_OPEN)], 1),
    Row(registry_case("rg_missing_value", key("rg_missing_value") + "\\Folder",
                      [RegValue(key("rg_missing_value") + "\\Other", REG_SZ, "{case}\\src"),
                       RegValue(key("rg_missing_value") + "\\Folder", MISSING)]),
        [output_dialog(), info(REG_CANNOT_READ)], 1),
    Row(folder_case("rg_expand_sz", REG_EXPAND_SZ, "{case}\\src"),
        [output_dialog(), info(REG_WRONG_TYPE)], 1),
    Row(folder_case("rg_dword", REG_DWORD, 1), [output_dialog(), info(REG_WRONG_TYPE)], 1),
    Row(folder_case("rg_value_too_long", REG_SZ, TOO_LONG),
        [output_dialog(), info(REG_CANNOT_READ)], 1),
    # The longest value that is read: 260 bytes with its NUL. With its backslash the folder
    # leaves no room for an entry, and the entry is named; without one it has no room for
    # that backslash, and the folder is named.
    Row(folder_case("rg_value_fits_then_path_too_long", REG_SZ, FITS, entry="src\\a.png"),
        [output_dialog(), path_too_long("src\\a.png")], 1),
    Row(folder_case("rg_value_fits_without_room_for_a_backslash", REG_SZ, NO_ROOM),
        [output_dialog(), path_too_long(NO_ROOM)], 1),
    # A registry failure in section 2 keeps what section 1 wrote and skips section 3.
    Row(Case("rg_failure_stops_the_run",
             job=job_text([{"ConvertTo": "BMP", "files": ["src\\a.png"]},
                           {"BaseDirBy": "Registry",
                            "BaseDirReg": key("rg_failure_stops_the_run") + "\\Folder",
                            "ConvertTo": "BMP", "files": ["b.png"]},
                           {"ConvertTo": "BMP", "files": ["src\\b.png"]}]),
             files={"src/a.png": A, "src/b.png": B}),
        [output_dialog(), info(REG_CANNOT_OPEN)], 1, WROTE_A),
    # Shift-JIS names with a 0x5C second byte: a folder value ending in 能, a key 表 and a
    # value name ソ, all cut by character.
    Row(folder_case("rg_folder_ends_in_sjis", REG_SZ, "{case}\\能", files={"能/a.png": A}),
        RAN, 0, WROTE_A),
    Row(registry_case("rg_sjis_key_and_value_name", key("rg_sjis_key_and_value_name") + "\\表\\ソ",
                      [RegValue(key("rg_sjis_key_and_value_name") + "\\表\\ソ", REG_SZ,
                                "{case}\\src")]), RAN, 0, WROTE_A),
    # A plug-in folder that fits its 260 bytes but leaves no room for "*.spi" is named
    # itself, as it is searched (C:\e2e\<name>\ and 222 more: 256 bytes with its backslash).
    Row(Case("rg_plugin_folder_too_long",
             job=job_text([{"ConvertTo": "BMP", "files": ["src\\a.png"]}]),
             files={"src/a.png": A}, plugin_folder="p" * 222, plugins=[]),
        [output_dialog(), path_too_long("{case}\\" + "p" * 222 + "\\")], 1),
    # The viewer's plug-in folder, recorded without a backslash, ends in ソ.
    Row(Case("rg_plugin_folder_ends_in_so",
             job=job_text([{"ConvertTo": "BMP", "files": ["src\\a.png"]}]),
             files={"src/a.png": A}, plugin_folder="spi/ソ"), RAN, 0, WROTE_A),
]

if __name__ == "__main__":
    sys.exit(run_table("registry folders", ROWS))
