# SPDX-License-Identifier: MIT
"""What one caller's address can take, through the SSH and telnet recipes
with Debian's sshd and inetutils-inetd and telnetd (deploy/talapply-limits,
callers from 127.0.0.2 and 127.0.0.3 on loopback): the calls at once from
one address, the applications it may save in an hour, the free space the
inbox keeps; each call's line in the session log (parsed), with the
caller's address; and the line a caller reads after the closing screen."""

import os
import shutil
import unittest

import deploy_common as common
from deploy_common import e2e, peers

BUSY = "Your address has {} calls on the form already; please finish one of them first."
SENT = "Your address sent {} applications this hour; please call again later."
FULL = "The inbox is full at the moment; please call again later."


class TelnetLimits(unittest.TestCase):

    def setUp(self):
        common.need_root(self)
        self.inbox = common.make_inbox(self)
        self.log = common.log_file(self)

    def server(self, **settings):
        telnetd = peers.TelnetServer(e2e.talapply(), self.inbox, {"LOG": self.log, **settings})
        self.addCleanup(telnetd.close)
        return telnetd

    def call(self, telnetd, source):
        return common.open_pane(self, telnetd.client(source))

    def test_one_address_holds_at_most_its_calls(self):
        telnetd = self.server(PER_ADDRESS=2)
        first, second = self.call(telnetd, "127.0.0.2"), self.call(telnetd, "127.0.0.2")
        e2e.wait_main(first)
        e2e.wait_main(second)
        third = self.call(telnetd, "127.0.0.2")
        common.wait_line(third, BUSY.format(2))
        third.exit_status()  # the call ends
        e2e.wait_main(self.call(telnetd, "127.0.0.3"))  # another address is served
        first.send_keys("Escape")
        first.exit_status()
        e2e.wait_main(self.call(telnetd, "127.0.0.2"))  # and the place is free again

    def test_a_call_is_one_log_line_and_saves_are_counted_per_address(self):
        telnetd = self.server(SAVES=1, NOTE="We answer within a week.")
        pane = self.call(telnetd, "127.0.0.2")
        common.complete_application(pane, "Telly")
        common.wait_line(pane, "The group has your application, saved as Telly.APP. We answer within a week.")
        peers.wait_until(lambda: not telnetd.calls(), what="telnetd to end")
        [session] = common.sessions(self.log)
        self.assertEqual((session["link"], session["from"], session["result"], session["status"]),
                         ("telnet", "127.0.0.2", "saved", "0"))
        self.assertEqual(session["file"], common.saved(self.inbox)[0])
        again = self.call(telnetd, "127.0.0.2")
        common.wait_line(again, SENT.format(1))
        again.exit_status()
        e2e.wait_main(self.call(telnetd, "127.0.0.3"))
        self.assertEqual(len(common.saved(self.inbox)), 1)

    def test_no_call_is_taken_when_the_inbox_is_short_of_room(self):
        free_mib = shutil.disk_usage(self.inbox).free >> 20
        telnetd = self.server(KEEP_FREE=free_mib + 1024)
        pane = self.call(telnetd, "127.0.0.2")
        common.wait_line(pane, FULL)
        pane.exit_status()
        self.assertEqual(os.listdir(self.inbox), [])
        self.assertEqual(common.sessions(self.log), [], "no form was started")


class SshLimits(unittest.TestCase):

    def setUp(self):
        common.need_root(self)
        self.inbox = common.make_inbox(self)
        self.log = common.log_file(self)
        self.sshd = peers.SshServer(e2e.talapply(), self.inbox, settings={"LOG": self.log, "PER_ADDRESS": 1,
                                                                           "SAVES": 1})
        self.addCleanup(self.sshd.close)

    def call(self, source):
        return common.open_pane(self, self.sshd.client("-tt", "-b", source))

    def test_one_address_one_call_and_one_application_an_hour(self):
        first = self.call("127.0.0.2")
        e2e.wait_main(first)
        second = self.call("127.0.0.2")
        common.wait_line(second, BUSY.format(1))
        self.assertEqual(second.exit_status(), 1)
        other = self.call("127.0.0.3")
        e2e.wait_main(other)
        other.send_keys("Escape")
        other.exit_status()
        common.complete_application(first, "Shelly")
        common.wait_line(first, "The group has your application, saved as Shelly.APP.")
        first.exit_status()
        again = self.call("127.0.0.2")
        common.wait_line(again, SENT.format(1))
        self.assertEqual(again.exit_status(), 1)
        self.assertEqual([(s["link"], s["from"], s["result"]) for s in common.sessions(self.log)],
                         [("ssh", "127.0.0.3", "left"), ("ssh", "127.0.0.2", "saved")])


if __name__ == "__main__":
    common.main()
