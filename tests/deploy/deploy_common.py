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
import test_sysop  # noqa: E402  (tests/e2e: the log's lines, parsed)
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


def complete_application(pane, handle):
    """Fills in a whole musician's application on pane, from the main
    screen to the closing line; the general form's answers."""
    e2e.wait_main(pane)
    pane.send_keys("Enter")  # the musician's form
    answers = [e2e.answer(f"t{i}", min(4, limit - 1)) for i, (_, _, limit) in enumerate(e2e.GEN_FIELDS)]
    answers[0] = handle
    e2e.fill_form(pane, e2e.GEN_FIELDS, answers, "general")
    _, (title_row, title_col, title), fields = e2e.ROLES[0]
    pane.wait_for(lambda: e2e.span(pane.text(), title_row, title_col, len(title)) == title,
                  what="the musician form's title")
    e2e.fill_form(pane, fields, [e2e.answer(f"m{i}", min(3, limit - 1)) for i, (_, _, limit) in enumerate(fields)],
                  "musician")
    e2e.wait_saved(pane, f"{handle}.APP")
    return answers


def wait_line(pane, line):
    """Waits for `line` among what pane ever showed."""
    pane.wait_for(lambda: any(line in row for row in pane.history()), what=repr(line))


def log_file(test):
    """A log file path in a folder of its own, which the form's account
    may create the file in."""
    folder = tempfile.mkdtemp(prefix="talapply-log-")
    os.chmod(folder, 0o1777)
    test.addCleanup(shutil.rmtree, folder, True)
    return os.path.join(folder, "talapply.log")


def sessions(log):
    """The session lines of a log file, their fields; none before it exists."""
    if not os.path.exists(log):
        return []
    return [fields for what, fields in test_sysop.log_lines(log) if what == "session"]


def main():
    e2e.main()
