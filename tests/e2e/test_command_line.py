"""End-to-end cases of pelmora.exe: the command line and the job file itself (usage, quoted
paths, options, many tokens, job files that cannot be opened or are malformed, foreign
ConfType, paths that do not fit, section counts)."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from run_cases import (Case, Row, box, bmp_of, base_dialog, finished, gradient, info,  # noqa: E402
                       job_text, not_a_job, output_dialog, path_too_long, run_table,
                       SECTION_INVALID, usage)

PICTURE = gradient(4, 3)
ONE_BMP = job_text([{"ConvertTo": "BMP", "files": ["src\\a.png"]}])
SOURCE = {"src/a.png": PICTURE}
WROTE_A = {"a.bmp": bmp_of(PICTURE)}
RAN = [output_dialog(), finished()]


def converting(name, **kwargs):
    """A case whose job converts src\\a.png into a.bmp, if it is read."""
    settings = dict(job=ONE_BMP, files=dict(SOURCE))
    settings.update(kwargs)
    return Case(name, **settings)


LONG_FOLDERS = "/".join(letter * 80 for letter in "def")
LONG_ARGUMENT = "C:\\" + "x" * 1100
NINETY_NINE = [{"ConvertTo": "BMP"}] * 98 + [
    {"BaseDirBy": "Dialog", "ConvertTo": "BMP", "files": ["a.png"]}]

ROWS = [
    Row(Case("cl_no_argument", job=None, args=""), [usage()], 1),
    Row(Case("cl_blanks_only", job=None, args="    "), [usage()], 1),
    Row(Case("cl_only_options", job=None, args="-x /y --z \"-q\" \"/r s\""), [usage()], 1),
    Row(Case("cl_empty_quotes_only", job=None, args="\"\" \"\""), [usage()], 1),
    Row(converting("cl_two_jobs_last_wins", args="{case}\\other.ini {job}"), RAN, 0, WROTE_A),
    Row(converting("cl_options_around_job", args="-v  {job}   /q /{case}\\other.ini -"), RAN, 0,
        WROTE_A),
    # Quotes keep blanks and are dropped, wherever they stand in the token.
    Row(converting("cl_quoted_path_with_blanks", job_name="My Jobs/a b.ini",
                   files={"My Jobs/src/a.png": PICTURE}), RAN, 0, WROTE_A),
    Row(converting("cl_quotes_inside_token", job_name="My Jobs/a b.ini",
                   files={"My Jobs/src/a.png": PICTURE},
                   args="{case}\\\"My Jobs\"\\\"a b\".ini"), RAN, 0, WROTE_A),
    Row(converting("cl_quoted_option_is_skipped", args="\"{job}\" \"-v\" \"/x y\""), RAN, 0, WROTE_A),
    # The program's own path unquoted, with a double-byte character in it: the job path
    # after it is still found.
    Row(converting("cl_unquoted_program_path_sjis", exe_folder="表", unquoted_program=True),
        RAN, 0, {"表/a.bmp": bmp_of(PICTURE)}),
    # A job path relative to the current folder (the case folder).
    Row(converting("cl_relative_job_path", args="job.ini"), RAN, 0, WROTE_A),
    Row(converting("cl_relative_job_path_in_folder", job_name="jobs/job.ini",
                   files={"jobs/src/a.png": PICTURE}, args="jobs\\job.ini"), RAN, 0, WROTE_A),
    Row(converting("cl_many_tokens", args=" ".join("-o%d" % i for i in range(40)) + " {job} "
                   + " ".join("/p%d" % i for i in range(10))), RAN, 0, WROTE_A),
    # A job file that cannot be opened or has a broken header stops before any dialog.
    Row(Case("cl_job_missing", job=None, args="{case}\\nojob.ini"),
        [box("{case}\\nojob.ini:\n設定ファイルを開けません。")], 1),
    Row(Case("cl_job_is_a_folder", job=None, files={"job.ini/keep.txt": "x"}),
        [box("{job}:\n設定ファイルを開けません。")], 1),
    Row(converting("cl_header_without_bracket", job="[global\r\nConfType=Pelmora\r\n"),
        [box("{job}:\n設定ファイルが不正です。文法を確認して下さい。")], 1),
    Row(converting("cl_later_header_without_bracket", job=ONE_BMP + "[Section02\r\nFiles=0\r\n"),
        [box("{job}:\n設定ファイルが不正です。文法を確認して下さい。")], 1),
    # A foreign ConfType only warns.
    Row(converting("cl_conftype_foreign", job=job_text([{"ConvertTo": "BMP", "files": ["src\\a.png"]}],
                                                       conf_type="Other")),
        [not_a_job()] + RAN, 0, WROTE_A),
    Row(converting("cl_conftype_lower_case", job=job_text([{"ConvertTo": "BMP", "files": ["src\\a.png"]}],
                                                          conf_type="pelmora")),
        [not_a_job()] + RAN, 0, WROTE_A),
    Row(converting("cl_conftype_missing", job=job_text([{"ConvertTo": "BMP", "files": ["src\\a.png"]}],
                                                       conf_type=None)),
        [not_a_job()] + RAN, 0, WROTE_A),
    # Paths that do not fit stop the run with the path named, the message whole.
    Row(converting("cl_job_path_too_long", job_name=LONG_FOLDERS + "/job.ini"),
        [path_too_long("{job}")], 1),
    Row(Case("cl_command_line_path_too_long", job=None, args=LONG_ARGUMENT),
        [path_too_long(LONG_ARGUMENT[:1003])], 1),
    # Section counts.
    Row(converting("cl_sections_zero", job=job_text([{"ConvertTo": "BMP", "files": ["src\\a.png"]}],
                                                    count=0)), RAN, 0),
    Row(converting("cl_sections_key_missing_means_one",
                   job="[global]\r\nConfType=Pelmora\r\n[Section01]\r\nConvertTo=BMP\r\n"
                       "Files=1\r\nFile0001=src\\a.png\r\n"), RAN, 0, WROTE_A),
    # Sections 100 and 101 warn and repeat section 99, whose dialog asks each time.
    Row(Case("cl_sections_above_99", job=job_text(NINETY_NINE, count=101),
             files={"a.png": PICTURE}),
        [output_dialog(), base_dialog(), info(SECTION_INVALID), base_dialog(),
         info(SECTION_INVALID), base_dialog(), finished()], 0, WROTE_A),
]

if __name__ == "__main__":
    sys.exit(run_table("command line and job file", ROWS))
