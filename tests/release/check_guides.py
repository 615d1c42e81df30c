#!/usr/bin/env python3
"""Both user guides explain every message the program can show: each message text of
src/ui/messages.cpp, cut at its arguments (%s, %d, %02d) and line breaks, appears piece by
piece in docs/guide-ja.md and docs/guide-en.md, and so do the two dialog titles and the
texts of the progress window (src/ui/progress_window.cpp).

    check_guides.py SOURCE_DIR"""

import os
import re
import sys

DIALOG_TITLES = ["出力先のフォルダを選んで下さい。", "どのフォルダから読み込みますか？"]
KEYS = ["ConfType", "Version", "Sections", "Threads", "OnError", "BaseDirBy", "BaseDirReg", "ConvertTo", "Quality",
        "Files", "File0001", "Software\\Tolvanik\\Susie\\Plug-in", "Path"]


def message_formats(source):
    """The format texts of the message table: the first string literal of each entry."""
    with open(os.path.join(source, "src", "ui", "messages.cpp"), encoding="utf-8") as f:
        text = f.read()
    table = text[text.index("kMessages[]"):]
    table = table[:table.index("};")]
    formats = []
    for entry in re.findall(r"\{Message::\w+,(.*?)(?:,\s*Argument::)", table, re.DOTALL):
        literals = re.findall(r'"((?:[^"\\]|\\.)*)"', entry)
        formats.append("".join(literals))
    return formats


def window_texts(source):
    """The texts of the progress window: its `const wchar_t kName[] = L"...";` literals."""
    with open(os.path.join(source, "src", "ui", "progress_window.cpp"), encoding="utf-8") as f:
        text = f.read()
    return re.findall(r'const wchar_t k\w+\[\] = L"((?:[^"\\]|\\.)*)";', text)


def pieces(fmt):
    parts = re.split(r"%s|%02d|%d|\\n", fmt)
    return [p.strip() for p in parts if p.strip(" :")]


def main():
    source = sys.argv[1]
    formats = message_formats(source)
    window = window_texts(source)
    if len(window) < 8:
        problems_window = [f"only {len(window)} progress window texts found"]
    else:
        problems_window = []
    problems = list(problems_window)
    if len(formats) < 20:
        problems.append(f"only {len(formats)} messages found in messages.cpp")
    for guide in ("guide-ja.md", "guide-en.md"):
        with open(os.path.join(source, "docs", guide), encoding="utf-8") as f:
            text = f.read()
        for fmt in formats + window:
            for piece in pieces(fmt):
                if piece not in text:
                    problems.append(f"{guide}: no {piece!r} (from {fmt!r})")
        for wanted in DIALOG_TITLES + KEYS + ["ぺるもら "]:
            if wanted not in text:
                problems.append(f"{guide}: no {wanted!r}")
    for p in problems:
        print("FAIL:", p)
    print(f"{len(formats)} messages checked in both guides")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
