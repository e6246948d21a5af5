# SPDX-License-Identifier: MIT
"""What `make run` would install on a fresh machine, read from `make -n
run` (the commands make would run, none of them run): only what building
and running the programs need, never the tests' servers, browser or tools,
which `make test` brings."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Building and running may need the tool chain and the development files of
# what the programs include or link (Debian names those *-dev); the tests'
# own library is not among them.
TOOLS = {"cmake", "g++", "make"}
TEST_ONLY_DEV = {"libgtest-dev"}
# Among what the tests bring, the packages an applicant's machine must never
# get from `make run`: servers (openssh-server enables sshd on install),
# the browser, the checkers and the terminal peers.
NEVER = {"openssh-server", "inetutils-telnetd", "inetutils-inetd", "chromium", "strace", "ansilove", "tmux",
         "lintian", "devscripts", "luit", "nginx", "npm"}


def would_install(target):
    """The packages the commands of `make -n TARGET` check for and would
    install, in a build folder that does not exist yet."""
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    with tempfile.TemporaryDirectory(prefix="talapply-make-") as build:
        out = subprocess.run(["make", "-n", "--no-print-directory", target, f"BUILD={build}"], cwd=ROOT, env=env,
                             capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL, check=True).stdout
    lists = re.findall(r"for p in ([^;]*); do", out)
    return {name for names in lists for name in names.split()}, out


class MakeRun(unittest.TestCase):

    def test_run_installs_only_what_building_and_running_need(self):
        packages, out = would_install("run")
        self.assertTrue({"g++", "cmake"} <= packages, out)
        for name in sorted(packages):
            with self.subTest(name):
                self.assertTrue(name in TOOLS or (name.endswith("-dev") and name not in TEST_ONLY_DEV),
                                f"make run would install {name}")
                self.assertNotIn(name, NEVER)
        self.assertNotIn("apt-get download", out, "make run would download a test peer")
        # A fresh tree is configured without the tests, which need GoogleTest.
        self.assertIn("-DTALAPPLY_TESTS=OFF", out)

    def test_test_brings_the_peers(self):
        packages, out = would_install("test")
        run_packages, _ = would_install("run")
        self.assertTrue(run_packages < packages)
        self.assertTrue({"openssh-server", "inetutils-telnetd", "tmux", "libgtest-dev", "lintian"} <= packages, out)
        self.assertIn("-DTALAPPLY_TESTS=ON", out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
