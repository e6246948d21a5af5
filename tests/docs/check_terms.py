#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The TERM names of BBS terminals in the documents against the program.

    check_terms.py PROGRAM README PAGE

`PROGRAM --help` names the TERM values for which auto picks the BBS profile
("for TERM a, b or c,"), generated from the program's own table.  Every
place of README that lists them ("picks ... for TERM `a`, `b` or `c`") and
the manual page's list (the first "for TERM" after a "picks") must name
exactly those, in that order; a README list that ends "and the like" names
some of them, in their order.  Lists of TERM values for other choices (line
mode's) do not follow a "picks".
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


def page_terms(page_text):
    """The list after "for TERM" in the page, its macros taken apart."""
    words = []
    started = picked = False
    for line in page_text.splitlines():
        if not started:
            picked = picked or "picks" in line
            started = picked and line.rstrip().endswith("for TERM")
            continue
        line = line.replace(r"\-", "-")
        if line.startswith(".BR "):
            words.append("".join(a.strip('"') for a in line[4:].split()))
        elif line.startswith(".B "):
            words.append(line[3:].strip())
        else:
            words.append(line.strip())
        if re.search(r"[;.]$", words[-1]):
            break
    listing = " ".join(words).rstrip(";.")
    return names_of(listing) if started else None


class Terms(unittest.TestCase):
    program = readme = page = None

    @classmethod
    def setUpClass(cls):
        r = subprocess.run([cls.program, "--help"], capture_output=True, text=True, timeout=TIMEOUT_S)
        cls.terms = help_terms(r.stdout)

    def test_help_names_them(self):
        self.assertTrue(self.terms, "--help names no TERM list")

    def test_readme(self):
        with open(self.readme, encoding="utf-8") as f:
            lists = readme_lists(f.read())
        self.assertTrue(any(not partial for _, partial in lists), "README lists no TERM names in full")
        for names, partial in lists:
            if partial:
                self.assertEqual(names, [t for t in self.terms if t in names], "a partial list")
                self.assertTrue(set(names) <= set(self.terms), names)
            else:
                self.assertEqual(names, self.terms)

    def test_page(self):
        with open(self.page, encoding="utf-8") as f:
            self.assertEqual(page_terms(f.read()), self.terms)


class Parsers(unittest.TestCase):
    """The readers on the shapes they take apart."""

    def test_shapes(self):
        self.assertEqual(help_terms("and for TERM ansi, pc3 or\n cons25, else xterm"), ["ansi", "pc3", "cons25"])
        self.assertEqual(readme_lists("picks x for TERM `a`, `b`\nor `c`; else, it picks for TERM `a` and the like,"
                                      " taken for TERM `dumb`"),
                         [(["a", "b", "c"], False), (["a"], True)])
        self.assertEqual(page_terms("taken for TERM\n.B dumb\npicks\n.B cp437\nfor TERM\n.BR ansi ,\n"
                                    ".BR ansi\\-bbs ,\n.B pc3\nor\n.BR cons25 ;\nelse"),
                         ["ansi", "ansi-bbs", "pc3", "cons25"])


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    Terms.program, Terms.readme, Terms.page = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)


if __name__ == "__main__":
    main()
