"""luit as a code page 437 terminal (tmux running luit -encoding CP437):
CP437 bytes written by the program show as their glyphs, and a character
typed on the UTF-8 side reaches the program as its CP437 byte."""

import sys
import unittest

import deploy_common as common
from deploy_common import peers

# Writes CP437 bytes, then reports the bytes of one keystroke in hex, then
# waits for a line so that the pane stays open while it is read.
PROGRAM = r"""
import os, sys, tty
os.write(1, bytes([0x84, 0x94, 0x81, 0xDB, 0xC9, 0xCD, 0xBB, 0xB0, 0x9C]) + b"\r\n")
tty.setraw(0)
got = os.read(0, 16)
os.write(1, b"got " + got.hex().encode() + b"\r\n")
os.read(0, 16)
"""


class Luit(unittest.TestCase):

    def test_cp437_both_ways(self):
        pane = common.open_pane(self, peers.luit([sys.executable, "-c", PROGRAM]))
        pane.wait_text("äöü█╔═╗░£")
        pane.send_text("ä")
        pane.wait_text("got 84")
        pane.send_keys("Enter")
        self.assertEqual(pane.exit_status(), 0)


if __name__ == "__main__":
    common.main()
