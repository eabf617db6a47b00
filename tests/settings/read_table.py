#!/usr/bin/python3
"""Reads a dBASE table with dbfread (a reader written outside this project) and prints
what it found, one line each:

    F NAME TYPE LENGTH DECIMALS        per field, in order
    R live|deleted NAME=HEX ...        per record (live ones first, then deleted ones)

Values are the hex of the field's raw bytes.

    read_table.py TABLE.dbf
"""
import sys

from dbfread import DBF


def main():
    table = DBF(sys.argv[1], raw=True, load=True)
    for f in table.fields:
        print("F", f.name, f.type, f.length, f.decimal_count)
    for kind, records in (("live", table.records), ("deleted", table.deleted)):
        for r in records:
            print("R", kind, " ".join(f"{k}={v.hex()}" for k, v in r.items()))


main()
