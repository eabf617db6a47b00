#!/usr/bin/python3
"""End-to-end nights of the built program in an office whose books are attacked: forty
good nights from 1 November with retention on, then one night each of what ransomware and
accidents do to the tables of the month and of the data directory: every table overwritten
with random bytes of the same size; every table cut to 0 bytes; the records of most tables
emptied; every table renamed away (.DBF gone, .DBF.locked beside it). Each such night
still makes, checks, copies and mails its archives, and ends with status 2: the log names
each table and why, the notice's subject says so first, the summary lists the tables.

Then fifty nights of an office's normal life (tables growing, a table packed, a work table
emptied night after night, a new table, the first night of a new month folder) raise no
suspect night at all.

RetentionHolds (the newest good archive of the attacked month kept in both folders through
ten attacked nights and ten good ones after the books are restored) rests on retention's
holds on suspect nights."""
import datetime
import glob
import json
import os
import random
import shutil
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import blat_table  # noqa: E402
import run_env  # noqa: E402
from run_env import Workspace  # noqa: E402
from servers import SmtpServer  # noqa: E402

sys.path.insert(0, os.path.join(run_env.TESTS, "tools"))
import gen_data  # noqa: E402

RETENTION = ("[retention]\r\ndata_keep = 7\r\ndata_months = 24\r\n"
             "backup_keep = 7\r\nbackup_months = 24\r\n"
             "[notice]\r\nto = it@example.com\r\n[run]\r\noffice = BIURO\r\n")
FIRST = datetime.datetime(2024, 11, 1, 21, 0)
# The tables of the month backed up and the shared tables: what the attacks spoil.
MONTH_TABLES = ("24\\11\\slow.dbf", "24\\11\\dok.dbf", "24\\11\\kasa.dbf")
SHARED_TABLES = ("NOR.DBF", "WYR.DBF", "FIRMA.DBF")
ATTACKED = MONTH_TABLES + SHARED_TABLES


def stamp(when):
    return when.strftime("%Y%m%d_%H%M")


def read_table(path):
    """(header bytes, record length, records) of a dBASE table."""
    with open(path, "rb") as f:
        data = f.read()
    count, header_len, record_len = struct.unpack_from("<IHH", data, 4)
    records = [data[header_len + i * record_len:header_len + (i + 1) * record_len]
               for i in range(count)]
    return data[:header_len], record_len, records


def write_table(path, header, records):
    header = bytearray(header)
    struct.pack_into("<I", header, 4, len(records))
    with open(path, "wb") as f:
        f.write(bytes(header) + b"".join(records) + b"\x1a")


class Office(unittest.TestCase):
    """A data directory (months 24\\10 and 24\\11, the shared tables), the mailer stand-in
    mailing to a real SMTP server, copies to C:\\ZIP, retention on, notices to it@."""

    def setUp(self):
        self.ws = Workspace()
        self.addCleanup(self.ws.cleanup)
        self.ws.generate()
        self.ws.install_mailer()
        self.smtp = SmtpServer().__enter__()
        self.addCleanup(self.smtp.__exit__)
        blat_table.write(os.path.join(self.ws.data, "BLAT.DBF"), kopie_do="C:\\ZIP",
                         email_do="anna@example.com", email_z="jan@example.com",
                         haslo="tajne", smtp="127.0.0.1", port=str(self.smtp.port))
        self.ws.settings(RETENTION)
        self.backup = self.ws.drive_path("C:\\ZIP")
        self.when = FIRST - datetime.timedelta(days=1)

    def path(self, table):
        return os.path.join(self.ws.data, *table.split("\\"))

    def night(self):
        """Runs the next night at 21:00; answers (status, the night's log lines, the
        notices it sent, the summary)."""
        self.when += datetime.timedelta(days=1)
        sent = len(self.smtp.messages)
        result = self.ws.run(clock=self.when.strftime("%Y-%m-%d %H:%M:%S"))
        lines = self.ws.log_lines()
        start = max(i for i, line in enumerate(lines) if line.startswith("start, "))
        notices = [m for m in self.smtp.messages[sent:] if "zipkopia BIURO" in m["Subject"]]
        with open(os.path.join(self.ws.data, "ZIPKOPIA.LAST"), encoding="utf-8") as f:
            summary = json.load(f)
        return result.returncode, lines[start:], notices, summary

    def good_nights(self, count):
        for _ in range(count):
            status, lines, _, summary = self.night()
            self.assertEqual(0, status, f"{self.when}: {lines}")
            self.assertEqual([], summary["suspect_tables"])

    def mailed_archives(self, since):
        names = []
        for m in self.smtp.messages[since:]:
            names += [a.get_filename() for a in m.iter_attachments()]
        return names


class Attacks(Office):
    def save_books(self):
        self.saved = os.path.join(self.ws.root, "saved")
        for table in ATTACKED:
            os.makedirs(os.path.dirname(os.path.join(self.saved, table.replace("\\", "/"))),
                        exist_ok=True)
            shutil.copy2(self.path(table), os.path.join(self.saved, table.replace("\\", "/")))

    def restore_books(self):
        for table in ATTACKED:
            for stray in glob.glob(self.path(table) + ".*"):
                os.remove(stray)
            shutil.copy2(os.path.join(self.saved, table.replace("\\", "/")), self.path(table))

    def attacked_night(self, attack, damaged, words, month="24\\11"):
        """One attacked night: `attack` spoils the books, the night runs, and every table
        of `damaged` must be named with each of `words(table)` in its reason."""
        self.save_books()
        attack()
        sent = len(self.smtp.messages)
        status, lines, notices, summary = self.night()
        self.restore_books()
        self.assertEqual(2, status, lines)
        named = {s["path"]: s["reason"] for s in summary["suspect_tables"]}
        self.assertEqual(set(damaged), set(named), lines)
        for table in damaged:
            for part in words(table):
                self.assertIn(part, named[table])
            self.assertIn(f"table {table} looks damaged: {named[table]}", lines)
        # Made, verified, copied and mailed all the same.
        main = f"VV{month[:2]}{month[3:]}_{stamp(self.when)}.ZIP"
        self.assertTrue(any(line.startswith(f"archive {main}: ") and line.endswith(" verified")
                            for line in lines), lines)
        self.assertIn(f"copy C:\\ZIP\\{main} verified", lines)
        self.assertIn(main, self.mailed_archives(sent))
        # The notice: its subject says so first, its body is the night's log.
        self.assertEqual(1, len(notices))
        subject = notices[0]["Subject"]
        self.assertTrue(subject.startswith(f"{len(damaged)} TABLES LOOK DAMAGED - zipkopia "
                                           f"BIURO: {month} status 2"), subject)
        body = notices[0].get_body(preferencelist=("plain",)).get_content()
        for table in damaged:
            self.assertIn(f"table {table} looks damaged", body)
        return lines

    def test_every_attack_makes_a_suspect_night_and_says_which_tables_and_why(self):
        self.good_nights(40)
        sizes = {t: os.path.getsize(self.path(t)) for t in ATTACKED}
        records = {t: len(read_table(self.path(t))[2]) for t in ATTACKED}

        def random_bytes():
            for t in ATTACKED:
                with open(self.path(t), "wb") as f:
                    f.write(os.urandom(sizes[t]))
        # The reason a table is none depends on the bytes (mostly "no dBASE header").
        self.attacked_night(random_bytes, ATTACKED, lambda t: (
            "not a dBASE table any more (", f"; last night {records[t]} records), and does "
            "not compress any more (100 % of its size"))

        def cut_to_zero():
            for t in ATTACKED:
                open(self.path(t), "wb").close()
        self.attacked_night(cut_to_zero, ATTACKED, lambda t: (
            f"cut to 0 bytes (last night {records[t]} records); 6 of 6 tables with records "
            f"lost them or vanished tonight",))

        emptied = ATTACKED[:-1]  # all but FIRMA.DBF

        def records_emptied():
            for t in emptied:
                header, _, _ = read_table(self.path(t))
                write_table(self.path(t), header, [])
        self.attacked_night(records_emptied, emptied, lambda t: (
            f"lost nearly all its records (0 left of {records[t]}); 5 of 6 tables",))

        def renamed_away():
            for t in ATTACKED:
                os.rename(self.path(t), self.path(t) + ".locked")
        # Without 24\11\slow.dbf the newest month folder is 24\10, and without NOR.DBF there
        # is no shared-tables archive: last night's tables are looked for all the same.
        self.attacked_night(renamed_away, ATTACKED, lambda t: (
            f"renamed away: {t}.locked stands in its place (last night {records[t]} records)",),
            month="24\\10")

        # The books restored: a good night again, judged against the last good one.
        status, lines, notices, summary = self.night()
        self.assertEqual(0, status, lines)
        self.assertIn(f"tables: 6 read, 6 of them dBASE tables with "
                      f"{sum(records.values()):,} records, judged against the night "
                      f"{stamp(FIRST + datetime.timedelta(days=39))}", lines)


class NormalLife(Office):
    """Fifty nights of the books as an office keeps them."""

    def add_records(self, table, count, rng, deleted=0):
        header, _, recs = read_table(self.path(table))
        for n in range(count):
            r = gen_data.record(rng, 24, 11, len(recs) + n)
            recs.append(b"*" + r[1:] if n < deleted else r)
        write_table(self.path(table), header, recs)

    def test_fifty_nights_of_normal_life_raise_no_suspect_night(self):
        rng = random.Random(50)
        work = "24\\11\\_robocza.dbf"
        gen_data.write_table(self.path(work), rng, 24, 11, 0)
        for n in range(50):
            # The day's work: the books grow, some records are deleted.
            self.add_records("24\\11\\slow.dbf", rng.randint(5, 40), rng)
            self.add_records("24\\11\\kasa.dbf", 10, rng, deleted=3)
            # The work table fills by day and is emptied on every other night.
            header, _, _ = read_table(self.path(work))
            write_table(self.path(work), header, [])
            if n % 2 == 0:
                self.add_records(work, 300, rng)
            if n == 12:  # kasa.dbf packed: its deleted records removed
                header, _, recs = read_table(self.path("24\\11\\kasa.dbf"))
                write_table(self.path("24\\11\\kasa.dbf"), header,
                            [r for r in recs if not r.startswith(b"*")])
            if n == 20:  # a table added
                gen_data.write_table(self.path("24\\11\\nowa.dbf"), rng, 24, 11, 80)
            if n == 25:  # tmp.dbf appears, already empty
                gen_data.write_table(self.path("24\\11\\tmp.dbf"), rng, 24, 11, 0)
            day = FIRST + datetime.timedelta(days=n)
            if day.day == 1 and day.month == 12:  # the first night of a new month folder
                for name in ("slow.dbf", "dok.dbf", "kasa.dbf"):
                    gen_data.write_table(self.path("24\\12\\" + name), rng, 24, 12, 3)
            status, lines, notices, summary = self.night()
            self.assertEqual(0, status, f"{self.when}: {lines}")
            self.assertEqual([], summary["suspect_tables"])
            self.assertEqual([], notices)
        self.assertIn("month 24\\12", lines)


class RetentionHolds(Attacks):
    """Retention keeps the newest good archive of the attacked month in both folders
    through ten attacked nights, and after the books are restored, for as long as the
    rules (keep 7 of the nights that are not suspect, keep_days 14) would keep it."""

    def test_the_newest_good_archive_stays_through_attacked_nights(self):
        self.good_nights(40)
        good = f"VV2411_{stamp(self.when)}.ZIP"
        good_night = self.when
        self.save_books()
        for _ in range(10):
            for t in ATTACKED:
                size = os.path.getsize(self.path(t))
                with open(self.path(t), "wb") as f:
                    f.write(os.urandom(size))
            status, lines, _, _ = self.night()
            self.assertEqual(2, status)
            for folder in (self.ws.data, self.backup):
                self.assertTrue(os.path.exists(os.path.join(folder, good)), (folder, lines))
        self.restore_books()
        for good_after in range(1, 11):
            status, lines, _, _ = self.night()
            self.assertEqual(0, status, lines)
            if good_after < 7 or self.when - good_night < datetime.timedelta(days=14):
                for folder in (self.ws.data, self.backup):
                    self.assertTrue(os.path.exists(os.path.join(folder, good)),
                                    (good_after, folder, lines))


if __name__ == "__main__":
    run_env.unittest_main()
