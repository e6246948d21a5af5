# SPDX-License-Identifier: MIT
"""The SSH recipe's account (deploy/ssh) seen from the host itself: with
the recipe's wrapper as its login shell and, as for an open form, an empty
password, every local way into it (su from another user, su -s, runuser -l,
login) gives the form on a terminal and one refusing line without one,
never a shell."""

import os
import shutil
import subprocess
import tempfile
import unittest

import deploy_common as common
from deploy_common import e2e, peers

MARK = "MARK$((6*7))"  # a shell that ran it would print MARK42
REFUSAL = b"talapply: the application form needs a terminal; connect with ssh -t\n"


class Account(unittest.TestCase):

    def setUp(self):
        common.need_root(self)
        self.inbox = common.make_inbox(self)
        wrapper_dir = tempfile.mkdtemp(prefix="talapply-account-")
        os.chmod(wrapper_dir, 0o755)
        self.addCleanup(shutil.rmtree, wrapper_dir, True)
        self.log = common.log_file(self)
        self.accounts = peers.ssh_account(e2e.talapply(), self.inbox, wrapper_dir, settings={"LOG": self.log})
        self.addCleanup(self.accounts.close)
        self.form = self.accounts.FORM

    def test_a_terminal_gets_the_form(self):
        ways = [  # what                        command                             run by
            ("su from a local user",            ["su", self.form],                   self.accounts.LOCAL),
            ("su -s /bin/sh from a local user", ["su", "-s", "/bin/sh", self.form], self.accounts.LOCAL),
            ("su - from a local user",          ["su", "-", self.form],              self.accounts.LOCAL),
            ("runuser -l",                      ["runuser", "-l", self.form],        None),
            ("login",                           ["login", self.form],                None),
        ]
        for what, command, user in ways:
            with self.subTest(what):
                pane = common.open_pane(self, self.accounts.run(command, user=user))
                e2e.wait_main(pane)
                talapply = common.wait_talapply([pane.pid()])
                self.assertEqual(os.stat(f"/proc/{talapply}").st_uid, self.accounts.uid)
                pane.send_keys("Escape")
                self.assertEqual(pane.exit_status(), 0)
                pane.close()
        self.assertEqual(os.listdir(self.inbox), [])

    def test_a_session_not_from_sshd_is_logged_as_local(self):
        # A local user's own SSH_CONNECTION, kept by su -p, is no caller's
        # address.
        forged = "203.0.113.9 4000 127.0.0.1 22"
        pane = common.open_pane(self, self.accounts.run(["su", "-p", self.form], user=self.accounts.LOCAL),
                                env={"SSH_CONNECTION": forged})
        e2e.wait_main(pane)
        pane.send_keys("Escape")
        self.assertEqual(pane.exit_status(), 0)
        [session] = common.sessions(self.log)
        self.assertEqual((session["link"], session["from"], session["result"]), ("local", "-", "left"))

    def test_a_command_without_a_terminal_is_refused(self):
        ways = [  # what                           command                                           run by
            ("su -c from a local user",            ["su", self.form, "-c", f"echo {MARK}"],            self.accounts.LOCAL),
            ("su -s /bin/sh -c from a local user", ["su", "-s", "/bin/sh", self.form, "-c", f"echo {MARK}"],
             self.accounts.LOCAL),
            ("runuser -l -c",                      ["runuser", "-l", self.form, "-c", f"echo {MARK}"], None),
        ]
        for what, command, user in ways:
            with self.subTest(what):
                proc = subprocess.run(self.accounts.run(command, user=user), input=f"echo {MARK}\n".encode(),
                                      capture_output=True, timeout=peers.TIMEOUT, start_new_session=True)
                self.assertNotIn(b"MARK42", proc.stdout + proc.stderr)
                self.assertTrue(proc.stderr.endswith(REFUSAL), proc.stderr)
                self.assertEqual(proc.returncode, 1)
        self.assertEqual(os.listdir(self.inbox), [])


if __name__ == "__main__":
    common.main()
