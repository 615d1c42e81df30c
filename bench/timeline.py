#!/usr/bin/python3
"""Draws a pelmora timeline (the Trace Event Format JSON that PELMORA_TRACE=FILE writes) as
a PNG: a row per thread, a bar per span, a colour per stage.

    bench/timeline.py TRACE.json [OUT.png]

Needs python3-matplotlib. Prints one line: the events, the threads, and how much of the
run each kind of thread spent working (spans whose name starts with "wait" are not work).
"""
import json
import sys
from pathlib import Path

# Stages with a colour of their own, so that pictures of different runs read alike; other
# names take the next free colour.
STAGE_COLOURS = {
    "decode": "#1f77b4",
    "wait budget": "#d62728",
    "wait order": "#ff9896",
    "wait earlier output": "#e377c2",
    "wait host": "#f7b6d2",
    "copy": "#bcbd22",
    "encode": "#2ca02c",
    "encode png": "#2ca02c",
    "encode jpeg": "#98df8a",
    "encode bmp": "#17becf",
    "write": "#ff7f0e",
    "create": "#aec7e8",
    "rename": "#9467bd",
    "commit": "#8c564b",
}
SPARE_COLOURS = ["#ffbb78", "#c5b0d5", "#c49c94", "#dbdb8d", "#9edae5", "#7f7f7f"]


def load(path):
    """(complete events, {tid: thread name})."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    events = [e for e in data["traceEvents"] if e.get("ph") == "X"]
    names = {e["tid"]: e["args"]["name"] for e in data["traceEvents"]
             if e.get("ph") == "M" and e.get("name") == "thread_name"}
    return events, names


def row_order(events, names):
    """Threads by name (main, decoders, writers ...) with their numbers in order."""
    def key(tid):
        name = names.get(tid, "thread")
        words = name.rsplit(" ", 1)
        if len(words) == 2 and words[1].isdigit():
            return (words[0], int(words[1]), tid)
        return (name, -1, tid)
    return sorted({e["tid"] for e in events} | set(names), key=key)


def merged_length(spans):
    """The time covered by (start, end) spans, overlaps counted once."""
    total, end = 0.0, None
    for a, b in sorted(spans):
        if end is None or a > end:
            total += b - a
            end = b
        elif b > end:
            total += b - end
            end = b
    return total


def work_shares(events, names):
    """{thread kind: [share of the run each thread of that kind spent working]}."""
    if not events:
        return {}
    # The run counts from the output folder dialog's answer when there was one: the
    # start-up before it and the user's time in it are no thread's work to share.
    dialogs = [e["ts"] + e["dur"] for e in events if e["name"] == "folder dialog"]
    start = min(dialogs) if dialogs else min(e["ts"] for e in events)
    events = [e for e in events if e["ts"] + e["dur"] > start]
    if not events:
        return {}
    end = max(e["ts"] + e["dur"] for e in events)
    run = max(end - start, 1e-9)
    shares = {}
    for tid in row_order(events, names):
        spans = [(max(e["ts"], start), e["ts"] + e["dur"]) for e in events
                 if e["tid"] == tid and not e["name"].startswith("wait")]
        kind = names.get(tid, "thread").rsplit(" ", 1)[0]
        shares.setdefault(kind, []).append(merged_length(spans) / run)
    return shares


def summary(path, events, names):
    parts = []
    for kind, values in sorted(work_shares(events, names).items()):
        values = sorted(values)
        parts.append("%s x%d working %.0f-%.0f%% of the run" % (
            kind, len(values), 100 * values[0], 100 * values[-1]))
    return "%s: %d events, %d threads; %s" % (Path(path).name, len(events),
                                               len({e["tid"] for e in events}), "; ".join(parts))


def draw(path, out, title=None):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.patches import Patch

    events, names = load(path)
    rows = row_order(events, names)
    origin = min((e["ts"] for e in events), default=0.0)
    colours = dict(STAGE_COLOURS)
    spare = iter(SPARE_COLOURS * 10)
    for name in sorted({e["name"] for e in events}):
        if name not in colours:
            colours[name] = next(spare)
    fig, ax = plt.subplots(figsize=(12, 1.2 + 0.28 * max(1, len(rows))), dpi=90)
    # Longer spans first, so that a piece inside a stage is drawn over it.
    for e in sorted(events, key=lambda e: -e["dur"]):
        y = rows.index(e["tid"])
        ax.broken_barh([((e["ts"] - origin) / 1e6, max(e["dur"], 1.0) / 1e6)], (y - 0.4, 0.8),
                       facecolors=colours[e["name"]], linewidth=0)
    ax.set_yticks(range(len(rows)))
    ax.set_yticklabels([names.get(t, str(t)) for t in rows], fontsize=7)
    ax.invert_yaxis()
    ax.set_xlabel("seconds")
    ax.set_xlim(left=0)
    ax.set_title(title or Path(path).stem, fontsize=9)
    used = [n for n in colours if any(e["name"] == n for e in events)]
    ax.legend(handles=[Patch(color=colours[n], label=n) for n in used], fontsize=7,
              loc="upper left", bbox_to_anchor=(1.0, 1.0), frameon=False)
    fig.tight_layout()
    fig.savefig(out)
    plt.close(fig)
    return summary(path, events, names)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: timeline.py TRACE.json [OUT.png]")
    path = Path(sys.argv[1])
    out = Path(sys.argv[2]) if len(sys.argv) == 3 else path.with_suffix(".png")
    print(draw(path, out))


if __name__ == "__main__":
    main()
