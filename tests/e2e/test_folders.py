"""End-to-end cases of pelmora.exe: the output folder and section folder dialogs (OK and
Cancel per section, title and status text), the base folder before any section sets one
(the job file's folder), and folder names in Shift-JIS whose second byte is 0x5C (表 ソ)."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import REG_SZ, RegValue  # noqa: E402
from run_cases import (Case, Row, base_dialog, bmp_of, finished, gradient, job_text,  # noqa: E402
                       not_a_job, output_dialog, palette_picture, png_of, run_table)

A = gradient(4, 3)
B = palette_picture(5, 4)
C = gradient(2, 7)
D = gradient(6, 1)


def folder_value(name, folder):
    """A registry value of the case holding `folder` (relative to the case folder)."""
    return RegValue(harness.case_key(name) + "\\Folder", REG_SZ, "{case}\\" + folder)


def registry_section(name, entries, target="BMP"):
    return {"BaseDirBy": "Registry", "BaseDirReg": harness.case_key(name) + "\\Folder",
            "ConvertTo": target, "files": entries}


ONE_BMP = job_text([{"ConvertTo": "BMP", "files": ["src\\a.png"]}])

ROWS = [
    # A cancelled output folder ends the run at once, silently.
    Row(Case("fd_output_cancel", job=ONE_BMP, files={"src/a.png": A}, answers=["CANCEL"]),
        [output_dialog("CANCEL")], 1),
    Row(Case("fd_output_cancel_after_warning",
             job=job_text([{"ConvertTo": "BMP", "files": ["src\\a.png"]}], conf_type="Other"),
             files={"src/a.png": A}, answers=["CANCEL"]),
        [not_a_job(), output_dialog("CANCEL")], 1),
    Row(Case("fd_output_ok_no_sections", job=job_text([], count=0)),
        [output_dialog(), finished()], 0),
    # Each "Dialog" section asks, opening on the program's folder every time; the folder
    # here is 表 (0x5C second byte), so it gets its own backslash before the names.
    Row(Case("fd_dialog_each_section_sjis", exe_folder="pics/表",
             job=job_text([{"BaseDirBy": "Dialog", "ConvertTo": "BMP", "files": ["a.png"]},
                           {"BaseDirBy": "Dialog", "ConvertTo": "PNG", "files": ["b.gif"]}]),
             files={"pics/表/a.png": A, "pics/表/b.gif": B}, answers=["OK", "OK", "OK"]),
        [output_dialog(), base_dialog(), base_dialog(), finished()], 0,
        {"pics/表/a.bmp": bmp_of(A), "pics/表/b.png": png_of(B)}),
    # The output folder ソ ends in a 0x5C byte: outputs still land inside it.
    Row(Case("fd_output_folder_ends_in_so", exe_folder="出力/ソ", job=ONE_BMP,
             files={"src/a.png": A}),
        [output_dialog(), finished()], 0, {"出力/ソ/a.bmp": bmp_of(A)}),
    # Cancelling section 2's dialog reads from section 1's folder.
    Row(Case("fd_cancel_keeps_previous_base",
             job=job_text([registry_section("fd_cancel_keeps_previous_base", ["a.png"]),
                           {"BaseDirBy": "Dialog", "ConvertTo": "BMP", "files": ["b.png"]}]),
             registry=[folder_value("fd_cancel_keeps_previous_base", "src1")],
             files={"src1/a.png": A, "src1/b.png": C}, answers=["OK", "CANCEL"]),
        [output_dialog(), base_dialog("CANCEL"), finished()], 0,
        {"a.bmp": bmp_of(A), "b.bmp": bmp_of(C)}),
    # Section 2 OK after section 1 Cancel: the program's folder.
    Row(Case("fd_cancel_then_ok", exe_folder="bin", job_name="jobs/job.ini",
             job=job_text([{"BaseDirBy": "Dialog", "ConvertTo": "BMP", "files": ["a.png"]},
                           {"BaseDirBy": "Dialog", "ConvertTo": "BMP", "files": ["b.png"]}]),
             files={"jobs/a.png": A, "bin/b.png": C}, answers=["OK", "CANCEL", "OK"]),
        [output_dialog(), base_dialog("CANCEL"), base_dialog(), finished()], 0,
        {"bin/a.bmp": bmp_of(A), "bin/b.bmp": bmp_of(C)}),
    # Before any section sets a folder, entries are relative to the job file's folder: a
    # cancelled first dialog, and a first section without BaseDirBy. The job file 表.ini
    # in ソフト is cut by character.
    Row(Case("fd_cancel_first_section_uses_job_folder", exe_folder="bin", job_name="jobs/job.ini",
             job=job_text([{"BaseDirBy": "Dialog", "ConvertTo": "BMP", "files": ["a.png"]}]),
             files={"jobs/a.png": A}, answers=["OK", "CANCEL"]),
        [output_dialog(), base_dialog("CANCEL"), finished()], 0, {"bin/a.bmp": bmp_of(A)}),
    Row(Case("fd_uni_first_section_uses_job_folder_sjis", exe_folder="bin",
             job_name="ソフト/表.ini",
             job=job_text([{"ConvertTo": "BMP", "files": ["a.png"]}]),
             files={"ソフト/a.png": A}),
        [output_dialog(), finished()], 0, {"bin/a.bmp": bmp_of(A)}),
    # BaseDirBy other than "Registry" and "Dialog" exactly keeps the folder: no dialog.
    Row(Case("fd_base_by_variants_keep_folder",
             job=job_text([registry_section("fd_base_by_variants_keep_folder", ["a.png"]),
                           {"BaseDirBy": "registry", "ConvertTo": "BMP", "files": ["b.png"]},
                           {"BaseDirBy": "Dialog ", "ConvertTo": "BMP", "files": ["c.png"]},
                           {"BaseDirBy": "", "ConvertTo": "BMP", "files": ["d.png"]},
                           {"BaseDirBy": "dialog", "ConvertTo": "BMP", "files": ["e.png"]}]),
             registry=[folder_value("fd_base_by_variants_keep_folder", "src1")],
             files={"src1/a.png": A, "src1/b.png": C, "src1/c.png": D, "src1/d.png": A,
                    "src1/e.png": C}),
        [output_dialog(), finished()], 0,
        {"a.bmp": bmp_of(A), "b.bmp": bmp_of(C), "c.bmp": bmp_of(D), "d.bmp": bmp_of(A),
         "e.bmp": bmp_of(C)}),
    # A "Dialog" section without files still asks.
    Row(Case("fd_dialog_without_files_still_asks",
             job=job_text([{"BaseDirBy": "Dialog", "ConvertTo": "BMP"}])),
        [output_dialog(), base_dialog(), finished()], 0),
    # A section folder chosen in a folder whose name ends in ソ, inputs named in 表.
    Row(Case("fd_dialog_folder_ends_in_so", exe_folder="ソ",
             job=job_text([{"BaseDirBy": "Dialog", "ConvertTo": "PNG", "files": ["表\\a.png"]}]),
             files={"ソ/表/a.png": A}),
        [output_dialog(), base_dialog(), finished()], 0, {"ソ/a.png": png_of(A)}),
]

if __name__ == "__main__":
    sys.exit(run_table("folder dialogs and base folders", ROWS))
