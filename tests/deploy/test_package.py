# SPDX-License-Identifier: MIT
"""The Debian package as built from this tree (cpack into a folder of the
test's own): its copyright file is package/copyright, in Debian's
machine-readable format with the project's files under the MIT (Expat)
licence and a text for every licence it names, the same text as LICENSE;
its changelog is in Debian's format, of its version and maintainer;
lintian finds no error and no warning in it; and, in a hardened build, the packaged
programs pass hardening-check."""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from debian import changelog
from debian import copyright as dep5

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
BUILD = None  # the build tree, from --talapply


def need(program):
    path = shutil.which(program)
    if path is None:
        raise AssertionError(f"{program} is not installed (make deps installs it)")
    return path


def words(text):
    """A licence text as its words, whatever its folding and its '.' lines."""
    return re.sub(r"(?m)^\s*\.\s*$", "", text).split()


def cache(name):
    with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
        found = re.search(rf"(?m)^{name}:[A-Z]+=(.*)$", f.read())
    return found.group(1) if found else ""


class Package(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="talapply-package-")
        subprocess.run([need("cpack"), "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                        "-B", cls.tmp], check=True, capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
        debs = [n for n in os.listdir(cls.tmp) if n.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.tmp, debs[0])
        cls.root = os.path.join(cls.tmp, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True, timeout=60)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_the_copyright_file(self):
        with open(os.path.join(ROOT, "package", "copyright"), encoding="utf-8") as f:
            source = f.read()
        with open(os.path.join(self.root, "usr/share/doc/talapply/copyright"), encoding="utf-8") as f:
            self.assertEqual(f.read(), source, "the package carries package/copyright")
        parsed = dep5.Copyright(source.splitlines(keepends=True), strict=True)
        self.assertEqual(parsed.header.format, FORMAT)
        everything = parsed.find_files_paragraph("src/app/main.cpp")
        self.assertEqual(everything.files, ("*",))
        self.assertEqual(everything.license.synopsis, "Expat")
        self.assertIn("the talapply authors", everything.copyright)
        # Every licence named has its text, in its paragraph or one of its own.
        texts = {p.license.synopsis: p.license.text for p in parsed.all_license_paragraphs()}
        for files in parsed.all_files_paragraphs():
            with self.subTest(" ".join(files.files)):
                name = files.license.synopsis
                self.assertTrue(files.license.text or texts.get(name), f"no text for the licence {name}")
        with open(os.path.join(ROOT, "LICENSE"), encoding="utf-8") as f:
            licence = f.read()
        self.assertIn("Copyright (c) 2026 the talapply authors", licence)
        self.assertEqual(words(texts["Expat"]), words(licence.split("\n\n", 2)[2]), "LICENSE and Expat differ")

    def test_lintian_finds_no_error_and_nothing_about_the_copyright(self):
        proc = subprocess.run([need("lintian"), "--fail-on", "none", "--tag-display-limit", "0", "-I", "-E", "--pedantic",
                               self.deb],
                              capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
        print(proc.stdout, end="")
        self.assertEqual(proc.returncode, 0, proc.stderr)  # tags do not fail the run, lintian failing does
        tags = [line for line in proc.stdout.splitlines() if re.match(r"[EWIPX]: ", line)]
        self.assertEqual([t for t in tags if "copyright" in t], [])
        self.assertEqual([t for t in tags if re.match(r"[EW]: ", t)], [])

    def test_the_changelog(self):
        with gzip.open(os.path.join(self.root, "usr/share/doc/talapply/changelog.gz"), "rt", encoding="utf-8") as f:
            log = changelog.Changelog(f.read(), strict=True)
        self.assertEqual(log.package, "talapply")
        self.assertEqual(str(log.version), subprocess.run(["dpkg-deb", "-f", self.deb, "Version"], capture_output=True,
                                                          text=True, check=True, timeout=30).stdout.strip())
        self.assertEqual(log.author, subprocess.run(["dpkg-deb", "-f", self.deb, "Maintainer"], capture_output=True,
                                                    text=True, check=True, timeout=30).stdout.strip())

    def test_the_programs_are_hardened(self):
        if cache("TALAPPLY_SANITIZE") == "ON" or cache("TALAPPLY_FUZZ") == "ON" or \
                cache("CMAKE_BUILD_TYPE") not in ("Release", "RelWithDebInfo", "MinSizeRel"):
            self.skipTest("a sanitizer, fuzz or unoptimized build has no FORTIFY")
        bindir = os.path.join(self.root, "usr/bin")
        programs = [os.path.join(bindir, n) for n in sorted(os.listdir(bindir))]
        self.assertIn(os.path.join(bindir, "talapply"), programs)
        proc = subprocess.run([need("hardening-check"), "--nocfprotection", *programs], capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)


def main():
    global BUILD
    parser = argparse.ArgumentParser()
    parser.add_argument("--talapply", required=True)
    parser.add_argument("--talread")
    args, rest = parser.parse_known_args()
    BUILD = os.path.dirname(os.path.abspath(args.talapply))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
