"""Pastes on a real terminal (tmux) inside an interactive shell: 400 lines
ending in a shell command, pasted into a field and onto the menu, marked as
a paste (bracketed) and not.  A marked paste stays in the field where it
lands (its first characters, the form still on that field) and never acts on
the menu; marked or not, nothing of it reaches the shell after the run."""

import os
import shlex
import unittest

import talapply_e2e as e2e

LINES = [f"paste line {i:03d}" for i in range(1, 400)] + ["touch MARKER"]
PASTE = "\n".join(LINES) + "\n"
HANDLE_ROW, HANDLE_COL, HANDLE_LIMIT = e2e.GEN_FIELDS[0]


class Paste(unittest.TestCase):

    def start(self):
        pane = e2e.start_shell()
        self.addCleanup(pane.close)
        pane.send_text(f"{shlex.quote(e2e.talapply())}; echo status=$?")
        pane.send_keys("Enter")
        e2e.wait_main(pane)
        return pane

    def paste(self, pane, bracketed):
        pane.tmux("set-buffer", "-b", "lines", "--", PASTE)
        pane.tmux("paste-buffer", "-b", "lines", "-t", pane.target, *(["-p"] if bracketed else []))

    def shell_untouched(self, pane, status):
        """Waits for the run's status and for the shell to have taken every
        byte left after it (it answers a command typed now), then checks that
        nothing of the paste ran there."""
        pane.wait_for(lambda: f"status={status}" in pane.history(), what=f"the run to end with {status}",
                      stop_when_dead=False)
        pane.send_text("echo ready-$((2+3))")
        pane.send_keys("Enter")
        pane.wait_for(lambda: "ready-5" in pane.history(), what="the shell to answer")
        history = "\n".join(pane.history())
        self.assertFalse(os.path.exists(os.path.join(pane.cwd, "MARKER")), "the pasted command ran:\n" + history)
        self.assertNotIn("command not found", history)
        self.assertNotIn("paste line", history[history.rfind(f"status={status}"):])

    def test_bracketed_paste_into_a_field(self):
        pane = self.start()
        pane.send_keys("Enter")
        pane.wait_for(lambda: pane.cursor() == (HANDLE_COL, HANDLE_ROW, True), what="the cursor on the handle")
        self.paste(pane, bracketed=True)
        # The line ends are blanks; the gap takes its first characters.
        first = " ".join(LINES)[:HANDLE_LIMIT - 1]
        pane.wait_for(lambda: e2e.span(pane.text(), HANDLE_ROW, HANDLE_COL, len(first)) == first,
                      what=f"{first!r} in the handle's gap")
        pane.wait_for(lambda: pane.cursor() == (HANDLE_COL + len(first), HANDLE_ROW, True),
                      what="the cursor still in the handle's gap, at its end")
        # Still on that field: a Backspace typed now edits it.
        pane.send_keys("BSpace")
        edited = first[:-1] + " "
        pane.wait_for(lambda: e2e.span(pane.text(), HANDLE_ROW, HANDLE_COL, len(edited)) == edited,
                      what="the handle edited by a typed Backspace")
        # The rest of both forms with Enter: the run ends normally.
        pane.send_keys(*["Enter"] * (len(e2e.GEN_FIELDS) + len(e2e.ROLES[0][2])))
        self.shell_untouched(pane, 0)
        self.assertEqual(sorted(os.listdir(pane.cwd)), [first[:8].replace(" ", "_") + ".APP"])

    def test_bracketed_paste_onto_the_menu(self):
        pane = self.start()
        pane.send_keys("Down")
        e2e.wait_highlight(pane, e2e.MENU[1][0])
        self.paste(pane, bracketed=True)
        # The menu takes no part of it: a typed Up still moves from coder.
        pane.send_keys("Up")
        e2e.wait_highlight(pane, e2e.MENU[0][0])
        pane.send_keys("Escape")
        self.shell_untouched(pane, 0)
        self.assertEqual(os.listdir(pane.cwd), [])

    def test_unbracketed_paste_into_a_field(self):
        # A terminal that does not mark pastes: the lines are keys, but
        # nothing is left for the shell.
        pane = self.start()
        pane.send_keys("Enter")
        pane.wait_for(lambda: pane.cursor() == (HANDLE_COL, HANDLE_ROW, True), what="the cursor on the handle")
        self.paste(pane, bracketed=False)
        self.shell_untouched(pane, 0)

    def test_unbracketed_paste_onto_the_menu(self):
        pane = self.start()
        self.paste(pane, bracketed=False)
        self.shell_untouched(pane, 0)


if __name__ == "__main__":
    e2e.main()
