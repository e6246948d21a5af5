# SPDX-License-Identifier: MIT
"""talapply --kit on the second kit (tests/support/kit, BITFROST, two
roles): an application for each role on the full screen in a real terminal
(tmux, 80x25) and the same answers line by line over a pipe save the same
file; a broken kit is refused with its fault before any screen; --kit-check
and --kit-export answer as the manual page says."""

import os
import shutil
import subprocess
import tempfile
import unittest

import talapply_e2e as e2e
import tmuxpane

KIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "kit")
TIMEOUT = 10
LABELS = {11: " join as pixeller  ", 12: " join as tracker   "}
MENU_COL = 30
LIT = 0x40  # the lit entry's background (red), in the attribute's bits 4-6
GENERAL = ([(6, 13, 21), (8, 13, 41), (10, 13, 21)], ["kestrel", "kestrel@frost.example", "Finland"])
# role: its number, its menu row, its form's title (row, column, text), its fields and answers
ROLES = {
    "pixel": (1, 11, (2, 70, "pixeller"),
              [(6, 26, 31), (8, 26, 31), (10, 20, 3), (13, 5, 71), (14, 5, 71)],
              ["Deluxe Paint", "cold blues", "12", "a harbour at night", "in sixteen colours"]),
    "tracker": (2, 12, (2, 71, "tracker"), [(6, 21, 21), (8, 21, 51)],
                ["Impulse Tracker", "https://example.org/tune.it"]),
}
SAVED_LINE = " " * 18 + "Your application was saved as   kestrel.APP"


class Kit(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="talapply-kit-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def wait_lit(self, pane, row):
        def lit():
            rows, cells = pane.text(), pane.cells()
            return all(e2e.span(rows, r, MENU_COL, len(label)) == label for r, label in LABELS.items()) and all(
                (c.attr & 0x70) == LIT for c in e2e.span(cells, row, MENU_COL, len(LABELS[row])))
        pane.wait_for(lit, what=f"the kit's menu with the entry on row {row} lit")

    def full_screen(self, role):
        number, menu_row, (title_row, title_col, title), fields, answers = ROLES[role]
        inbox = os.path.join(self.dir, "screen")
        os.makedirs(inbox)
        with tmuxpane.Pane([e2e.talapply(), "--kit", KIT], 80, 25, cwd=inbox) as pane:
            self.wait_lit(pane, 11)
            if menu_row != 11:
                pane.send_keys("Down")
                self.wait_lit(pane, menu_row)
            pane.send_keys("Enter")
            e2e.fill_form(pane, *GENERAL, "general")
            pane.wait_for(lambda: e2e.span(pane.text(), title_row, title_col, len(title)) == title,
                          what="the role form's title")
            e2e.fill_form(pane, fields, answers, "role")
            pane.wait_for(lambda: SAVED_LINE in [line.rstrip() for line in pane.history()],
                          what="the closing line where the kit puts it")
        with open(os.path.join(inbox, "kestrel.APP"), "rb") as f:
            return f.read()

    def line_by_line(self, role):
        number, _, _, _, answers = ROLES[role]
        inbox = os.path.join(self.dir, "lines")
        os.makedirs(inbox)
        script = [str(number), *GENERAL[1], "S", *answers, "S"]
        r = subprocess.run([e2e.talapply(), "--kit", KIT, "--line-mode"], cwd=inbox, capture_output=True,
                           input="\r".join(script).encode() + b"\r", timeout=TIMEOUT)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertIn(b"BITFROST application form, one question a line.", r.stdout)
        with open(os.path.join(inbox, "kestrel.APP"), "rb") as f:
            return f.read()

    def check_role(self, role):
        screen = self.full_screen(role)
        self.assertEqual(len(screen), 4000)
        self.assertEqual(screen[5 * 80:6 * 80].rstrip(), b"   Handle  [kestrel             ]")
        self.assertEqual(self.line_by_line(role), screen)

    def test_pixel(self):
        self.check_role("pixel")

    def test_tracker(self):
        self.check_role("tracker")

    def test_a_broken_kit_is_refused_before_any_screen(self):
        broken = os.path.join(self.dir, "broken")
        shutil.copytree(KIT, broken)
        with open(os.path.join(broken, "kit.json"), encoding="utf-8") as f:
            table = f.read()
        with open(os.path.join(broken, "kit.json"), "w", encoding="utf-8") as f:
            f.write(table.replace('"menu_row": 12', '"menu_row": 14'))
        fault = f"{broken}/kit.json: role tracker: menu row 14 is outside the menu's box (rows 10 to 13)\n"
        # A caller far away (here a stream: standard input not a terminal)
        # reads one plain line, the sysop the fault.
        r = subprocess.run([e2e.talapply(), "--kit", broken], cwd=self.dir, capture_output=True, timeout=TIMEOUT,
                           stdin=subprocess.DEVNULL)
        self.assertEqual((r.returncode, r.stdout.decode(), r.stderr.decode()),
                         (2, "Sorry, your application could not be saved because of a fault on this system. "
                             "Please tell the sysop.\r\n", fault))
        with tmuxpane.Pane([e2e.talapply(), "--kit", broken], 80, 25, cwd=self.dir) as pane:
            self.assertEqual(pane.exit_status(), 2)
            shown = [line.rstrip() for line in pane.history()
                     if line.strip() and not line.startswith("Pane is dead")]  # tmux's own line at the end
            # The fault's line, wrapped at the pane's 80 columns, and nothing else.
            self.assertEqual("".join(shown[:2]), fault.rstrip("\n"), shown)
            self.assertEqual(shown[2:], [], shown)
        r = subprocess.run([e2e.talapply(), "--kit-check", broken], capture_output=True, timeout=TIMEOUT)
        self.assertEqual((r.returncode, r.stdout.decode(), r.stderr), (2, fault, b""))
        r = subprocess.run([e2e.talapply(), "--kit-check", KIT], capture_output=True, timeout=TIMEOUT)
        self.assertEqual((r.returncode, r.stdout.decode(), r.stderr), (0, f"{KIT}: a sound kit: BITFROST's form, 2 roles\n", b""))

    def test_the_exported_kit_is_sound_and_not_written_twice(self):
        out = os.path.join(self.dir, "mykit")
        r = subprocess.run([e2e.talapply(), "--kit-export", out], capture_output=True, timeout=TIMEOUT)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
        self.assertEqual(sorted(os.listdir(out)), ["artist.bin", "coder.bin", "dist.bin", "end.bin", "general.bin",
                                                   "kit.json", "main.bin", "musician.bin"])
        r = subprocess.run([e2e.talapply(), "--kit-check", out], capture_output=True, timeout=TIMEOUT)
        self.assertEqual(r.stdout.decode(), f"{out}: a sound kit: TALVERIMOND's form, 4 roles\n")
        r = subprocess.run([e2e.talapply(), "--kit-export", out], capture_output=True, timeout=TIMEOUT)
        self.assertEqual((r.returncode, r.stderr.decode()), (1, f"talapply: {out}/kit.json: File exists\n"))


if __name__ == "__main__":
    e2e.main()
