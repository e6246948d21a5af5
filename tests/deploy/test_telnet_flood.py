# SPDX-License-Identifier: MIT
"""The telnet recipe against a flood, in a network namespace of the test's
own: Debian's inetutils-inetd with the recipe's line, and the recipe's
nftables rules (deploy/telnet/talapply-telnet.nft) on the test's port.  A
flood of connections from 127.0.0.2, far past what inetd's guard allows in
a minute, leaves inetd serving: a caller from 127.0.0.3 gets the form."""

import ctypes
import os
import re
import socket
import subprocess
import unittest

import deploy_common as common
from deploy_common import e2e, peers

CLONE_NEWNET = 0x40000000
FLOOD = 500  # past inetd's 400 a minute


def own_network():
    """Moves this test's process into a network namespace of its own, with
    only its loopback, up; every server and client it starts is there too."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        raise unittest.SkipTest("no network namespace of our own: " + os.strerror(ctypes.get_errno()))
    subprocess.run([peers.need("ip"), "link", "set", "lo", "up"], check=True, timeout=peers.TIMEOUT)


def load_rules(port):
    """The recipe's rules, for the test's port in place of 23."""
    with open(os.path.join(peers.DEPLOY, "telnet", "talapply-telnet.nft"), encoding="utf-8") as f:
        rules, n = re.subn(r"\bdport 23\b", f"dport {port}", f.read())
    if n != 2:
        raise RuntimeError("deploy/telnet/talapply-telnet.nft no longer has its two rules for port 23")
    subprocess.run([peers.need("nft"), "-f", "-"], input=rules.encode(), check=True, timeout=peers.TIMEOUT)


def flood(port, source, count):
    """Opens and at once closes `count` connections from `source`; how
    many were taken."""
    taken = 0
    for _ in range(count):
        with socket.socket() as s:
            s.bind((source, 0))
            s.settimeout(peers.TIMEOUT)
            try:
                s.connect(("127.0.0.1", port))
                taken += 1
            except ConnectionRefusedError:
                pass
    return taken


class TelnetFlood(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if os.getuid() != 0:
            raise unittest.SkipTest("the recipe's accounts and the rules need root")
        own_network()

    def setUp(self):
        self.inbox = common.make_inbox(self)
        self.telnetd = peers.TelnetServer(e2e.talapply(), self.inbox)
        self.addCleanup(self.telnetd.close)
        load_rules(self.telnetd.port)

    def test_a_flood_from_one_address_leaves_the_form_to_others(self):
        taken = flood(self.telnetd.port, "127.0.0.2", FLOOD)
        print(f"{taken} of {FLOOD} connections from 127.0.0.2 taken")
        self.assertLessEqual(taken, 40, "the rules let the flood through")
        pane = common.open_pane(self, self.telnetd.client("127.0.0.3"))
        e2e.wait_main(pane)
        self.assertIsNone(self.telnetd.proc.poll(), "inetd ended")
        self.assertNotIn("looping", self.telnetd.log())
        pane.send_keys("Escape")
        pane.exit_status()


if __name__ == "__main__":
    common.main()
