"""talapply on a real terminal (tmux): the screen comes up, keys arrive, the
terminal is given back as it was on every way out, and a window too small
for the screen is told so until it grows again."""

import os
import re
import shlex
import signal
import unittest

import talapply_e2e as e2e
import tmuxpane

CODER = e2e.MENU[1][0]


def shell_run(pane):
    """Starts talapply from the pane's shell, between two `stty -g`; the
    shell writes the program's exit status to the file `status` last."""
    pane.send_text(f"stty -g >before; {shlex.quote(e2e.talapply())}; s=$?; "
                   "stty -g >after; echo $s >status.tmp; mv status.tmp status")
    pane.send_keys("Enter")


def shell_result(pane):
    """Waits for the run started by shell_run to end: (exit status, stty
    before, stty after)."""
    path = os.path.join(pane.cwd, "status")
    pane.wait_for(lambda: os.path.exists(path), what="the program to end and the shell to go on")

    def read(name):
        with open(os.path.join(pane.cwd, name), encoding="ascii") as f:
            return f.read().strip()

    return int(read("status")), read("before"), read("after")


class Terminal(unittest.TestCase):

    def test_starts_takes_keys_and_leaves_its_last_screen(self):
        with e2e.start() as pane:
            e2e.wait_main(pane)
            self.assertEqual(pane.info("#{alternate_on}"), "0",
                             "the program must not use the alternate screen")
            self.assertFalse(pane.cursor()[2], "the cursor is hidden on the menu")
            # Raw mode: Ctrl-C, Ctrl-Z and Ctrl-\ are keys like any other, which
            # the menu ignores, not signals.
            pane.send_keys("C-c", "C-z", "C-\\", "Down")
            e2e.wait_highlight(pane, CODER)
            pane.send_keys("Escape")
            self.assertEqual(pane.exit_status(), 0)
            lines = pane.history()
            at = e2e.find_closing(lines)
            self.assertGreaterEqual(at, 0, "the closing screen is gone after exit:\n" + "\n".join(lines))
            self.assertFalse(any(e2e.MENU[0][1] in line for line in lines[at:]),
                             "the main screen shows below the closing screen")
            self.assertEqual(os.listdir(pane.cwd), [], "Esc must not touch any file")

    def test_esc_gives_the_terminal_back_as_it_was(self):
        with e2e.start_shell() as pane:
            shell_run(pane)
            e2e.wait_main(pane)
            pane.send_keys("Escape")
            status, before, after = shell_result(pane)
            self.assertEqual(status, 0)
            self.assertEqual(after, before, "stty settings differ after the run")
            # The closing screen stays, and the shell's next prompt starts on
            # a line of its own below it.
            pane.wait_for(lambda: pane.history()[-1] == "$", what="the shell's prompt on a fresh line")
            lines = pane.history()
            at = e2e.find_closing(lines)
            self.assertGreaterEqual(at, 0, "the closing screen is gone after exit:\n" + "\n".join(lines))

    def test_sigterm_restores_the_terminal_and_ends_with_143(self):
        with e2e.start_shell() as pane:
            shell_run(pane)
            e2e.wait_main(pane)
            pane.send_keys("Down")
            e2e.wait_highlight(pane, CODER)
            children = tmuxpane.child_pids(pane.pid())
            self.assertEqual(len(children), 1, f"the shell should run the program alone: {children}")
            os.kill(children[0], signal.SIGTERM)
            status, before, after = shell_result(pane)
            self.assertEqual(status, 128 + signal.SIGTERM)
            self.assertEqual(after, before, "stty settings differ after SIGTERM")
            pane.wait_for(lambda: pane.history()[-1] == "$", what="the shell's prompt on a fresh line")
            # The last screen, the menu with its highlight moved, stays in view.
            lines = pane.history()
            self.assertIn(e2e.MENU[1][1].rstrip(), "\n".join(lines))

    def test_a_failed_save_leaves_the_form_with_the_error_line_below_it(self):
        with e2e.start_shell() as pane:
            # A directory under the application file's name: the first save
            # must fail, after the general form, with the terminal given back.
            os.mkdir(os.path.join(pane.cwd, "X.APP"))
            shell_run(pane)
            e2e.wait_main(pane)
            pane.send_keys("Enter")
            e2e.fill_form(pane, e2e.GEN_FIELDS, ["X"] + [""] * (len(e2e.GEN_FIELDS) - 1), "general")
            status, before, after = shell_result(pane)
            self.assertEqual(status, 1)
            self.assertEqual(after, before, "stty settings differ after the failed save")
            pane.wait_for(lambda: pane.history()[-1] == "$", what="the shell's prompt on a fresh line")
            lines = pane.history()
            row, col, title = e2e.GEN_TITLE
            titles = [i for i, line in enumerate(lines) if e2e.span(lines, i + 1, col, len(title)) == title]
            errors = [i for i, line in enumerate(lines) if line.rstrip() == "Error:: X.APP is not a regular file"]
            self.assertEqual(len(titles), 1, "the general form is not in view:\n" + "\n".join(lines))
            self.assertEqual(len(errors), 1, "no error line of its own:\n" + "\n".join(lines))
            # The error line stands below the whole form (rows 2 to 25 of it),
            # and no role form was shown.
            self.assertGreater(errors[0], titles[0] + 25 - row)
            self.assertFalse(any("aPPLY fOR" in line for line in lines), "a role form was shown")

    def test_too_small_a_window_is_told_and_growing_back_restores_the_screen(self):
        with e2e.start() as pane:
            full = e2e.wait_main(pane)
            pane.resize(80, 24)

            def told():
                text = "\n".join(pane.text())
                return (not e2e.menu_shown(pane.text())
                        and re.search(r"80\s*[x×X*]\s*25", text) and re.search(r"80\s*[x×X*]\s*24", text))

            pane.wait_for(told, what="the message naming the size needed (80x25) and the size there is"
                                     " (80x24)")
            self.assertRegex("\n".join(pane.text()), r"Enlarge the window to 80x25, or press\s+Ctrl-C to leave\.")
            pane.resize(80, 25)
            pane.wait_for(lambda: pane.text() == full, what="the screen as it was")
            pane.send_keys("Down")
            e2e.wait_highlight(pane, CODER)
            pane.send_keys("Escape")
            self.assertEqual(pane.exit_status(), 0)

    def test_ctrl_c_leaves_the_too_small_window_with_130_and_keys_meanwhile_do_nothing(self):
        with e2e.start_shell() as pane:
            pane.resize(80, 24)
            shell_run(pane)
            pane.wait_for(lambda: "press Ctrl-C to leave" in " ".join(pane.text()),
                          what="the message saying what to do")
            # Enter would open the form, Esc would end with 0: both unseen, so
            # both dropped.  Ctrl-C leaves as SIGINT would.
            pane.send_keys("Enter", "Down", "C-c")
            status, before, after = shell_result(pane)
            self.assertEqual(status, 130)
            self.assertEqual(after, before, "stty settings differ after Ctrl-C")
            self.assertEqual(sorted(os.listdir(pane.cwd)), ["after", "before", "status"],
                             "only the shell's files: nothing of the form")


    def test_a_warning_before_the_idle_limit_which_a_key_takes_back(self):
        # An idle limit of 2 s: after 1 s without a key the warning on the
        # general form's blank last row, the cursor left in the handle's gap;
        # a key takes it back and is typed; then the warning again, and the
        # note the run closes with.
        warning = "The form closes in 1 second without a key: press any key to stay."
        row, col, _ = e2e.GEN_FIELDS[0]
        with tmuxpane.Pane([e2e.talapply(), "--idle-timeout", "2"], e2e.WIDTH, e2e.HEIGHT) as pane:
            e2e.wait_main(pane)
            pane.send_keys("Enter")
            pane.wait_for(lambda: pane.text()[-1] == warning.ljust(e2e.WIDTH), what="the warning on the last row")
            self.assertEqual(pane.cursor(), (col, row, True), "the cursor left in the handle's gap")
            pane.send_text("x")
            pane.wait_for(lambda: pane.text()[-1] == " " * e2e.WIDTH and pane.cursor() == (col + 1, row, True),
                          what="the warning taken back and the key typed")
            self.assertEqual(pane.text()[row - 1][col - 1], "x")
            pane.wait_for(lambda: pane.text()[-1] == warning.ljust(e2e.WIDTH), what="the warning again")
            pane.wait_for(lambda: pane.text()[-1] == "No key for 2 seconds: the form closes.".ljust(e2e.WIDTH),
                          what="the closing note")
            self.assertEqual(pane.exit_status(), 3)

if __name__ == "__main__":
    e2e.main()
