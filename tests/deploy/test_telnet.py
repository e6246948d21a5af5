"""The telnet recipe (deploy/telnet) with Debian's inetutils-inetd,
inetutils-telnetd and telnet client: the form appears, Esc ends the call,
one complete application arrives in the inbox, a silent caller is let go at
the wrapper's idle limit, and a caller past its last line is refused."""

import os
import signal
import time
import unittest

import deploy_common as common
from deploy_common import e2e, peers


class Telnet(unittest.TestCase):

    def setUp(self):
        common.need_root(self)
        self.inbox = common.make_inbox(self)
        self.telnetd = peers.TelnetServer(e2e.talapply(), self.inbox)
        self.addCleanup(self.telnetd.close)

    def calls_ended(self):
        return not self.telnetd.calls()

    def test_form_over_telnet_and_esc_ends_the_call(self):
        pane = common.open_pane(self, self.telnetd.client())
        e2e.wait_main(pane)
        pane.send_keys("Escape")
        pane.exit_status()  # the client ends when the server closes the call
        peers.wait_until(self.calls_ended, what="telnetd to end")
        self.assertEqual(os.listdir(self.inbox), [], "the call's empty directory is removed")

    def test_client_killed_ends_talapply(self):
        pane = common.open_pane(self, self.telnetd.client())
        e2e.wait_main(pane)
        talapply = common.wait_talapply([self.telnetd.proc.pid])
        os.kill(pane.pid(), signal.SIGKILL)
        peers.wait_until(lambda: not peers.alive(talapply), timeout=5, what="talapply to end after the hang-up")
        peers.wait_until(self.calls_ended, what="telnetd to end")

    def test_complete_application(self):
        pane = common.open_pane(self, self.telnetd.client())
        answers = common.complete_application(pane, "Telly")
        peers.wait_until(self.calls_ended, what="telnetd to end")
        saved = common.saved(self.inbox)
        self.assertEqual([os.path.basename(p) for p in saved], ["Telly.APP"])
        with open(saved[0], "rb") as f:
            data = f.read()
        self.assertEqual(len(data), 4000)
        # Each answer in its gap, as typed through telnet.
        for (row, col, _), text in zip(e2e.GEN_FIELDS, answers):
            at = (row - 1) * 80 + col - 1
            self.assertEqual(data[at:at + len(text)], text.encode("cp437"), f"row {row}, column {col}")


if __name__ == "__main__":
    common.main()


class TelnetLimits(unittest.TestCase):
    IDLE = 2

    def setUp(self):
        common.need_root(self)
        self.inbox = common.make_inbox(self)
        self.telnetd = peers.TelnetServer(e2e.talapply(), self.inbox, {"IDLE": self.IDLE, "CALLS": 1})
        self.addCleanup(self.telnetd.close)

    def test_a_silent_caller_is_let_go_at_the_idle_limit(self):
        pane = common.open_pane(self, self.telnetd.client())
        e2e.wait_main(pane)
        shown = time.monotonic()
        peers.wait_until(lambda: not self.telnetd.calls(), timeout=self.IDLE + 10, what="the silent call to end")
        self.assertGreaterEqual(time.monotonic() - shown, self.IDLE - 0.5, "the call ended before the idle limit")
        self.assertEqual(os.listdir(self.inbox), [])

    def test_the_caller_past_the_last_line_is_refused(self):
        first = common.open_pane(self, self.telnetd.client())
        e2e.wait_main(first)
        second = common.open_pane(self, self.telnetd.client())
        common.wait_line(second, "All lines are busy; please call again later.")
        second.exit_status()  # the call ends
        self.assertEqual(len(self.telnetd.calls()), 1)
        # The line is free again once its caller leaves.
        first.send_keys("Escape")
        first.exit_status()
        e2e.wait_main(common.open_pane(self, self.telnetd.client()))
