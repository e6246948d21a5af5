# SPDX-License-Identifier: MIT
"""The page in headless chromium, against a talweb of the test's own.

A complete application for each role is typed into the page as a person
types it; the same keys go to a local run of talapply in a real terminal
(tmux, 80x25, the same inbox options).  The inbox file must be byte for byte
the local run's, and the page's terminal rows the terminal's rows at the
menu and at the closing screen.  A screenshot of the menu is kept."""

import os
import unittest

import talweb_support as support
from talweb_support import PATHS

import talapply_e2e as e2e  # noqa: E402  (tests/e2e, put on the path by talweb_support)
import test_roles as roles  # noqa: E402
import tmuxpane  # noqa: E402

GREEN = 2  # the highlighted menu entry's background


def trimmed(rows):
    return [r.rstrip() for r in rows]


def closing_screen(lines):
    """The 25 rows of the closing screen found in lines (its text rows are
    rows 15 to 19), right-trimmed; None when it is not there."""
    at = e2e.find_closing(lines)
    if at < 14:
        return None
    screen = trimmed(lines[at - 14:at + 11])
    return screen + [""] * (25 - len(screen))


def answers_of(key):
    """The menu index, Down presses, file name and both forms' answers of a
    role, as the local terminal tests type them."""
    index, downs, handle, filename = roles.RUNS[key]
    role_name, title, fields = e2e.ROLES[index]
    gen = roles.form_answers("g", e2e.GEN_FIELDS)
    gen[0] = handle
    return index, downs, filename, title, fields, gen, roles.form_answers(role_name[0], fields)


def local_run(key, inbox):
    """The role typed into talapply on a real terminal; its menu rows, its
    closing screen and its file."""
    index, downs, filename, (title_row, title_col, title), fields, gen, role = answers_of(key)
    with tmuxpane.Pane([e2e.talapply(), "--save-dir", inbox], 80, 25) as pane:
        menu = trimmed(e2e.wait_main(pane))
        for step in range(1, downs + 1):
            pane.send_keys("Down")
            e2e.wait_highlight(pane, e2e.MENU[step % 4][0])
        pane.send_keys("Enter")
        e2e.fill_form(pane, e2e.GEN_FIELDS, gen, "general")
        pane.wait_for(lambda: e2e.span(pane.text(), title_row, title_col, len(title)) == title,
                      what="the role form's title")
        e2e.fill_form(pane, fields, role, "role")
        e2e.wait_saved(pane, filename)
        closing = closing_screen(pane.history())
    with open(os.path.join(inbox, filename), "rb") as f:
        return menu, closing, f.read()


def form_steps(fields, answers):
    """The page's steps for one form: for each field, the cursor on it, the
    answer typed and seen, Enter."""
    steps = []
    for (row, col, limit), answer in zip(fields, answers):
        steps += [{"waitCursor": [col, row]}, {"type": answer},
                  {"waitSpan": [row, col, answer[:limit - 1]]}, {"press": "Enter"}]
    return steps


def page_steps(key, screenshot):
    index, downs, _, (title_row, title_col, title), fields, gen, role = answers_of(key)
    steps = [{"waitState": "open"}, {"waitBg": [e2e.MENU[0][0], e2e.MENU_COL, GREEN]}, {"rows": "menu"},
             {"screenshot": screenshot}]
    for step in range(1, downs + 1):
        steps += [{"press": "ArrowDown"}, {"waitBg": [e2e.MENU[step % 4][0], e2e.MENU_COL, GREEN]}]
    steps.append({"press": "Enter"})
    steps += form_steps(e2e.GEN_FIELDS, gen)
    steps.append({"waitSpan": [title_row, title_col, title]})
    steps += form_steps(fields, role)
    steps += [{"waitState": "closed"}, {"rows": "closing"}]
    return steps


class Page(unittest.TestCase):

    def setUp(self):
        e2e.PATHS["talapply"] = PATHS["talapply"]
        self.web = support.Talweb()
        self.addCleanup(self.web.cleanup)

    def complete_application(self, key):
        local_inbox = os.path.join(self.web.dir, "local-inbox")
        os.makedirs(local_inbox)
        menu, closing, reference = local_run(key, local_inbox)
        self.assertEqual(len(reference), 4000)
        filename = roles.RUNS[key][3]

        seen = support.run_page(self.web.url + "/", page_steps(key, support.artefact(f"talweb-menu-{key}.png")))
        self.assertIsNone(seen["error"], seen["console"][-5:])
        self.assertEqual(self.web.saved(), [filename])
        with open(os.path.join(self.web.inbox, filename), "rb") as f:
            got = f.read()
        self.assertEqual(got[:2000], reference[:2000], "the general form's record")
        self.assertEqual(got[2000:], reference[2000:], "the role form's record")

        self.assertEqual(trimmed(seen["rows"]["menu"]), menu, "the menu's rows")
        self.assertIsNotNone(closing, "the local run's closing screen")
        self.assertEqual(closing_screen(seen["rows"]["closing"]), closing, "the closing screen's rows")
        self.assertEqual(seen["closed"], {"code": 1000, "reason": "status 0"})
        self.assertEqual(seen["state"], "closed")
        self.assertIn("Thank you", seen["status"])
        self.assertEqual(seen["renderer"], "webgl")
        self.assertTrue(os.path.getsize(support.artefact(f"talweb-menu-{key}.png")) > 10000, "the screenshot")

        # The session's log line; no talapply left.
        support.wait_until(lambda: self.web.session_lines(), "the session's log line")
        line = self.web.session_lines()[0]
        self.assertRegex(line, r"^talweb: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ 127\.0\.0\.1 origin "
                               + self.web.origin + r" ok, talapply status 0, \d+\.\d s$")
        self.assertEqual(self.web.children(), [])

    def test_musician(self):
        self.complete_application("musician")

    def test_coder(self):
        self.complete_application("coder")

    def test_artist(self):
        self.complete_application("artist")

    def test_dist(self):
        self.complete_application("dist")


if __name__ == "__main__":
    support.main()
