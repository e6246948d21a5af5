# SPDX-License-Identifier: MIT
"""What a sysop who hosts talapply meets, with the program run as boards and
servers run it (plain pipes, a DOOR32.SYS): the inbox checked before any
screen, a caller on a remote link told in plain words why the form ended."""

import os
import resource
import shutil
import subprocess
import tempfile
import unittest

import talapply_e2e as e2e
import test_remote as remote

TIMEOUT = 20


class Sysop(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="talapply-sysop-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.env = dict(os.environ, TERM="xterm")
        self.env.pop("SSH_CONNECTION", None)

    def path(self, name):
        return os.path.join(self.dir, name)

    def door(self):
        """A DOOR32.SYS of a standard I/O door (comm type 2, handle -1)."""
        path = self.path("DOOR32.SYS")
        with open(path, "w", encoding="ascii", newline="") as f:
            f.write(remote.door32(2, -1))
        return path

    def start(self, args, preexec_fn=None, user=None):
        command = [e2e.talapply(), *args]
        if user is not None:
            command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *command]
        proc = subprocess.Popen(command, cwd=self.dir, env=self.env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=preexec_fn)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        caller = remote.Caller(proc.stdout.fileno(), proc.stdin.fileno())
        self.addCleanup(caller.close)
        return proc, caller

    def unwritable_dir(self):
        """A directory this run of talapply cannot write into, and the user
        to run it as (None: ourselves)."""
        inbox = self.path("ro")
        os.mkdir(inbox, 0o555)
        self.addCleanup(os.chmod, inbox, 0o755)
        if os.geteuid() == 0:
            os.chmod(self.dir, 0o755)
            return inbox, 65534  # nobody
        return inbox, None

    def test_the_inbox_is_checked_before_any_screen(self):
        unwritable, user = self.unwritable_dir()
        missing = self.path("missing")
        cases = (
            # args, user, the line on standard error
            (["--save-dir", missing], None, f"talapply: {missing}: No such file or directory"),
            (["--save-dir", self.door()], None, f"talapply: {self.path('DOOR32.SYS')}: Not a directory"),
            (["--save-dir", unwritable], user,
             f"talapply: {unwritable}: applications cannot be saved there: Permission denied"),
            (["--dropfile", self.door(), "--save-dir", unwritable], user,
             f"talapply: {unwritable}: applications cannot be saved there: Permission denied"),
        )
        for args, as_user, line in cases:
            with self.subTest(args=args):
                proc, caller = self.start(args, user=as_user)
                self.assertEqual(remote.wait_exit(proc), 2)
                self.assertEqual(proc.stderr.read().decode(), line + "\n")
                caller.wait(lambda t: caller.eof, "the end of the link")
                self.assertEqual(caller.text(), b"", "no screen before the check")

    def test_a_door_caller_is_told_why_the_form_ended(self):
        # A file-size limit below one record: the first save fails.
        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1000, resource.RLIM_INFINITY))
        inbox = self.path("inbox")
        os.mkdir(inbox)
        proc, caller = self.start(["--dropfile", self.door(), "--save-dir", inbox], preexec_fn=small_files)
        caller.wait_bytes(b"musician", "the main screen")
        caller.send(b"\r" + b"Ann\r" + b"\r" * (len(e2e.GEN_FIELDS) - 1))
        self.assertEqual(remote.wait_exit(proc), 1)
        caller.wait(lambda t: caller.eof, "the end of the link")
        self.assertTrue(caller.text().endswith(
            b"Sorry, your application could not be saved because of a fault on this system. "
            b"Please tell the sysop.\r\n"), caller.text()[-200:])
        self.assertEqual(proc.stderr.read().decode(), f"Error:: {inbox}/Ann.APP: File too large\n")
        self.assertEqual(os.listdir(inbox), [])


if __name__ == "__main__":
    e2e.main()
