"""End-to-end cases of pelmora.exe: names in every script. Job files saved as UTF-8 (with
and without a byte order mark), UTF-16 (both byte orders) and Shift-JIS; entries, the job's
folder, the program's folder, the viewer's plug-in folder and a registry base folder named
in Korean, simplified Chinese, accented Latin and an emoji; a missing file named as it was
written; the report file in the ANSI code page when it fits, else UTF-8."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import REG_SZ, RegValue  # noqa: E402
from run_cases import (CAPTION, Case, Row, bmp_of, cannot_open_image, finished,  # noqa: E402
                       gradient, job_text, output_dialog, png_of, run_table)

A = gradient(4, 3)
B = gradient(3, 5)
RAN = [output_dialog(), finished()]

# Names outside code page 932: Korean, simplified Chinese, accented Latin, an emoji.
NAMES = ["한국", "书法", "café", "😀"]
ENTRIES = ["src\\%s.png" % name for name in NAMES]
FILES = {"src/%s.png" % name: picture for name, picture in zip(NAMES, [A, B, A, B])}
WROTE = {"%s.bmp" % name: bmp_of(picture) for name, picture in zip(NAMES, [A, B, A, B])}
JOB = job_text([{"ConvertTo": "BMP", "files": ENTRIES}])


def utf16(text, order):
    return (b"\xff\xfe" if order == "le" else b"\xfe\xff") + text.encode("utf-16-" + order)


def report_is(encoded):
    """The report file holds exactly `encoded` (bytes), and the closing box came."""
    def check(result):
        path = result.folder / "job-errors.txt"
        data = path.read_bytes() if path.is_file() else None
        want = encoded(result)
        return [] if data == want else ["report %r, want %r" % (data, want)]
    return check


def missing_report(name, encoding):
    def encoded(result):
        text = "Section01\tFile0001\tsrc\\%s.png\t%s\\src\\%s.png: 画像ファイルを開けません。\r\n" % (
            name, result.windows_folder, name)
        return (b"\xef\xbb\xbf" + text.encode("utf-8")) if encoding == "utf-8" else text.encode(encoding)
    return encoded


def continue_job(name):
    return (job_text([{"ConvertTo": "BMP", "files": ["src\\%s.png" % name, "src\\a.png"]}])
            .replace("[global]\r\n", "[global]\r\nOnError=Continue\r\n").encode("utf-8"))


CLOSING = {"kind": "message", "caption": CAPTION, "icon": False}
LONG_SJIS = "src/" + "あ" * 70 + "/" + "い" * 70 + ".png"  # about 310 bytes in Shift-JIS

ROWS = [
    # Each encoding a text editor saves, with names outside the code page.
    Row(Case("nm_utf8_job", job=JOB.encode("utf-8"), files=FILES), RAN, 0, WROTE),
    Row(Case("nm_utf8_bom_job", job=b"\xef\xbb\xbf" + JOB.encode("utf-8"), files=FILES), RAN, 0, WROTE),
    Row(Case("nm_utf16le_job", job=utf16(JOB, "le"), files=FILES), RAN, 0, WROTE),
    Row(Case("nm_utf16be_job", job=utf16(JOB, "be"), files=FILES), RAN, 0, WROTE),
    # A Shift-JIS job reads as it always did.
    Row(Case("nm_sjis_job", job=job_text([{"ConvertTo": "PNG", "files": ["写真\\表.png"]}]),
             files={"写真/表.png": A}), RAN, 0, {"表.png": png_of(A)}),
    # A missing file is named as the job wrote it.
    Row(Case("nm_missing_named_right",
             job=job_text([{"ConvertTo": "BMP", "files": ["src\\없음.png"]}]).encode("utf-8")),
        [output_dialog(), cannot_open_image("{case}\\src\\없음.png")], 1),
    # The job, the program, the plug-in folder and a registry base folder in folders whose
    # names the code page cannot hold.
    Row(Case("nm_job_in_korean_folder", job=JOB.encode("utf-8"), job_name="작업/job.ini",
             files={"작업/" + k: v for k, v in FILES.items()}), RAN, 0, WROTE),
    Row(Case("nm_program_in_emoji_folder", job=JOB.encode("utf-8"), exe_folder="😀 app", files=FILES),
        RAN, 0, {"😀 app/" + k: v for k, v in WROTE.items()}),
    Row(Case("nm_plugin_folder_in_chinese", job=JOB.encode("utf-8"), files=FILES, plugin_folder="插件"),
        RAN, 0, WROTE),
    Row(Case("nm_registry_folder_in_korean",
             job=job_text([{"BaseDirBy": "Registry",
                            "BaseDirReg": harness.case_key("nm_registry_folder_in_korean") + "\\Folder",
                            "ConvertTo": "BMP", "files": ["a.png"]}]),
             registry=[RegValue(harness.case_key("nm_registry_folder_in_korean") + "\\Folder", REG_SZ,
                                "{case}\\사진")],
             files={"사진/a.png": A}), RAN, 0, {"a.bmp": bmp_of(A)}),
    # A path of about 310 bytes in Shift-JIS is 167 UTF-16 units: it fits.
    Row(Case("nm_long_sjis_path_fits",
             job=job_text([{"ConvertTo": "BMP", "files": [LONG_SJIS[4:].replace("/", "\\")]}]),
             files={LONG_SJIS[4:]: A}), RAN, 0, {"い" * 70 + ".bmp": bmp_of(A)}),
    # The report file: the ANSI code page when every character fits, else UTF-8.
    Row(Case("nm_report_in_code_page", job=continue_job("無い"), files={"src/a.png": A}),
        [output_dialog(), CLOSING], 1, {"a.bmp": bmp_of(A), "job-errors.txt": None},
        report_is(missing_report("無い", "cp932"))),
    Row(Case("nm_report_in_utf8", job=continue_job("없음"), files={"src/a.png": A}),
        [output_dialog(), CLOSING], 1, {"a.bmp": bmp_of(A), "job-errors.txt": None},
        report_is(missing_report("없음", "utf-8"))),
]

if __name__ == "__main__":
    sys.exit(run_table("names in every script", ROWS))
