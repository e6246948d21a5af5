# SPDX-License-Identifier: MIT
"""A group's own kit in headless chromium: talweb started with --kit on the
second kit (tests/support/kit, BITFROST, two roles).  The page is named for
the group; an application for each role is typed into the page, and the
saved file is read back by talread --kit into JSON and CSV with the kit's
keys, and into a gallery that names the group."""

import csv
import io
import json
import os
import subprocess
import unittest
import urllib.request

import talweb_support as support
from talweb_support import PATHS

KIT = os.path.join(support.HERE, "..", "support", "kit")
HIGHLIGHT = 1  # the lit menu entry's background: the kit's PC colour 4, ANSI colour 1 (red)
MENU_COL = 30
GENERAL = [((6, 13, 21), "kestrel"), ((8, 13, 41), "kestrel@frost.example"), ((10, 13, 21), "Finland")]
# role: menu row, the form's title and its place, its fields with answers
ROLES = {
    "pixel": (11, (2, 70, "pixeller"), [((6, 26, 31), "Deluxe Paint"), ((8, 26, 31), "cold blues"),
                                       ((10, 20, 3), "12"), ((13, 5, 71), "a harbour at night"),
                                       ((14, 5, 71), "in sixteen colours")]),
    "tracker": (12, (2, 71, "tracker"), [((6, 21, 21), "Impulse Tracker"),
                                         ((8, 21, 51), "https://example.org/tune.it")]),
}
KEYS = {
    "pixel": ["tools", "colours", "years", "best_1", "best_2"],
    "tracker": ["tracker", "tune"],
}


def form_steps(fields):
    steps = []
    for (row, col, limit), answer in fields:
        steps += [{"waitCursor": [col, row]}, {"type": answer},
                  {"waitSpan": [row, col, answer[:limit - 1]]}, {"press": "Enter"}]
    return steps


def talread(*args):
    program = os.path.join(os.path.dirname(PATHS["talweb"]), "talread")
    r = subprocess.run([program, "--kit", KIT, *args], capture_output=True, text=True, timeout=support.TIMEOUT)
    if r.returncode != 0 or r.stderr:
        raise AssertionError(f"talread {' '.join(args)}: status {r.returncode}: {r.stderr}")
    return r.stdout


class KitPage(unittest.TestCase):

    def setUp(self):
        self.web = support.Talweb(args=["--kit", KIT])
        self.addCleanup(self.web.cleanup)

    def test_the_page_names_the_group(self):
        with urllib.request.urlopen(self.web.url + "/", timeout=support.TIMEOUT) as r:
            page = r.read().decode("utf-8")
        self.assertIn("<title>BITFROST application form</title>", page)
        self.assertIn("<h1>Apply to BITFROST</h1>", page)
        self.assertNotIn("TALVERIMOND", page.split("<main>")[0])

    def complete_application(self, role):
        menu_row, (title_row, title_col, title), fields = ROLES[role]
        steps = [{"waitState": "open"}, {"waitBg": [11, MENU_COL, HIGHLIGHT]}]
        if menu_row != 11:
            steps += [{"press": "ArrowDown"}, {"waitBg": [menu_row, MENU_COL, HIGHLIGHT]}]
        steps.append({"press": "Enter"})
        steps += form_steps(GENERAL)
        steps.append({"waitSpan": [title_row, title_col, title]})
        steps += form_steps(fields)
        steps += [{"waitState": "closed"}, {"rows": "closing"}]
        seen = support.run_page(self.web.url + "/", steps)
        self.assertIsNone(seen["error"], seen["console"][-5:])
        self.assertEqual(self.web.saved(), ["kestrel.APP"])
        self.assertEqual(seen["closed"], {"code": 1000, "reason": "status 0"})
        self.assertEqual(seen["rows"]["closing"][19].rstrip(),
                         " " * 18 + "Your application was saved as   kestrel.APP")

        saved = os.path.join(self.web.inbox, "kestrel.APP")
        doc = json.loads(talread("--json", saved))[0]
        self.assertEqual(doc["role"], role)
        self.assertEqual(doc["answers"]["general"],
                         {"handle": "kestrel", "mail": "kestrel@frost.example", "country": "Finland"})
        self.assertEqual(doc["answers"]["role"], dict(zip(KEYS[role], [a for _, a in fields])))
        rows = list(csv.DictReader(io.StringIO(talread("--csv", saved))))
        self.assertEqual(len(rows), 1)
        self.assertEqual(rows[0]["role"], role)
        self.assertEqual(rows[0]["mail"], "kestrel@frost.example")
        self.assertEqual({k: rows[0][f"{role}_{k}"] for k in KEYS[role]}, doc["answers"]["role"])

        gallery = os.path.join(self.web.dir, "gallery")
        talread("--html", gallery, saved)
        with open(os.path.join(gallery, "index.html"), encoding="utf-8") as f:
            index = f.read()
        self.assertIn("<h1>BITFROST applications</h1>", index)
        self.assertIn(f'<a href="{role}.html">{role} (1)</a>', index)

    def test_pixel(self):
        self.complete_application("pixel")

    def test_tracker(self):
        self.complete_application("tracker")


if __name__ == "__main__":
    support.main()
