"""End-to-end nights of the built program: a copy in the backup folder damaged on disk
after it was made (one byte changed) is found by the night's re-check of old copies within
the nights its budget implies; that night ends with status 2 and the notice mail says so."""
import glob
import math
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import run_env  # noqa: E402
from test_notice import NoticeSmtp, RunTest  # noqa: E402


def our_archive(name):
    base = os.path.basename(name)
    return base.endswith(".ZIP") and any(
        base.startswith(p) for p in ("VV", "FF", "FV_ZAM_", "POJEMNIK_", "NORMY_"))


class RecheckTest(RunTest):
    smtp_class = NoticeSmtp

    def night(self, day):
        """Runs the night of December `day`; answers (status, the night's log lines)."""
        result = self.ws.run(clock=f"2024-12-{day:02d} 09:15:00", ftp_port=self.ftp.port)
        lines = self.ws.log_lines()
        start = max(i for i, line in enumerate(lines) if line.startswith("start, "))
        return result.returncode, lines[start:]

    def copies(self):
        return sorted(p for p in glob.glob(os.path.join(self.ws.drive_path("C:\\KOPIE"), "*"))
                      if our_archive(p))

    def test_a_copy_damaged_on_disk_is_found_within_the_nights_the_budget_implies(self):
        self.servers()
        day = 0
        for _ in range(4):
            day += 1
            status, lines = self.night(day)
            self.assertEqual(0, status, lines)
        read_back = [line for line in lines if " verified on re-check: " in line]
        self.assertTrue(read_back, lines)
        # The copy read back last comes round again last: one byte of it changed on disk.
        victim = read_back[0].split(" ")[1].split("\\")[-1]
        path = os.path.join(self.ws.drive_path("C:\\KOPIE"), victim)
        size = os.path.getsize(path)
        with open(path, "r+b") as f:
            f.seek(size // 3)
            byte = f.read(1)
            f.seek(size // 3)
            f.write(bytes([byte[0] ^ 0x20]))
        others = sum(os.path.getsize(p) for p in self.copies() if not p.endswith(victim))
        stamp = f"202412{day:02d}_0915"
        tonight = sum(os.path.getsize(p) for p in glob.glob(os.path.join(self.ws.data, "*.ZIP"))
                      if stamp in p)
        bound = math.ceil(others / tonight) + 1
        line = f"copy C:\\KOPIE\\{victim} NOT verified on re-check: "
        for night in range(1, bound + 1):
            day += 1
            self.smtp.messages.clear()
            status, lines = self.night(day)
            if any(line in entry for entry in lines):
                break
            self.assertEqual(0, status, lines)
        else:
            self.fail(f"not found within {bound} nights")
        self.assertEqual(2, status, lines)
        notices = [m for m in self.smtp.messages if m["Subject"].startswith("zipkopia ")]
        self.assertEqual(1, len(notices), [m["Subject"] for m in self.smtp.messages])
        self.assertIn("status 2, 1 old copy NOT verified on re-check", notices[0]["Subject"])
        self.assertIn(line, notices[0].get_content())
        self.assertTrue(os.path.exists(path), "a damaged copy is never removed")


if __name__ == "__main__":
    run_env.unittest_main()
