#!/usr/bin/python3
"""The steps of one whole night of zipkopia, from the moments bench/step_clock.c noted
(its flushes, renames and the files it created), for bench/archive_bench.sh:

    night_steps.py EVENTS DATA_DIR COPY_FOLDER

prints one line "archive W C check W C copy W C compare W C recheck W C": the wall and
processor seconds of each step, summed over the night's archives. An archive's step runs
from the creation of its temporary file to its flush (the flush included), its check
from there to the rename that gives it its name; a copy from the creation of its
temporary file to its flush, its comparison from there to its rename; the re-check of
old copies from the last copy's rename to the rename of the re-check's state file. What
the night does besides (start, the look at the tables judged, the ledger, retention,
the summary) is the whole run less these."""
import os
import sys


def main():
    events, data, copies = sys.argv[1], os.path.realpath(sys.argv[2]), os.path.realpath(sys.argv[3])
    rows = []
    for line in open(events):
        parts = line.split()
        if len(parts) < 4:
            continue
        wall, cpu, call, path = float(parts[0]), float(parts[1]), parts[2], parts[3]
        if call == "rename":  # named as the program names it: relative, or with ".."
            path = os.path.join(os.path.realpath(os.path.join(data, os.path.dirname(path))),
                                os.path.basename(path))
        rows.append((wall, cpu, call, path))
    steps = {k: [0.0, 0.0] for k in ("archive", "check", "copy", "compare", "recheck")}

    def add(step, start, end):
        steps[step][0] += end[0] - start[0]
        steps[step][1] += end[1] - start[1]

    last_copy = None
    opened = {}  # temporary file -> its creation
    flushing = {}  # temporary file -> the start of its flush
    flushed = {}  # temporary file -> the end of its flush
    for row in rows:
        wall, cpu, call, path = row
        in_copies = os.path.dirname(path) == copies
        if not path.endswith(".ZIP.ZKTMP"):
            if call == "rename" and in_copies and path.endswith("ZIPKOPIA.CHK.ZKTMP") and last_copy:
                add("recheck", last_copy, row)
            continue
        if call == "create":
            opened.setdefault(path, row)
        elif call == "fsync-begin" and not in_copies and path in opened:
            add("archive", opened[path], row)
        elif call == "fsync-end" and path in opened:
            flushed[path] = row
            if in_copies:
                add("copy", opened[path], row)
            else:  # the archive's own flush is part of writing it
                add("archive", flushing[path], row)
        elif call == "rename" and path in flushed:
            add("compare" if in_copies else "check", flushed.pop(path), row)
            opened.pop(path, None)
            if in_copies:
                last_copy = row
        if call == "fsync-begin":
            flushing[path] = row
    print(" ".join(f"{k} {w:.4f} {c:.4f}" for k, (w, c) in steps.items()))


if __name__ == "__main__":
    main()
