#!/usr/bin/python3
"""The program's modes end to end: the month prompt on a real terminal, the status window
left on the screen, and a run without a terminal."""

import unittest

import zipkopia_e2e as e2e

PROMPT = "Wybierz miesiac.rok  [mm.rr] : "


class MonthPrompt(unittest.TestCase):
    def setUp(self):
        self.data = e2e.DataDir(months="24/10,24/11")
        self.addCleanup(self.data.cleanup)
        self.env = e2e.run_env(self.data, today="2024-11-15 10:00:00")

    def start(self, *args):
        t = e2e.Tmux(e2e.program(), list(args), cwd=self.data.path, env=self.env)
        self.addCleanup(t.close)
        return t

    def test_typing_a_month_accepts_it_without_enter(self):
        t = self.start("?")
        t.wait_for(PROMPT + ".....")
        t.wait_for(PROMPT + "11.24    Enter")  # after the pause: this month preset
        t.send("1", "0", "2", "4")
        self.assertEqual(0, t.wait_exit())
        self.assertNotIn("pomylka", t.text())
        self.assertNotIn("BRAK BAZ", t.text())

    def test_missing_month_in_capitals_shows_the_message_twice(self):
        t = self.start("?x")
        t.wait_for(PROMPT + "11.24")
        t.send("0", "9", "2", "x")  # 24\09 does not exist; x becomes X
        t.wait_for("09.2X - to jakas pomylka!!!")
        self.assertEqual(0, t.wait_exit())
        screen = t.text()
        self.assertNotIn("pomylka", screen, "notices remove themselves")
        self.assertIn(PROMPT + "09.2X    Enter", screen)

    def test_keys_edit_the_field_and_esc_ends_silently(self):
        t = self.start("?")
        t.wait_for(PROMPT + "11.24")
        t.send("Right", "Right", "7", "Home", "DC")  # 11.74, then delete at the start
        t.wait_for(PROMPT + "17.4 ")
        t.send("Escape")
        self.assertEqual(0, t.wait_exit())
        screen = t.text()
        self.assertIn(PROMPT + "11.24    Enter", screen, "Esc undid the change")
        self.assertNotIn("pomylka", screen)

    def test_terminal_keys_that_move_edit_or_end_the_read(self):
        t = self.start("?")
        t.wait_for(PROMPT + "11.24    Enter")
        # One field: moving between fields keeps it; Ins has no effect.
        t.send("BTab", "Tab", "Up", "Down", "C-Home", "Home", "IC")
        t.send("End", "BSpace")  # on the last digit: the one before it goes, 11.4
        t.wait_for(PROMPT + "11.4     Enter")
        self.assertIsNone(t.exited())
        t.send("C-w")  # ends the read and takes the value
        t.wait_for("11.4  - to jakas pomylka!!!")
        self.assertEqual(0, t.wait_exit())

    def test_page_keys_and_ctrl_end_accept_the_month(self):
        for key in ("NPage", "PPage", "C-End"):
            with self.subTest(key=key):
                t = self.start("?")
                t.wait_for(PROMPT + "11.24    Enter")
                t.send(key)
                self.assertEqual(0, t.wait_exit())
                self.assertNotIn("pomylka", t.text())
                self.assertNotIn("BRAK BAZ", t.text())

    def test_missing_month_leaves_the_status_window_on_the_screen(self):
        t = self.start("10.23")
        self.assertEqual(0, t.wait_exit())
        screen = t.screen()
        row = next(i for i, line in enumerate(screen) if "BRAK BAZ 23\\10" in line)
        self.assertEqual("║" + " " * 13 + "BRAK BAZ 23\\10" + " " * 14 + "║", screen[row][30:73])
        self.assertTrue(screen[row - 2][30:].startswith("╔" + "═" * 41 + "╗"))


class WithoutTerminal(unittest.TestCase):
    def test_unattended_run_without_months_ends_with_brak_baz(self):
        with e2e.DataDir(months="") as data:
            result = e2e.run_plain([], data, e2e.run_env(data, today="2024-12-03 09:00:00"))
            self.assertEqual(0, result.returncode, result.stderr)
            self.assertIn("BRAK BAZ 01\\01", result.stdout.decode())

    def test_prompt_without_terminal_ends_at_once(self):
        with e2e.DataDir() as data:
            result = e2e.run_plain(["?"], data, e2e.run_env(data), timeout=60)
            self.assertEqual(0, result.returncode)
            self.assertIn("Wybierz miesiac.rok", result.stdout.decode())


if __name__ == "__main__":
    unittest.main()
