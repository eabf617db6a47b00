#!/usr/bin/python3
"""Writes a dBASE III table from a JSON description, independently of the program's own
table code, the way other dBASE writers lay it out (one 0x0D ends the descriptors).

    make_table.py OUT.dbf SPEC.json

SPEC: {"fields": [[name, type, width, decimals], ...],
       "records": [{"deleted": bool, "values": {name: text}}, ...]}
Texts stand for bytes: each character is one byte (code point 0-255).
"""
import datetime
import json
import struct
import sys


def main():
    out, spec_file = sys.argv[1], sys.argv[2]
    with open(spec_file, encoding="utf-8") as f:
        spec = json.load(f)
    fields = spec["fields"]
    records = spec["records"]
    today = datetime.date(2023, 5, 17)
    record_len = 1 + sum(f[2] for f in fields)
    header_len = 32 + 32 * len(fields) + 1
    data = struct.pack("<BBBBIHH20x", 3, today.year - 1900, today.month, today.day,
                       len(records), header_len, record_len)
    for name, kind, width, dec in fields:
        data += struct.pack("<11sc4xBB14x", name.encode("ascii"), kind.encode("ascii"), width, dec)
    data += b"\r"
    for rec in records:
        data += b"*" if rec.get("deleted") else b" "
        for name, kind, width, _ in fields:
            value = rec["values"].get(name, "").encode("latin-1")
            if kind in "N":
                value = value.rjust(width)[:width]
            else:
                value = value.ljust(width)[:width]
            data += value
    data += b"\x1a"
    with open(out, "wb") as f:
        f.write(data)


main()
