"""The inbox on a real terminal (tmux): --save-dir keeps every application
(a second one of the same handle takes the next free name, which the
closing line names), and --notify tells a command of each one through its
environment, never with the applicant's text in its command line; its
failure is logged to standard error only where that is not the screen."""

import os
import shlex
import tempfile
import shutil
import time
import unittest

import talapply_e2e as e2e

# A handle a shell would run if it ever reached a command line.
HOSTILE = "$(touch x);'\"`touch y`"


class Inbox(unittest.TestCase):

    def setUp(self):
        self.inbox = tempfile.mkdtemp(prefix="talapply-inbox-")
        self.addCleanup(shutil.rmtree, self.inbox, True)

    def run_form(self, handle, args, stderr_to=None):
        """One run from a shell in tmux, through both forms of the coder;
        returns the pane after the closing line."""
        pane = e2e.start_shell()
        self.addCleanup(pane.close)
        redirect = f" 2>{shlex.quote(stderr_to)}" if stderr_to else ""
        pane.send_text(" ".join(shlex.quote(a) for a in [e2e.talapply(), *args]) + redirect + "; echo status=$?")
        pane.send_keys("Enter")
        e2e.wait_main(pane)
        pane.send_keys("Down", "Enter")
        e2e.fill_form(pane, e2e.GEN_FIELDS, [handle] + [""] * (len(e2e.GEN_FIELDS) - 1), "general")
        e2e.fill_form(pane, e2e.ROLES[1][2], ["c"] * len(e2e.ROLES[1][2]), "coder")
        pane.wait_for(lambda: "status=0" in pane.history(), what="the run to end with 0")
        return pane

    def wait_file(self, path):
        deadline = time.monotonic() + 10
        while not os.path.exists(path):
            self.assertLess(time.monotonic(), deadline, f"{path} never came")
            time.sleep(0.01)
        with open(path, encoding="utf-8") as f:
            return f.read()

    def test_two_runs_of_one_handle_keep_both_and_each_is_notified(self):
        told = os.path.join(self.inbox, "..", os.path.basename(self.inbox) + ".told")
        self.addCleanup(lambda: [os.unlink(p) for p in (told + "1", told + "2") if os.path.exists(p)])
        for n, name in ((1, "Ann.APP"), (2, "Ann-2.APP")):
            # The command is the sysop's own text; the handle reaches it
            # only through HANDLE.
            command = (f"printf '%s|%s|%s|%s\\n' \"$APP_FILE\" \"$HANDLE\" \"$ROLE\" \"$COMPLETE\""
                       f" > {told}{n}.tmp && mv {told}{n}.tmp {told}{n}")
            pane = self.run_form("Ann", ["--save-dir", self.inbox, "--notify", command])
            self.assertIn(e2e.saved_line(name), pane.history())
            self.assertEqual(self.wait_file(f"{told}{n}"),
                             f"{os.path.realpath(self.inbox)}/{name}|Ann|coder|1\n")
        self.assertEqual(sorted(os.listdir(self.inbox)), ["Ann-2.APP", "Ann.APP"])

    def test_a_hostile_handle_runs_nothing(self):
        out = os.path.join(self.inbox, "env.out")
        command = f"env > {out}.tmp && mv {out}.tmp {out}"
        pane = self.run_form(HOSTILE, ["--save-dir", self.inbox, "--notify", command])
        env = dict(line.split("=", 1) for line in self.wait_file(out).splitlines() if "=" in line)
        self.assertEqual(env["HANDLE"], HOSTILE)
        self.assertEqual(env["COMPLETE"], "1")
        for made in ("x", "y"):
            self.assertFalse(os.path.exists(os.path.join(self.inbox, made)))
            self.assertFalse(os.path.exists(os.path.join(pane.cwd, made)))

    def test_a_failing_command_is_logged_only_away_from_the_screen(self):
        # Standard error is the terminal: nothing is written there.
        pane = self.run_form("Ann", ["--save-dir", self.inbox, "--notify", "exit 3"])
        pane.send_text("echo ready-$((2+3))")
        pane.send_keys("Enter")
        pane.wait_for(lambda: "ready-5" in pane.history(), what="the shell to answer")
        history = "\n".join(pane.history())
        self.assertNotIn("notify", history[history.rfind("status=0"):])
        # Standard error to a file: the failure is there.
        log = os.path.join(self.inbox, "..", os.path.basename(self.inbox) + ".log")
        self.addCleanup(lambda: os.path.exists(log) and os.unlink(log))
        self.run_form("Bob", ["--save-dir", self.inbox, "--notify", "exit 3"], stderr_to=log)
        deadline = time.monotonic() + 10
        while "\n" not in self.read(log):
            self.assertLess(time.monotonic(), deadline, "the failure was never logged")
            time.sleep(0.01)
        self.assertRegex(self.read(log), r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ talapply\[\d+\]: notify result=failed "
                                         r"status=3 file=\S+/Bob\.APP\n$")

    @staticmethod
    def read(path):
        with open(path, encoding="utf-8") as f:
            return f.read()


if __name__ == "__main__":
    e2e.main()
