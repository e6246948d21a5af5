# SPDX-License-Identifier: MIT
"""The systemd units of deploy/: each folder's units pass `systemd-analyze
verify`, and every service is sandboxed, `systemd-analyze security`
rating its exposure below 3.0 (0 is the safest, 10 the least safe).  Both
read the files only; no unit is started."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEPLOY = os.path.join(ROOT, "deploy")
MOST_EXPOSURE = 3.0
# The recipes' own programs, which need not be installed where the units are
# verified; verify checks that what ExecStart names can run, so they stand
# in as /bin/true.  Everything else the units name must exist here.
OWN_PROGRAM = re.compile(r"(?<=[=\s-])(/usr/bin/tal\S*|/usr/local/\S*)")


def analyze():
    path = shutil.which("systemd-analyze")
    if path is None:
        raise unittest.SkipTest("systemd-analyze is not installed (make deps installs systemd)")
    return path


def folders():
    """The folders of deploy/ that hold units, with their unit files."""
    units = {}
    for path in sorted(glob.glob(os.path.join(DEPLOY, "*", "*.s*"))):
        if path.endswith((".service", ".socket")):
            units.setdefault(os.path.dirname(path), []).append(path)
    return units


class Units(unittest.TestCase):

    def test_each_folder_verifies(self):
        tool = analyze()
        self.assertTrue(folders(), "no unit files under deploy/")
        for folder, units in folders().items():
            with self.subTest(os.path.basename(folder)), tempfile.TemporaryDirectory() as tmp:
                copies = []
                for unit in units:
                    with open(unit, encoding="utf-8") as f:
                        text = OWN_PROGRAM.sub("/bin/true", f.read())
                    copies.append(os.path.join(tmp, os.path.basename(unit)))
                    with open(copies[-1], "w", encoding="utf-8") as f:
                        f.write(text)
                proc = subprocess.run([tool, "verify", "--man=no", *copies], capture_output=True, text=True,
                                      timeout=60, stdin=subprocess.DEVNULL)
                self.assertEqual((proc.returncode, proc.stdout + proc.stderr), (0, ""))

    def test_every_service_is_sandboxed(self):
        tool = analyze()
        services = [u for units in folders().values() for u in units if u.endswith(".service")]
        self.assertTrue(services, "no services under deploy/")
        for service in services:
            name = os.path.basename(service)
            with self.subTest(name):
                proc = subprocess.run([tool, "security", "--offline=yes", "--no-pager", service],
                                      capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
                found = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", proc.stdout)
                self.assertIsNotNone(found, proc.stdout + proc.stderr)
                print(f"{name}: exposure {found.group(1)}")
                self.assertLess(float(found.group(1)), MOST_EXPOSURE, proc.stdout)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
