"""What the recipe tests share: the end-to-end helpers (tests/e2e) on the
import path, an inbox directory of each test's own, and the wait for
talapply's own process among a server's sessions."""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import peers  # noqa: E402
import talapply_e2e as e2e  # noqa: E402
import tmuxpane  # noqa: E402


def make_inbox(test):
    """A fresh inbox directory, removed when the test ends."""
    inbox = tempfile.mkdtemp(prefix="talapply-inbox-")
    test.addCleanup(shutil.rmtree, inbox, True)
    return inbox


def saved(inbox):
    """The files in a recipe's drop box: the paths of every file in its
    sessions' directories, sorted."""
    found = []
    for session in sorted(os.listdir(inbox)):
        found += [os.path.join(inbox, session, name) for name in sorted(os.listdir(os.path.join(inbox, session)))]
    return found


def need_root(test):
    """Skips the test unless it runs as root, which the recipes' accounts need."""
    if os.getuid() != 0:
        test.skipTest("the recipes' accounts need root (a mount namespace of their own)")


def open_pane(test, command, **kwargs):
    pane = tmuxpane.Pane(command, e2e.WIDTH, e2e.HEIGHT, **kwargs)
    test.addCleanup(pane.close)
    return pane


def talapply_pids(root_pids):
    """The talapply processes below any of root_pids."""
    found = []
    for root in root_pids:
        found += [p for p in [root, *peers.descendants(root)] if peers.process_name(p) == "talapply"]
    return found


def wait_talapply(root_pids):
    """Waits for exactly one talapply below root_pids; its pid."""
    return peers.wait_until(lambda: (lambda p: p[0] if len(p) == 1 else None)(talapply_pids(root_pids)),
                            what="talapply's process")


def main():
    e2e.main()
