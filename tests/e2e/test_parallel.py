"""End-to-end cases of runs on several threads: whatever order the writers finish in,
the files, the messages and the exit code are those of a run on one thread. A failure in
the middle of a long section (decode, create, encode) while later entries are already
written; a section boundary with a dialog; an input that an earlier entry writes; the
Threads key; pictures larger than the memory budget; a picture written in strips shared
by the threads, in the same bytes for every thread count; the run's timeline
(PELMORA_TRACE). Each failing case is played with one thread and with several, against
the same expected outcome."""

import hashlib
import json
import os
import random
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from PIL import Image, ImageChops  # noqa: E402
from run_cases import (Case, Row, base_dialog, cannot_open_image, create_failed, exactly,  # noqa: E402
                       finished, gradient, info, job_text, not_a_job, output_dialog, png_of,
                       pngcheck_problems, run_table, bmp_of, write_failed)

RAN = [output_dialog(), finished()]


def noise(width, height, seed):
    """A picture that compresses badly: its PNG takes the writer a while."""
    data = random.Random(seed).randbytes(width * height * 3)
    return Image.frombytes("RGB", (width, height), data)


def threads_invalid(value):
    return info("[global]: Threads=%s\nスレッド数の値が不正です。既定の数で変換します。" % value)


def read_only(content):
    def place(path):
        path.write_bytes(content)
        path.chmod(0o444)
    return place


def photo(width, height):
    """Smooth fields with grain: every filter wins somewhere, and the picture is large
    enough for its PNG to be written in strips."""
    base = Image.merge("RGB", [Image.linear_gradient("L").resize((width, height)),
                               Image.radial_gradient("L").resize((width, height)),
                               Image.linear_gradient("L").rotate(90).resize((width, height))])
    return ImageChops.add(base, noise(width, height, 7).point(lambda v: v // 16))


SEEN = {}  # picture -> (case, digest) of the first of its files checked
SEEN_LOCK = threading.Lock()


def png_like_the_others(source, group):
    """A valid PNG of `source` (compared as bytes: the picture is large), with the bytes of
    every other file checked for `group`, the same picture on other thread counts."""
    pixels, size = source.tobytes(), source.size

    def check(path):
        problems = pngcheck_problems(path)
        with Image.open(path) as got:
            if got.size != size or got.convert("RGB").tobytes() != pixels:
                problems.append("PNG pixels differ from the source")
        digest = hashlib.sha256(path.read_bytes()).hexdigest()
        with SEEN_LOCK:
            first = SEEN.setdefault(group, (path.parent.name, digest))
        if first[1] != digest:
            problems.append("bytes differ from those of %s" % first[0])
        return problems
    return check


SMALL = {"s%02d" % i: gradient(4 + i % 5, 3 + i % 4) for i in range(12)}
LATER = {"t%02d" % i: gradient(6 + i % 3, 2 + i % 5) for i in range(12)}
BIG = noise(800, 600, 1)
BIG2 = noise(700, 700, 2)
PHOTO = photo(2000, 1500)  # 9 MB of image data: 9 strips
OLD = gradient(9, 9)


TRACE_NAME = "軌跡.json"  # a name outside the ANSI code page: written through the wide APIs
EVENT_KEYS = ("name", "ph", "ts", "dur", "pid", "tid", "args")


def trace_env(case_name):
    return {"PELMORA_TRACE": "C:\\e2e\\%s\\%s" % (case_name, TRACE_NAME)}


def timeline_of(entries, stages, threads, waits=()):
    """A check of the run's timeline: one JSON object of the Trace Event Format whose
    complete events have every field; for each entry (input file name -> (section, entry
    number)) each of `stages` named by its file, section and entry; threads named `threads`
    (prefixes: "writer" stands for "writer 0" ...) among them; and each of `waits` as
    (name, input file name)."""
    def check(path):
        try:
            data = json.loads(path.read_text(encoding="utf-8"))
        except (ValueError, UnicodeDecodeError) as e:
            return ["not JSON: %s" % e]
        problems = []
        events = data.get("traceEvents") if isinstance(data, dict) else None
        if not isinstance(events, list):
            return ["no traceEvents list"]
        complete = [e for e in events if e.get("ph") == "X"]
        for e in complete:
            missing = [k for k in EVENT_KEYS if k not in e]
            if missing or e["dur"] < 0 or e["ts"] < 0:
                problems.append("event %s: missing %s or negative times" % (e, missing))
        named = {e["args"]["name"] for e in events if e.get("ph") == "M" and e.get("name") == "thread_name"}
        for want in threads:
            if not any(n == want or n.startswith(want + " ") for n in named):
                problems.append("no thread named %r among %s" % (want, sorted(named)))
        seen = {}
        for e in complete:
            args = e["args"]
            if "file" in args:
                name = args["file"].rsplit("\\", 1)[-1]
                seen.setdefault((e["name"], name), set()).add((args.get("section"), args.get("entry")))
        for name, place in entries.items():
            for stage in stages:
                if seen.get((stage, name)) != {place}:
                    problems.append("%s of %s: %s, want %s" % (stage, name, seen.get((stage, name)), place))
        for stage, name in waits:
            if (stage, name) not in seen:
                problems.append("no %s event naming %s" % (stage, name))
        return problems[:8]
    return check


PNG_STAGES = ("decode", "create", "encode png", "write", "rename")


def section(target, names, **keys):
    keys.update({"ConvertTo": target, "files": ["src\\%s.bmp" % n for n in names]})
    return keys


def inputs(*groups):
    files = {}
    for group in groups:
        files.update({"src/%s.bmp" % n: picture for n, picture in group.items()})
    return files


def outputs(ext, *groups):
    check = png_of if ext == "png" else bmp_of
    return {"%s.%s" % (n, ext): check(p) for group in groups for n, p in group.items()}


def threads_job(sections, threads, conf_type="Pelmora"):
    text = job_text(sections, conf_type)
    return text.replace("[global]\r\n", "[global]\r\nThreads=%s\r\n" % threads, 1) if threads is not None else text


def failure_rows(threads):
    """A long section failing in its middle: the big picture before the failing entry
    is still being written when the failure is found, the entries after it may already
    be written; only those before the failing entry stay."""
    t = threads
    ordered = dict(SMALL, big=BIG)
    return [
        Row(Case("pa%d_create_fails_mid_section" % t,
                 job=threads_job([section("PNG", list(SMALL) + ["big", "bad"] + list(LATER))], t),
                 files=dict(inputs(SMALL, LATER, {"big": BIG, "bad": OLD}),
                            **{"bad.png": read_only(b"earlier")})),
            [output_dialog(), create_failed("{exe}\\bad.png")], 1, outputs("png", ordered),
            changed={"bad.png": exactly(b"earlier")}),
        Row(Case("pa%d_decode_fails_mid_section" % t,
                 job=threads_job([section("PNG", list(SMALL) + ["big", "missing"] + list(LATER))], t),
                 files=inputs(SMALL, LATER, {"big": BIG})),
            [output_dialog(), cannot_open_image("{case}\\src\\missing.bmp")], 1,
            outputs("png", ordered)),
        Row(Case("pa%d_encode_fails_mid_section" % t,
                 job=threads_job([section("JPEG", ["big", "wide"] + list(LATER))], t),
                 files=dict(inputs(LATER, {"big": BIG}),
                            **{"src/wide.bmp": Image.new("RGB", (70000, 1), (9, 8, 7)),
                               "wide.jpg": b"earlier"})),
            [output_dialog(), write_failed("{exe}\\wide.jpg", "JPEG")], 1, {"big.jpg": None},
            changed={"wide.jpg": exactly(b"earlier")}),
        # The next section's dialog is never shown: the failure of the section before it
        # comes first.
        Row(Case("pa%d_failure_before_section_dialog" % t,
                 job=threads_job([section("PNG", ["s00", "big", "bad"] + list(LATER)),
                                  {"BaseDirBy": "Dialog", "ConvertTo": "PNG", "files": ["src\\s01.bmp"]}], t),
                 files=dict(inputs(SMALL, LATER, {"big": BIG, "bad": OLD}),
                            **{"bad.png": read_only(b"earlier")})),
            [output_dialog(), create_failed("{exe}\\bad.png")], 1,
            {"s00.png": png_of(SMALL["s00"]), "big.png": png_of(BIG)},
            changed={"bad.png": exactly(b"earlier")}),
        # The entry reads the file the entry before it writes (compared as Windows
        # compares names): the new picture, not the one there before.
        Row(Case("pa%d_input_written_by_earlier_entry" % t,
                 job=threads_job([{"ConvertTo": "PNG", "files": ["src\\big.bmp", "BIG.PNG", "src\\s00.bmp"]}], t),
                 files=dict(inputs({"big": BIG, "s00": SMALL["s00"]}), **{"big.png": OLD})),
            RAN, 0, {"s00.png": png_of(SMALL["s00"])}, changed={"big.png": png_of(BIG)}),
    ]


ROWS = failure_rows(1) + failure_rows(4) + [
    Row(Case("pa_section_boundary_dialog",
             job=threads_job([section("PNG", list(SMALL) + ["big"]),
                              {"BaseDirBy": "Dialog", "ConvertTo": "BMP", "files": ["src\\t00.bmp"]}], 4),
             files=inputs(SMALL, {"big": BIG, "t00": LATER["t00"]})),
        [output_dialog(), base_dialog(), finished()], 0,
        dict(outputs("png", SMALL, {"big": BIG}), **{"t00.bmp": bmp_of(LATER["t00"])})),
    # The Threads key: a whole number 1 to 64; any other value is named once, before the
    # output folder dialog (after the ConfType warning), and the default is used.
    Row(Case("pa_threads_3", job=threads_job([section("PNG", SMALL)], "3"), files=inputs(SMALL)),
        RAN, 0, outputs("png", SMALL)),
    Row(Case("pa_threads_1", job=threads_job([section("BMP", SMALL)], "1"), files=inputs(SMALL)),
        RAN, 0, outputs("bmp", SMALL)),
    Row(Case("pa_threads_64", job=threads_job([section("PNG", {"big": BIG})], "64"),
             files=inputs({"big": BIG})), RAN, 0, outputs("png", {"big": BIG})),
] + [
    Row(Case("pa_threads_invalid_%d" % i, job=threads_job([section("PNG", LATER)], value),
             files=inputs(LATER)),
        [threads_invalid(value), output_dialog(), finished()], 0, outputs("png", LATER))
    for i, value in enumerate(["0", "65", "", "4 ", "abc"])
] + [
    Row(Case("pa_threads_invalid_after_conftype", job=threads_job([section("PNG", LATER)], "-2", "Other"),
             files=inputs(LATER)),
        [not_a_job(), threads_invalid("-2"), output_dialog(), finished()], 0, outputs("png", LATER)),
    # One picture written in strips by 1, 2 and 8 threads: the same bytes.
] + [
    Row(Case("pa_strips_threads_%d" % t, job=threads_job([section("PNG", ["photo"])], t),
             files=inputs({"photo": PHOTO})),
        RAN, 0, {"photo.png": png_like_the_others(PHOTO, "photo")})
    for t in (1, 2, 8)
] + [
    # A budget of 1 MB: both big pictures are larger and each is written alone.
    Row(Case("pa_pictures_larger_than_budget",
             job=threads_job([section("PNG", ["s00", "big", "s01", "s02", "big2", "s03"])], 4),
             files=inputs(SMALL, {"big": BIG, "big2": BIG2}), env={"PELMORA_MEMORY_BUDGET_MB": "1"}),
        RAN, 0, outputs("png", {n: SMALL[n] for n in ("s00", "s01", "s02", "s03")},
                        {"big": BIG, "big2": BIG2})),
    # The timeline of a run on four threads: every entry's decode, encode, write and move
    # over its name, on threads named after their work; in a file of a non-ASCII name.
    Row(Case("pa_timeline",
             job=threads_job([section("PNG", ["s00", "s01", "big", "s02"]),
                              section("JPEG", ["t00"]), section("BMP", ["t01"])], 4),
             files=inputs(SMALL, LATER, {"big": BIG}), env=trace_env("pa_timeline")),
        RAN, 0, dict(outputs("png", {n: SMALL[n] for n in ("s00", "s01", "s02")}, {"big": BIG}),
                     **{"t00.jpg": None, "t01.bmp": bmp_of(LATER["t01"]),
                        TRACE_NAME: lambda path: (
                            timeline_of({"s00.bmp": (1, 1), "s01.bmp": (1, 2), "big.bmp": (1, 3),
                                         "s02.bmp": (1, 4)}, PNG_STAGES,
                                        ["main", "decoder", "writer"])(path)
                            + timeline_of({"t00.bmp": (2, 1)}, ("decode", "encode jpeg", "write", "rename"),
                                          [])(path)
                            + timeline_of({"t01.bmp": (3, 1)}, ("decode", "write", "rename"), [])(path))})),
    # On one thread (no writer threads: the main thread writes), with the wait of an entry
    # for the file an earlier entry writes.
    Row(Case("pa_timeline_one_thread",
             job=threads_job([{"ConvertTo": "PNG", "files": ["src\\big.bmp", "BIG.PNG", "src\\s00.bmp"]}], 1),
             files=dict(inputs({"big": BIG, "s00": SMALL["s00"]}), **{"big.png": OLD}),
             env=trace_env("pa_timeline_one_thread")),
        RAN, 0, {"s00.png": png_of(SMALL["s00"]),
                 TRACE_NAME: timeline_of({"big.bmp": (1, 1), "s00.bmp": (1, 3)}, PNG_STAGES,
                                         ["main", "decoder"], waits=[("wait earlier output", "BIG.PNG")])},
        changed={"big.png": png_of(BIG)}),
    Row(Case("pa_budget_failure_after_big_picture",
             job=threads_job([section("PNG", ["s00", "big", "bad", "s01", "big2"])], 4),
             files=dict(inputs(SMALL, {"big": BIG, "big2": BIG2, "bad": OLD}),
                        **{"bad.png": read_only(b"earlier")}),
             env={"PELMORA_MEMORY_BUDGET_MB": "1"}),
        [output_dialog(), create_failed("{exe}\\bad.png")], 1,
        {"s00.png": png_of(SMALL["s00"]), "big.png": png_of(BIG)},
        changed={"bad.png": exactly(b"earlier")}),
]

if __name__ == "__main__":
    sys.exit(run_table("runs on several threads", ROWS))
