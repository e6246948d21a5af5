#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The TERM names of BBS terminals in the README against the program.

    check_terms.py PROGRAM README

`PROGRAM --help` names the TERM values for which auto picks the BBS profile
("for TERM a, b or c,"), generated from the program's own table, as the
manual page's list is.  The README names only some of them, each list
ending "and the like" ("picks ... for TERM `a`, `c` and the like"): names
of the program's, in its order, never a full copy to keep in step.  Lists
of TERM values for other choices (line mode's) do not follow a "picks".
"""
import re
import subprocess
import sys
import unittest

TIMEOUT_S = 30


def names_of(listing):
    """"a, b, c or d" as its names."""
    return [n.strip() for n in re.split(r",|\bor\b", listing) if n.strip()]


def help_terms(help_text):
    m = re.search(r"for TERM (.+?),\s+else", " ".join(help_text.split()))
    return names_of(m.group(1)) if m else None


def readme_lists(text):
    """Each README list: (names, partial)."""
    flat = " ".join(text.split())
    out = []
    for m in re.finditer(r"picks[^|]{0,80}?for TERM ((?:`[^`]+`(?:, | or | and the like)?)+)", flat):
        listing = m.group(1)
        out.append((re.findall(r"`([^`]+)`", listing), listing.endswith("and the like")))
    return out


class Terms(unittest.TestCase):
    program = readme = None

    @classmethod
    def setUpClass(cls):
        r = subprocess.run([cls.program, "--help"], capture_output=True, text=True, timeout=TIMEOUT_S)
        cls.terms = help_terms(r.stdout)

    def test_help_names_them(self):
        self.assertTrue(self.terms, "--help names no TERM list")

    def test_readme(self):
        with open(self.readme, encoding="utf-8") as f:
            lists = readme_lists(f.read())
        self.assertTrue(lists, "the README names no TERM values of BBS terminals")
        for names, partial in lists:
            self.assertTrue(partial, f"{names}: a README list of them ends \"and the like\"")
            self.assertEqual(names, [t for t in self.terms if t in names], "not the program's, in its order")


class Parsers(unittest.TestCase):
    """The readers on the shapes they take apart."""

    def test_shapes(self):
        self.assertEqual(help_terms("and for TERM ansi, pc3 or\n cons25, else xterm"), ["ansi", "pc3", "cons25"])
        self.assertEqual(readme_lists("picks x for TERM `a`, `b`\nor `c`; else, it picks for TERM `a` and the like,"
                                      " taken for TERM `dumb`"),
                         [(["a", "b", "c"], False), (["a"], True)])


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    Terms.program, Terms.readme = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
