"""The SSH recipe's inbox with Debian's sshd: two callers at once with the
same handle both complete their forms, each into a file of its own that
the form's account cannot find again, and a caller who goes away ends
their talapply within a second."""

import os
import signal
import subprocess
import time
import unittest

import deploy_common as common
from deploy_common import e2e, peers

HANDLE = "Twin"


def answers(tag, fields):
    return [e2e.answer(f"{tag}{i}", min(6, limit - 1)) for i, (_, _, limit) in enumerate(fields)]


class SshInbox(unittest.TestCase):

    def setUp(self):
        common.need_root(self)
        self.inbox = common.make_inbox(self)
        self.sshd = peers.SshServer(e2e.talapply(), self.inbox)
        self.addCleanup(self.sshd.close)

    def test_two_callers_with_one_handle_each_get_their_file(self):
        panes = [common.open_pane(self, self.sshd.client("-tt")) for _ in range(2)]
        gen = {}
        role = {}
        for tag, pane in zip("AB", panes):
            e2e.wait_main(pane)
            pane.send_keys("Down", "Enter")  # the coder's form
            gen[tag] = [HANDLE] + answers(tag, e2e.GEN_FIELDS)[1:]
        # A saves the general form first, then B, each into its session's
        # directory; then both finish.
        files = {}
        for tag, pane in zip("AB", panes):
            e2e.fill_form(pane, e2e.GEN_FIELDS, gen[tag], "general")
            files[tag] = peers.wait_until(
                lambda: next((p for p in common.saved(self.inbox)
                              if p.endswith(f"/{HANDLE}.APP") and p not in files.values()), None),
                what=f"{tag}'s general form saved as {HANDLE}.APP")
        for tag, pane in zip("AB", panes):
            role[tag] = answers(tag.lower(), e2e.ROLES[1][2])
            e2e.fill_form(pane, e2e.ROLES[1][2], role[tag], "coder")
        for pane in panes:
            e2e.wait_saved(pane, f"{HANDLE}.APP")
        self.assertEqual(common.saved(self.inbox), sorted(files.values()))
        for tag, path in files.items():
            with open(path, "rb") as f:
                data = f.read()
            self.assertEqual(len(data), 4000, path)
            for base, fields, texts in ((0, e2e.GEN_FIELDS, gen[tag]), (2000, e2e.ROLES[1][2], role[tag])):
                for (row, col, _), text in zip(fields, texts):
                    at = base + (row - 1) * 80 + col - 1
                    self.assertEqual(data[at:at + len(text)], text.encode("cp437"), f"{path}: row {row}, column {col}")
        self.assert_out_of_reach(files["A"])

    def assert_out_of_reach(self, path):
        """What code running as the form's account could try on another
        applicant's file it does not know the session directory of: list
        the inbox, guess the name, overwrite or remove it under that name.
        Each fails, and the file is unchanged."""
        with open(path, "rb") as f:
            before = f.read()
        inbox, name = self.inbox, os.path.basename(path)
        tries = [  # what it runs              what it tried
            (f"ls -a {inbox}",                  "listing the inbox"),
            (f"cat {inbox}/*/{name}",           "reading it through a pattern"),
            (f"cat {inbox}/{name}",             "reading it at the inbox's top"),
            (f"find {inbox} -name '*.APP'",     "finding it"),
            (f"rm -r {inbox}/*",                "removing everything"),
        ]
        for command, what in tries:
            with self.subTest(what):
                proc = subprocess.run(
                    self.sshd.accounts.run(["/bin/sh", "-c", command], user=self.sshd.accounts.FORM),
                    capture_output=True, timeout=peers.TIMEOUT, stdin=subprocess.DEVNULL)
                self.assertNotEqual(proc.returncode, 0, proc.stdout)
                self.assertNotIn(name.encode(), proc.stdout)
                self.assertNotIn(before[:40], proc.stdout)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_alt_and_a_key_does_nothing(self):
        pane = common.open_pane(self, self.sshd.client("-tt"))
        e2e.wait_main(pane)
        pane.send_keys("M-x", "M-q")
        pane.send_keys("Down")
        e2e.wait_highlight(pane, e2e.MENU[1][0])  # still on the menu, which still moves
        pane.send_keys("Enter")
        row, col, _ = e2e.GEN_FIELDS[0]
        pane.wait_for(lambda: pane.cursor() == (col, row, True), what="the cursor on the handle")
        pane.send_text("a")
        pane.send_keys("M-x")
        pane.send_text("b")
        pane.wait_for(lambda: e2e.span(pane.text(), row, col, 3) == "ab ", what="'ab' alone in the handle")
        self.assertEqual(pane.cursor(), (col + 2, row, True))

    def test_a_killed_client_ends_talapply_within_a_second(self):
        pane = common.open_pane(self, self.sshd.client("-tt"))
        e2e.wait_main(pane)
        pane.send_keys("Enter")
        e2e.fill_form(pane, e2e.GEN_FIELDS[:1], ["Gone"], "general")
        talapply = common.wait_talapply([self.sshd.proc.pid])
        os.kill(pane.pid(), signal.SIGKILL)
        start = time.monotonic()
        peers.wait_until(lambda: not peers.alive(talapply), timeout=5, what="talapply to end after the hang-up")
        took = time.monotonic() - start
        print(f"talapply ended {took:.3f} s after the client was killed")
        self.assertLess(took, 1.0)


if __name__ == "__main__":
    common.main()
