#!/usr/bin/env python3
"""Every command the README and the manual pages show, run or checked, so
that none goes stale.

    shown_commands.py SOURCE_DIR BUILD_DIR APPLICATIONS_DIR DOCUMENT...

A DOCUMENT ending in .md is markdown: its commands are the lines of its
fenced code blocks marked `sh`, and in the sections for users (headings
"## For the ...") every code block is fenced and marked: `sh` for commands,
`text` for what a program shows.  Any other DOCUMENT is a manual page: its
commands are the lines of the .EX blocks of its EXAMPLES section.  In both,
a line ending in a backslash continues on the next, and `# ...` after a
blank is a comment.  Each command is checked as the first rule of RULES that
matches it says; a command that no rule matches fails.

Commands that are run (talread, talapply --help) run through /bin/sh in a
fresh copy of APPLICATIONS_DIR (kestrel.APP, inbox/ and the rest, made by
make_applications) where `build` is the build tree and `talapply` and
`talread` are on the PATH, as after `make run` or an install.  They must end
with status 0, write nothing on standard error, and produce something:
output, or a file that was not there.
"""
import fnmatch
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

TIMEOUT_S = 60
PROGRAMS = ("talapply", "talread")


def command_lines(numbered_lines):
    """Commands from (line number, text) pairs: continuations joined,
    comments dropped, blanks made single."""
    found = []
    pending = ""
    for number, line in numbered_lines:
        pending += line
        if pending.endswith("\\"):
            pending = pending[:-1] + " "
            continue
        command = re.split(r"\s#\s", " " + pending, maxsplit=1)[0].strip()
        pending = ""
        if command and not command.startswith("#"):
            found.append((number, " ".join(command.split())))
    return found


def commands(readme_text):
    """The commands of a markdown text's `sh` blocks, with line numbers."""
    lines = []
    block = None
    for number, line in enumerate(readme_text.splitlines(), 1):
        fence = re.match(r"^```\s*(\S*)", line)
        if fence:
            block = fence.group(1) if block is None else None
        elif block == "sh":
            lines.append((number, line))
    return command_lines(lines)


# roff escapes as the text they print in an example.  Rules: one per line.
ROFF_ESCAPES = [
    ("\\-", "-"),
    ("\\(aq", "'"),
    ("\\(dq", '"'),
    ("\\&", ""),
    ("\\%", ""),
    ("\\e", "\\"),  # last: what it leaves is no escape
]


def page_commands(page_text):
    """The commands of a manual page's EXAMPLES .EX blocks, with line
    numbers."""
    lines = []
    section = None
    example = False
    for number, line in enumerate(page_text.splitlines(), 1):
        if line.startswith(".SH"):
            section = line[3:].strip().strip('"')
        elif section == "EXAMPLES" and line.startswith(".EX"):
            example = True
        elif line.startswith(".EE"):
            example = False
        elif example:
            for escape, text in ROFF_ESCAPES:
                line = line.replace(escape, text)
            lines.append((number, line))
    return command_lines(lines)


def unmarked_blocks(readme_text):
    """Code blocks in the users' sections that are not fenced `sh` or `text`."""
    bad = []
    in_users = False
    fenced = False
    previous_blank = True
    for number, line in enumerate(readme_text.splitlines(), 1):
        if line.startswith("## "):
            in_users = line.startswith("## For the ")
        fence = re.match(r"^```\s*(\S*)", line)
        if fence:
            if not fenced and in_users and fence.group(1) not in ("sh", "text"):
                bad.append(number)
            fenced = not fenced
        elif in_users and not fenced and previous_blank and line.startswith("    ") and line.strip():
            bad.append(number)  # an indented block: fence and mark it
        previous_blank = not line.strip() or (previous_blank and line.startswith("    "))
    return bad


class Context:
    def __init__(self, source, build, applications):
        self.source = os.path.abspath(source)
        self.build = os.path.abspath(build)
        self.applications = os.path.abspath(applications)
        self.bin = tempfile.mkdtemp(prefix="readme-bin-")
        for program in PROGRAMS:
            os.symlink(os.path.join(self.build, program), os.path.join(self.bin, program))
        self.env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ.get("PATH", ""),
                        MANPAGER="cat", PAGER="cat", TERM="dumb")
        with open(os.path.join(self.build, "CMakeCache.txt"), encoding="utf-8") as f:
            self.version = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", f.read(), re.M).group(1)

    def close(self):
        shutil.rmtree(self.bin, ignore_errors=True)

    def program(self, word):
        name = os.path.basename(word)
        return os.path.join(self.build, name) if name in PROGRAMS else word


def sh(ctx, argv, cwd=None):
    return subprocess.run(argv, cwd=cwd, env=ctx.env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=TIMEOUT_S)


def files_in(top):
    out = {}
    for root, _, names in os.walk(top, followlinks=False):
        for name in names:
            path = os.path.join(root, name)
            out[os.path.relpath(path, top)] = os.path.getsize(path)
    return out


# The checks.  Each takes the test case, the context and the command, and
# fails the test case when the command would not work as the README says.

def run(t, ctx, command):
    sandbox = tempfile.mkdtemp(prefix="readme-run-")
    try:
        work = os.path.join(sandbox, "work")
        shutil.copytree(ctx.applications, work)
        os.symlink(ctx.build, os.path.join(work, "build"))
        before = files_in(work)
        r = sh(ctx, ["/bin/sh", "-c", command], cwd=work)
        t.assertEqual(r.returncode, 0, "status %d, standard error:\n%s" % (r.returncode, r.stderr))
        t.assertEqual(r.stderr, "", "standard error")
        made = {p: n for p, n in files_in(work).items() if p not in before and n > 0}
        t.assertTrue(r.stdout or made, "no output and no file made")
    finally:
        shutil.rmtree(sandbox, ignore_errors=True)


def talapply_parses(t, ctx, command):
    # Interactive: the options must parse, which --version added shows
    # without touching the terminal (a usage error is status 2).
    argv = shlex.split(command)
    r = sh(ctx, [ctx.program(argv[0])] + argv[1:] + ["--version"])
    t.assertEqual((r.returncode, r.stderr), (0, ""), "the options do not parse")
    t.assertEqual(r.stdout, "talapply %s\n" % ctx.version)


def make_dry_run(t, ctx, command):
    # The target exists and its recipe expands (make -n runs nothing).
    argv = shlex.split(command)
    r = sh(ctx, ["make", "-n", "-C", ctx.source] + argv[1:])
    t.assertEqual(r.returncode, 0, r.stderr)


def package_named(t, ctx, command):
    # The file named is the one `make package` makes.
    arch = sh(ctx, ["dpkg", "--print-architecture"]).stdout.strip()
    made = "build/talapply_%s_%s.deb" % (ctx.version, arch)
    named = os.path.normpath(shlex.split(command)[-1])
    t.assertTrue(fnmatch.fnmatchcase(made, named), "%s is not %s" % (named, made))


def manual_page(t, ctx, command):
    # The build's page, as man shows it.
    page = os.path.join(ctx.build, "man", shlex.split(command)[-1] + ".1")
    r = sh(ctx, ["man", "-l", page])
    t.assertEqual(r.returncode, 0, r.stderr)
    t.assertIn("SYNOPSIS", r.stdout)


def ssh_parses(t, ctx, command):
    # ssh -G prints the configuration the command would use, connecting to
    # nothing.
    argv = shlex.split(command)
    r = sh(ctx, ["ssh", "-G"] + argv[1:])
    t.assertEqual(r.returncode, 0, r.stderr)


def installed(t, ctx, command):
    t.assertIsNotNone(shutil.which(shlex.split(command)[0]), "not installed")


# How each kind of command is checked.  Rules: one per line, first match
# wins; `pattern` is matched at the start of the command (words joined by one
# blank, comment dropped).
RULES = [
    # pattern                                             check
    (r"(\./build/)?talapply (--help|--version)$",         run),
    (r"(\./build/)?talapply\b",                           talapply_parses),
    (r"(\./build/)?talread\b",                            run),
    (r"find [^|]*\| (\./build/)?talread\b",               run),
    (r"make\b",                                           make_dry_run),
    (r"(dpkg -i|apt(-get)? install) \S+\.deb$",           package_named),
    (r"man \S+$",                                         manual_page),
    (r"ssh\b",                                            ssh_parses),
    (r"telnet\b",                                         installed),
]


class Documents(unittest.TestCase):
    documents = ctx = None

    def test_users_blocks_are_marked(self):
        for path in self.documents:
            if path.endswith(".md"):
                with self.subTest(document=path), open(path, encoding="utf-8") as f:
                    self.assertEqual(unmarked_blocks(f.read()), [], "lines of unmarked code blocks")

    def test_every_command(self):
        for path in self.documents:
            with open(path, encoding="utf-8") as f:
                text = f.read()
            found = commands(text) if path.endswith(".md") else page_commands(text)
            with self.subTest(document=path):
                self.assertTrue(found, "no command shown")
            for number, command in found:
                with self.subTest(document=os.path.basename(path), line=number, command=command):
                    check = next((c for p, c in RULES if re.match(p, command)), None)
                    self.assertIsNotNone(check, "no rule checks this command: add one to RULES")
                    check(self, self.ctx, command)


class Extraction(unittest.TestCase):
    """The readers of the documents on the shapes they meet."""

    TEXT = "\n".join([
        "## For the group",
        "",
        "```sh",
        "talread kestrel.APP      # a comment",
        "# a comment line",
        "talread --export ans \\",
        "        --outdir art *.APP",
        "```",
        "",
        "```text",
        "make not-a-command",
        "```",
        "",
        "    talread indented.APP",
        "",
        "## Tests",
        "",
        "    make test",
        "```sh",
        "make test",
        "```",
    ])

    def test_commands(self):
        self.assertEqual(commands(self.TEXT), [
            (4, "talread kestrel.APP"),
            (7, "talread --export ans --outdir art *.APP"),
            (20, "make test"),
        ])

    def test_unmarked(self):
        self.assertEqual(unmarked_blocks(self.TEXT), [14])

    def test_page_commands(self):
        page = "\n".join([
            ".SH DESCRIPTION",
            ".EX",
            "talread: X.APP: not an application",
            ".EE",
            ".SH EXAMPLES",
            ".EX",
            "talapply \\-\\-save\\-dir inbox \\e",
            "         \\-\\-notify \\(aqecho \\(dq$ROLE\\(dq\\(aq",
            "find . \\-name \\(aq*.APP\\(aq | talread \\-\\-files\\-from \\- \\e\\-",
            ".EE",
        ])
        self.assertEqual(page_commands(page), [
            (8, "talapply --save-dir inbox --notify 'echo \"$ROLE\"'"),
            (9, "find . -name '*.APP' | talread --files-from - \\-"),
        ])


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    source, build, applications = sys.argv[1:4]
    Documents.documents = sys.argv[4:]
    Documents.ctx = Context(source, build, applications)
    try:
        program = unittest.main(argv=sys.argv[:1], verbosity=2, exit=False)
    finally:
        Documents.ctx.close()
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
