"""One run on a real terminal from the menu through both forms of the
musician role: answers typed and edited in their gaps, the cut at a field's
limit, the typing colour, and the role form taking the whole screen."""

import os
import unittest

import talapply_e2e as e2e

ROW_FREE = 16  # the general form's first free-text line


class Forms(unittest.TestCase):

    def wait_cursor(self, pane, col, row):
        pane.wait_for(lambda: pane.cursor() == (col, row, True),
                      what=f"the cursor at column {col}, row {row}")

    def wait_span(self, pane, row, col, text):
        rows = []

        def seen():
            rows[:] = pane.text()
            return e2e.span(rows, row, col, len(text)) == text

        pane.wait_for(seen, what=f"{text!r} at column {col}, row {row}")
        return rows

    def test_musician_run_through_both_forms(self):
        with e2e.start() as pane:
            e2e.wait_main(pane)
            pane.send_keys("Enter")  # the highlight starts on the musician
            rows = self.wait_span(pane, *e2e.GEN_TITLE)
            self.assertFalse(e2e.menu_shown(rows))

            # Handle: Backspace and Left erase the last character typed.
            (hr, hc, _), (nr, nc, nlimit), (cr, cc, climit) = e2e.GEN_FIELDS[:3]
            self.wait_cursor(pane, hc, hr)
            pane.send_text("Zorbaxx")
            self.wait_span(pane, hr, hc, "Zorbaxx")
            pane.send_keys("BSpace", "Left")
            self.wait_span(pane, hr, hc, "Zorba  ")
            pane.send_text("Q")
            self.wait_span(pane, hr, hc, "ZorbaQ ")
            self.wait_cursor(pane, hc + 6, hr)
            pane.send_keys("Enter")

            # Real name: seven characters too many are dropped; the "]" after
            # the gap stays.
            self.wait_cursor(pane, nc, nr)
            name = e2e.answer("Real", nlimit - 1 + 7)
            pane.send_text(name)
            rows = self.wait_span(pane, nr, nc, name[:nlimit - 1] + "]")
            self.wait_cursor(pane, nc + nlimit - 1, nr)
            pane.send_keys("Enter")

            # City: a full answer ends right before the "/" it shares with
            # the country.
            self.wait_cursor(pane, cc, cr)
            # Only now has every key of the real name surely been taken: the
            # cut and the "]" are checked again on the settled screen.
            self.assertEqual(e2e.span(pane.text(), nr, nc, nlimit), name[:nlimit - 1] + "]",
                             "the characters beyond the real name's limit reached the screen")
            city = e2e.answer("City", climit - 1)
            pane.send_text(city)
            self.wait_span(pane, cr, cc, city + "/")
            pane.send_keys("Enter")

            rest = e2e.GEN_FIELDS[3:]
            answers = [e2e.answer(f"g{i}", min(limit - 1, 9)) for i, (_, _, limit) in enumerate(rest)]
            free = rest.index((ROW_FREE, 5, 72))
            answers[free] = e2e.answer("Free", 71 + 1)  # one more than the line takes
            _, cells = e2e.fill_form(pane, rest, answers, "general")
            self.assertTrue(all(e2e.has_colour(c, e2e.TYPED) for c in e2e.span(cells, ROW_FREE, 5, 71)),
                            "a free-text answer is not green on black")
            self.assertEqual(e2e.span(cells, ROW_FREE, 76, 1)[0].char, " ",
                             "column 76 of a free-text line stays blank")
            # After the last Enter the musician form replaces the screen.
            title_row, title_col, title = e2e.ROLES[0][1]
            rows = self.wait_span(pane, title_row, title_col, title)
            screen = "\n".join(rows)
            for typed in ("ZorbaQ", name[:nlimit - 1], city, answers[free][:71]):
                self.assertNotIn(typed, screen, "an answer of the general form is left on the role form")

            fields = e2e.ROLES[0][2]
            answers = [e2e.answer(f"m{i}", limit - 1) for i, (_, _, limit) in enumerate(fields)]
            # The unit text after the rating's gap is not overwritten.
            rating = fields.index((11, 64, 5))
            answers[rating] = "9999"
            last_rows, cells = e2e.fill_form(pane, fields, answers, "musician")
            self.assertEqual(e2e.span(last_rows, 11, 64, 10), "9999/1000]")
            # The answers are typed green on black, whatever the gap's colour.
            self.assertTrue(all(e2e.has_colour(c, e2e.TYPED) for c in e2e.span(cells, 8, 51, 26)),
                            "the musician form's first answer is not green on black")

            e2e.wait_saved(pane, "ZorbaQ.APP")
            self.assertEqual(pane.exit_status(), 0)
            self.assertEqual(os.listdir(pane.cwd), ["ZorbaQ.APP"])
            self.assertEqual(os.path.getsize(os.path.join(pane.cwd, "ZorbaQ.APP")), 4000)


if __name__ == "__main__":
    e2e.main()
