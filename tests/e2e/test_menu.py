"""The role menu on a real terminal, from the start to Esc."""

import os
import unittest

import talapply_e2e as e2e

MUSICIAN, CODER, ARTIST, DIST = (row for row, _ in e2e.MENU)


class Menu(unittest.TestCase):

    def test_moves_wrap_and_esc_ends_without_a_file(self):
        with e2e.start() as pane:
            first = e2e.wait_main(pane)
            self.assertEqual(first[24].strip(), "", "row 25 of the main screen is blank")
            # key, the entry highlighted afterwards
            moves = (
                ("Up", DIST),        # wraps from the first entry to the last
                ("Down", MUSICIAN),  # and back
                ("Down", CODER),
                ("Down", ARTIST),
                ("Down", DIST),
                ("P", MUSICIAN),     # uppercase P moves like Down
                ("H", DIST),         # uppercase H like Up
                ("Up", ARTIST),
            )
            for key, row in moves:
                if len(key) == 1:
                    pane.send_text(key)
                else:
                    pane.send_keys(key)
                rows = e2e.wait_highlight(pane, row)
                self.assertEqual(rows, first, f"after {key} the screen's text changed")
            # Keys the menu ignores; the Up behind them shows where the
            # highlight stood when it arrived.  Two h to one p, so that h and
            # p taken for H and P could not cancel out.
            pane.send_text("hphx 1")
            pane.send_keys("Left", "Right", "Home", "F1", "BSpace", "Up")
            e2e.wait_highlight(pane, CODER)
            pane.send_keys("Escape")
            self.assertEqual(pane.exit_status(), 0)
            lines = pane.history()
            self.assertEqual(e2e.closing_line(lines), "",
                             "the closing screen, with no saved-file line:\n" + "\n".join(lines))
            self.assertEqual(os.listdir(pane.cwd), [], "Esc must not touch any file")


if __name__ == "__main__":
    e2e.main()
