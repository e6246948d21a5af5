"""The telnet recipe (deploy/telnet) with Debian's inetutils-telnetd and
telnet client: the form appears, Esc ends the call, and one complete
application arrives in the inbox."""

import os
import signal
import unittest

import deploy_common as common
from deploy_common import e2e, peers


class Telnet(unittest.TestCase):

    def setUp(self):
        self.inbox = common.make_inbox(self)
        self.telnetd = peers.TelnetServer(e2e.talapply(), self.inbox)
        self.addCleanup(self.telnetd.close)

    def calls_ended(self):
        return self.telnetd.calls and all(p.poll() is not None for p in self.telnetd.calls)

    def test_form_over_telnet_and_esc_ends_the_call(self):
        pane = common.open_pane(self, self.telnetd.client())
        e2e.wait_main(pane)
        pane.send_keys("Escape")
        pane.exit_status()  # the client ends when the server closes the call
        peers.wait_until(self.calls_ended, what="telnetd to end")
        self.assertEqual(os.listdir(self.inbox), [])

    def test_client_killed_ends_talapply(self):
        pane = common.open_pane(self, self.telnetd.client())
        e2e.wait_main(pane)
        talapply = common.wait_talapply([p.pid for p in self.telnetd.calls])
        os.kill(pane.pid(), signal.SIGKILL)
        peers.wait_until(lambda: not peers.alive(talapply), timeout=5, what="talapply to end after the hang-up")
        peers.wait_until(self.calls_ended, what="telnetd to end")

    def test_complete_application(self):
        pane = common.open_pane(self, self.telnetd.client())
        e2e.wait_main(pane)
        pane.send_keys("Enter")  # the musician's form
        answers = [e2e.answer(f"t{i}", min(4, limit - 1)) for i, (_, _, limit) in enumerate(e2e.GEN_FIELDS)]
        answers[0] = "Telly"
        e2e.fill_form(pane, e2e.GEN_FIELDS, answers, "general")
        _, (title_row, title_col, title), fields = e2e.ROLES[0]
        pane.wait_for(lambda: e2e.span(pane.text(), title_row, title_col, len(title)) == title,
                      what="the musician form's title")
        e2e.fill_form(pane, fields, [e2e.answer(f"m{i}", min(3, limit - 1))
                                     for i, (_, _, limit) in enumerate(fields)], "musician")
        e2e.wait_saved(pane, "Telly.APP")
        peers.wait_until(self.calls_ended, what="telnetd to end")
        self.assertEqual(os.listdir(self.inbox), ["Telly.APP"])
        with open(os.path.join(self.inbox, "Telly.APP"), "rb") as f:
            data = f.read()
        self.assertEqual(len(data), 4000)
        # Each answer in its gap, as typed through telnet.
        for (row, col, _), text in zip(e2e.GEN_FIELDS, answers):
            at = (row - 1) * 80 + col - 1
            self.assertEqual(data[at:at + len(text)], text.encode("cp437"), f"row {row}, column {col}")


if __name__ == "__main__":
    common.main()
