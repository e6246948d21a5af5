#!/usr/bin/env python3
"""A program's manual page against the program.

    check_manpage.py PAGE PROGRAM VERSION

- groff renders PAGE (`groff -ww -man -z`) without a warning or an error;
- its .TH line names VERSION, and `PROGRAM --version` prints it;
- the options tagged in its OPTIONS section are exactly the options
  `PROGRAM --help` lists, so that neither drifts from the other.

Both lists are read generically, so that the check keeps working as options
come and go: in the page, every option written in the tag line of a .TP
paragraph of the OPTIONS section; in --help, every option that begins an
indented line (`  --name VALUE   text`, `  -0   text`, or `  -h, --help`).
"""
import re
import subprocess
import sys
import unittest

OPTION = r"--?[A-Za-z0-9][-A-Za-z0-9]*"
TIMEOUT_S = 30


def roff_plain(line):
    """A roff line's text: font escapes dropped, \\- as a minus."""
    line = re.sub(r"\\f(\[[^]]*\]|\(..|.)", "", line)
    line = line.replace(r"\-", "-").replace(r"\&", "")
    return line


def page_options(page_text):
    """The options in the tags of the OPTIONS section's .TP paragraphs."""
    options = set()
    section = None
    tag_next = False
    for line in page_text.splitlines():
        if line.startswith(".SH"):
            section = line[3:].strip().strip('"')
            tag_next = False
            continue
        if section != "OPTIONS":
            continue
        if re.match(r"\.TP\b", line):
            tag_next = True
            continue
        if tag_next:
            tag_next = False
            # A macro line's arguments are its words (.B, .BI, .BR, ...).
            text = roff_plain(re.sub(r"^\.[A-Z]+\s*", "", line))
            words = re.findall(r'"[^"]*"|\S+', text)
            for word in words:
                for part in re.split(r"[,|\s]+", word.strip('"')):
                    if re.fullmatch(OPTION, part):
                        options.add(part)
    return options


def help_options(help_text):
    """The options that begin the indented lines of --help's text."""
    options = set()
    head = re.compile(r"^\s+(%s(?:,\s*%s)*)(?:[ =]|$)" % (OPTION, OPTION))
    for line in help_text.splitlines():
        m = head.match(line)
        if m:
            options.update(re.findall(OPTION, m.group(1)))
    return options


def run(argv):
    return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=TIMEOUT_S)


class ManualPage(unittest.TestCase):
    page = program = version = None

    @classmethod
    def setUpClass(cls):
        with open(cls.page, encoding="utf-8") as f:
            cls.text = f.read()

    def test_renders_without_warnings(self):
        r = run(["groff", "-ww", "-man", "-z", self.page])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "", "groff's warnings")

    def test_version_is_the_programs(self):
        th = next(l for l in self.text.splitlines() if l.startswith(".TH "))
        self.assertIn(" %s\"" % self.version, th)
        r = run([self.program, "--version"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout, r"^\S+ %s\n$" % re.escape(self.version))

    def test_options_equal_help(self):
        r = run([self.program, "--help"])
        self.assertEqual(r.returncode, 0, r.stderr)
        in_help = help_options(r.stdout)
        in_page = page_options(self.text)
        self.assertIn("--help", in_help, "--help's own text lists no --help:\n" + r.stdout)
        self.assertEqual(
            (sorted(in_page - in_help), sorted(in_help - in_page)), ([], []),
            "(in the page but not in --help, in --help but not in the page)")


class Parsers(unittest.TestCase):
    """The two readers on the shapes they must take apart."""

    def test_help_lines(self):
        text = ("Usage: prog [--plain | --json] [-0] FILE...\n"
                "  (no option)  the view\n"
                "  --plain      plain text\n"
                "  --outdir DIR the directory\n"
                "  --idle-timeout=SECONDS\n"
                "  -0           NUL ends names\n"
                "  -h, --help   this text\n"
                "--notify runs CMD (not indented: prose)\n"
                "  menu  Up, Down  move\n"
                "  0      the exit status\n")
        self.assertEqual(help_options(text),
                         {"--plain", "--outdir", "--idle-timeout", "-0", "-h", "--help"})

    def test_page_tags(self):
        text = ("\n.SH DESCRIPTION\n.TP\n.B \\-\\-not\\-an\\-option\n"
                ".SH OPTIONS\n.TP\n.BI \\-\\-outdir \" DIR\"\ntext \\-\\-plain\n"
                ".TP\n.BR \\-\\-charset \" \" auto | utf8\n"
                ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\n.TP\n.B \\-0\n"
                ".SH EXIT STATUS\n.TP\n.B \\-\\-late\n")
        self.assertEqual(page_options(text), {"--outdir", "--charset", "-h", "--help", "-0"})


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    ManualPage.page, ManualPage.program, ManualPage.version = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)


if __name__ == "__main__":
    main()
