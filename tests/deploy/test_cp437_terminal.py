"""talapply in code page 437 on a real code page 437 terminal: tmux running
Debian's luit -encoding CP437 around `talapply --charset cp437`.  The pane
shows exactly what a UTF-8 run shows, and an "ä" typed reaches the program
as the raw byte 0x84 and is saved as it."""

import os
import unittest

import deploy_common as common
from deploy_common import e2e, peers

HANDLE = "J\u00e4rvi"  # 0x84 in code page 437


class Cp437Terminal(unittest.TestCase):

    def screens(self, command):
        """The main screen, the general form with the handle typed, and the
        saved file, for one run of command in a pane of its own."""
        pane = common.open_pane(self, command)
        main = e2e.wait_main(pane)
        pane.send_keys("Enter")
        row, col, _ = e2e.GEN_FIELDS[0]
        pane.wait_for(lambda: pane.cursor() == (col, row, True), what="the cursor on the handle")
        pane.send_text(HANDLE)
        pane.wait_for(lambda: e2e.span(pane.text(), row, col, len(HANDLE)) == HANDLE, what="the handle's echo")
        form = pane.text()
        pane.send_keys(*["Enter"] * (len(e2e.GEN_FIELDS) + len(e2e.ROLES[0][2])))
        e2e.wait_saved(pane, HANDLE + ".APP")
        self.assertEqual(pane.exit_status(), 0)
        with open(os.path.join(pane.cwd, HANDLE + ".APP"), "rb") as f:
            return main, form, f.read()

    def test_luit_shows_what_utf8_shows_and_types_cp437(self):
        utf8 = self.screens([e2e.talapply(), "--charset", "utf8"])
        cp437 = self.screens(peers.luit([e2e.talapply(), "--charset", "cp437"]))
        self.assertEqual(cp437[0], utf8[0], "the main screen differs")
        self.assertEqual(cp437[1], utf8[1], "the general form differs")
        self.assertEqual(cp437[2], utf8[2], "the files differ")
        row, col, _ = e2e.GEN_FIELDS[0]
        at = (row - 1) * 80 + col - 1
        self.assertEqual(cp437[2][at:at + len(HANDLE)], b"J\x84rvi")


if __name__ == "__main__":
    common.main()
