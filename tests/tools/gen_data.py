#!/usr/bin/python3
"""Generates a sample data directory of the accounting application: month folders yy/mm
with real dBASE III tables (slow.dbf and a few more), the shared tables NOR.DBF, WYR.DBF
and FIRMA.DBF, and the side folders FV_ZAM and POJEMNIK.

    gen_data.py DIR [--months 24/10,24/11] [--records N] [--big-mb MB] [--seed S]
                    [--no-shared] [--no-side] [--markers TORVANK.TXT,ZIPHASLO.TXT]

--big-mb adds to the last month a large table (ksiega.dbf) of about that many megabytes,
for benchmarks. Tables hold text and numbers of the kind such books hold, so they
compress as real ones do.
"""
import argparse
import datetime
import os
import random
import struct

WORDS = ["faktura", "zakup", "sprzedaz", "towar", "usluga", "kasa", "bank", "przelew",
         "korekta", "VAT", "netto", "brutto", "Kowalski", "Nowak", "Wisniewski", "Sp. z o.o.",
         "Warszawa", "Krakow", "Gdansk", "ul. Dluga", "material", "transport", "paliwo"]

FIELDS = [("NR_DOK", "C", 12, 0), ("DATA", "D", 8, 0), ("KONTRAH", "C", 40, 0),
          ("OPIS", "C", 60, 0), ("NETTO", "N", 12, 2), ("VAT", "N", 12, 2),
          ("BRUTTO", "N", 12, 2), ("KONTO", "C", 10, 0), ("ZAPLAC", "L", 1, 0)]


def header(fields, count, today):
    record_len = 1 + sum(f[2] for f in fields)
    header_len = 32 + 32 * len(fields) + 1
    out = struct.pack("<BBBBIHH20x", 3, today.year - 1900, today.month, today.day, count,
                      header_len, record_len)
    for name, kind, width, dec in fields:
        out += struct.pack("<11sc4xBB14x", name.encode(), kind.encode(), width, dec)
    return out + b"\r"


def record(rng, year, month, n):
    netto = rng.randint(100, 10_000_000) / 100
    vat = round(netto * 0.23, 2)
    values = [f"FV/{n:05d}/{month:02d}", f"{2000 + year:04d}{month:02d}{rng.randint(1, 28):02d}",
              " ".join(rng.choice(WORDS) for _ in range(3)),
              " ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 8))),
              f"{netto:.2f}", f"{vat:.2f}", f"{netto + vat:.2f}",
              f"{rng.choice([201, 202, 221, 401, 403, 700, 730]):d}-{rng.randint(1, 99):02d}",
              rng.choice("TF")]
    out = b" "
    for (name, kind, width, dec), value in zip(FIELDS, values):
        raw = value.encode("cp852")
        out += raw.rjust(width) if kind == "N" else raw.ljust(width)[:width]
    return out


def write_table(path, rng, year, month, count):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(header(FIELDS, count, datetime.date.today()))
        chunk = []
        for n in range(count):
            chunk.append(record(rng, year, month, n))
            if len(chunk) == 4096:
                f.write(b"".join(chunk))
                chunk = []
        f.write(b"".join(chunk))
        f.write(b"\x1a")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("dir")
    p.add_argument("--months", default="24/10,24/11")
    p.add_argument("--records", type=int, default=200)
    p.add_argument("--big-mb", type=int, default=0)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--no-shared", action="store_true")
    p.add_argument("--no-side", action="store_true")
    p.add_argument("--markers", default="")
    a = p.parse_args()
    rng = random.Random(a.seed)
    record_len = 1 + sum(f[2] for f in FIELDS)
    months = [m for m in a.months.split(",") if m]
    for i, m in enumerate(months):
        yy, mm = (int(x) for x in m.split("/"))
        folder = os.path.join(a.dir, f"{yy:02d}", f"{mm:02d}")
        for name in ("slow.dbf", "dok.dbf", "kasa.dbf"):
            write_table(os.path.join(folder, name), rng, yy, mm, a.records)
        if a.big_mb and i == len(months) - 1:
            write_table(os.path.join(folder, "ksiega.dbf"), rng, yy, mm,
                        a.big_mb * 1024 * 1024 // record_len)
    if not a.no_shared:
        for name in ("NOR.DBF", "WYR.DBF", "FIRMA.DBF"):
            write_table(os.path.join(a.dir, name), rng, 24, 1, a.records // 4 + 1)
    if not a.no_side:
        for name in ("DOW001.DBF", "DOW002.DBF"):
            write_table(os.path.join(a.dir, "FV_ZAM", name), rng, 24, 1, a.records // 4 + 1)
        for name in ("POJ.DBF", "POJHIST.DBF"):
            write_table(os.path.join(a.dir, "POJEMNIK", name), rng, 24, 1, a.records // 4 + 1)
    for marker in (m for m in a.markers.split(",") if m):
        open(os.path.join(a.dir, marker), "wb").close()


if __name__ == "__main__":
    main()
