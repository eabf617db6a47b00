#!/usr/bin/python3
"""Generates a month folder yy/mm of dBASE tables (as tests/tools/gen_data.py writes them,
text and numbers that compress as real books do) in one of the shapes the archiving
benchmark measures:

    gen_month.py DIR SHAPE [--month 24/11]

SHAPE is
  large     about 300 MB in 36 tables, most of them large (sizes spread log-normally
            about a median of 4.3 MB)
  many      about 138 MB in 377 tables, median 187 KB, 73 of them of 512 KiB or more
  tiny      10,000 small tables of 1 to 20 KB (twenty distinct tables, copied)
  small     --count tables (1,000 unless told) of 4 KiB each (twenty distinct, copied)
The sizes are the quantiles of the spread, so the same shape gives the same folder."""
import argparse
import math
import os
import random
import shutil
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "tools"))
import gen_data  # noqa: E402

RECORD = 1 + sum(f[2] for f in gen_data.FIELDS)


def lognormal_sizes(count, median, sigma):
    dist = statistics.NormalDist()
    return [int(median * math.exp(sigma * dist.inv_cdf((i + 0.5) / count)))
            for i in range(count)]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("dir")
    p.add_argument("shape", choices=["large", "many", "tiny", "small"])
    p.add_argument("--month", default="24/11")
    p.add_argument("--count", type=int, default=1000)
    a = p.parse_args()
    yy, mm = (int(x) for x in a.month.split("/"))
    folder = os.path.join(a.dir, f"{yy:02d}", f"{mm:02d}")
    rng = random.Random(7)
    if a.shape == "tiny":
        models = []
        for i in range(20):
            path = os.path.join(folder, f"m{i:02d}.dbf")
            gen_data.write_table(path, rng, yy, mm, (1000 + i * 1000) // RECORD + 1)
            models.append(path)
        for i in range(10000 - len(models)):
            shutil.copyfile(models[i % len(models)], os.path.join(folder, f"t{i:05d}.dbf"))
        return
    if a.shape == "small":
        models = []
        for i in range(20):
            path = os.path.join(folder, f"m{i:02d}.dbf")
            gen_data.write_table(path, rng, yy, mm, 8192 // RECORD + 1)
            with open(path, "r+b") as f:
                f.truncate(4096)
            models.append(path)
        for i in range(a.count - len(models)):
            shutil.copyfile(models[i % len(models)], os.path.join(folder, f"t{i:05d}.dbf"))
        return
    if a.shape == "large":
        sizes = lognormal_sizes(36, 4_300_000, 1.2)
    else:
        sizes = lognormal_sizes(377, 187_000, 1.166)
        for i in range(len(sizes) - 73, len(sizes)):  # exactly 73 of 512 KiB or more
            sizes[i] = max(sizes[i], 524288 + 2 * RECORD)
    rng.shuffle(sizes)  # large and small mixed in the listing
    for i, size in enumerate(sizes):
        gen_data.write_table(os.path.join(folder, f"t{i:03d}.dbf"), rng, yy, mm,
                             max(1, size // RECORD))


if __name__ == "__main__":
    main()
