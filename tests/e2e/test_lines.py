# SPDX-License-Identifier: MIT
"""talapply line by line, as a screen reader's user meets it: on plain pipes
with --line-mode, as a door whose caller's drop file says ASCII (on the
board's standard I/O and on a socket speaking telnet), on a local terminal
whose TERM is dumb, and with ACCESSIBLE set.

Each complete run answers what the full-screen run of test_remote answers
(cut to what each gap takes) and must leave a file of the same bytes as
that run on a real local terminal (tmux).  Every transcript is plain text:
no ESC and no control byte but the line ends and the bell, no line over 80
columns, and on a remote link every line end CR LF."""

import fcntl
import os
import pty
import shutil
import signal
import socket
import subprocess
import tempfile
import termios
import textwrap
import time
import unittest

import talapply_e2e as e2e
import test_remote as remote

TIMEOUT = remote.TIMEOUT
ANSWERS_GEN = remote.limited(remote.GEN_ANSWERS, e2e.GEN_FIELDS)
ANSWERS_ROLE = remote.limited(remote.ROLE_ANSWERS, e2e.ROLES[0][2])
# The links line mode is tested on alike (Lines.at_first_question).
LINKS = ("pty", "pipes", "telnet")


def lines_of_run(encode, enter, overlong=None):
    """The caller's bytes for a whole musician run line by line: the role,
    the general form's answers (the handle first too long when `overlong`),
    S, the musician's answers, S."""
    answers = ["1"] + ([overlong] if overlong else []) + ANSWERS_GEN + ["S"] + ANSWERS_ROLE + ["S"]
    return b"".join(encode(a) + enter(n) for n, a in enumerate(answers))


def stat_state(pid):
    """The process's state letter (T: stopped), as /proc has it."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def controlling_terminal():
    """In the child: a session of its own whose controlling terminal is its
    standard input."""
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Lines(unittest.TestCase):

    reference = None

    @classmethod
    def setUpClass(cls):
        remote.Remote.setUpClass()
        cls.reference = remote.Remote.reference

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="talapply-lines-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.env = dict(os.environ, TERM="xterm")
        for name in ("SSH_CONNECTION", "ACCESSIBLE"):
            self.env.pop(name, None)

    def start(self, args, **popen):
        proc = subprocess.Popen([e2e.talapply(), *args], cwd=self.dir, env=self.env, **popen)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        return proc

    def dropfile(self, text):
        path = os.path.join(self.dir, "DOOR32.SYS")
        with open(path, "w", encoding="ascii", newline="") as f:
            f.write(text)
        return path

    def check_saved(self):
        names = sorted(n for n in os.listdir(self.dir) if n != "DOOR32.SYS")
        self.assertEqual(names, [remote.SAVED])
        with open(os.path.join(self.dir, remote.SAVED), "rb") as f:
            got = f.read()
        self.assertEqual(got[:2000], self.reference[:2000], "the general form's record")
        self.assertEqual(got[2000:], self.reference[2000:], "the role form's record")

    def check_plain(self, data, encoding, crlf):
        """A transcript as the rules have it; returns its lines."""
        self.assertNotIn(b"\x1b", data)
        controls = sorted({b for b in data if (b < 0x20 and b not in (0x07, 0x0A, 0x0D)) or b == 0x7F})
        self.assertEqual(controls, [], "control bytes in the transcript")
        if crlf:
            self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), "a line end that is not CR LF")
            self.assertEqual(data.count(b"\r"), data.count(b"\r\n"), "a CR on its own")
        lines = data.replace(b"\r\n", b"\n").split(b"\n")
        for line in lines:
            text = line.replace(b"\a", b"").decode(encoding)
            self.assertLessEqual(len(text), 80, text)
        return [line.decode(encoding) for line in lines]

    def check_whole_run(self, caller, encoding, echo_erased=b""):
        """The transcript of a complete run, once its last line has come
        (without `echo_erased`, the terminal's own echo of an erase)."""
        caller.wait_bytes(b"leave the sysop a note.\r\n", "the closing words' end")
        lines = self.check_plain(caller.text().replace(echo_erased or b"\0", b""), encoding, crlf=True)
        stem = remote.SAVED[:-len(".APP")]
        closing = [f"Your application was saved as {stem}.APP."]
        closing += textwrap.wrap(f"To apply, pack it with some of your recent works into an archive named {stem}.ZIP,"
                                 " and upload it privately to our world headquarters board.", 80)
        closing += ["The board: GREEN ABYSS +49-30-555-0172 V.34, sysops vael and morrow.",
                    "After the upload, leave the sysop a note."]
        self.assertEqual(lines[-len(closing) - 1:-1], closing)
        return lines

    def test_plain_pipes_with_line_mode(self):
        proc = self.start(["--line-mode"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        caller = remote.Caller(proc.stdout.fileno(), proc.stdin.fileno())
        self.addCleanup(caller.close)
        caller.wait_bytes(b"Role, 1 to 4", "the role question")
        caller.send(lines_of_run(remote.utf8, lambda n: b"\r", overlong="x" * 30))
        self.assertEqual(remote.wait_exit(proc), 0, proc.stderr.read())
        self.check_saved()
        lines = self.check_whole_run(caller, "utf-8")
        self.assertIn("Too long: 30 characters, up to 22 here.", lines)
        self.assertIn("1. Handle: " + ANSWERS_GEN[0], lines)

    def test_ascii_caller_on_a_socket_door_speaking_telnet(self):
        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        path = self.dropfile(remote.door32(2, theirs.fileno(), emulation=0))
        proc = self.start(["--dropfile", path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, pass_fds=[theirs.fileno()])
        theirs.close()
        caller = remote.Caller(ours.fileno(), ours.fileno(), telnet=True)
        self.addCleanup(caller.close)
        caller.wait_bytes(b"Role, 1 to 4", "the role question")

        def encode(text):
            return remote.cp437(text).replace(b"\xff", b"\xff\xff")

        caller.send(lines_of_run(encode, lambda n: b"\r\n" if n % 2 else b"\r\x00"))
        self.assertEqual(remote.wait_exit(proc), 0, proc.stderr.read())
        self.check_saved()
        self.check_whole_run(caller, "cp437")
        # The 0xFF typed in the real name was echoed doubled, as telnet has it.
        self.assertIn(b"Real\xff\xffname", bytes(caller.raw))

    def test_ascii_caller_on_a_boards_standard_io(self):
        # Comm type 2 with handle -1: the board's standard I/O.
        path = self.dropfile(remote.door32(2, -1, emulation=0))
        proc = self.start(["--dropfile", path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        caller = remote.Caller(proc.stdout.fileno(), proc.stdin.fileno())
        self.addCleanup(caller.close)
        caller.wait_bytes(b"Role, 1 to 4", "the role question")
        caller.send(b"Q\r\n")
        self.assertEqual(remote.wait_exit(proc), 0, proc.stderr.read())
        caller.wait_bytes(b"Nothing was saved.\r\n")
        self.check_plain(caller.text(), "cp437", crlf=True)
        self.assertEqual(sorted(os.listdir(self.dir)), ["DOOR32.SYS"])

    def test_dumb_terminal_is_asked_line_by_line(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        before = termios.tcgetattr(slave)
        self.env["TERM"] = "dumb"
        proc = self.start([], stdin=slave, stdout=slave, stderr=subprocess.PIPE, start_new_session=True)
        caller = remote.Caller(master, master)
        self.addCleanup(caller.close)
        # Each answer typed once its question is there, as a person types.
        # The pty's erase key (DEL): an erased mistake never reaches the
        # form.
        questions = (["Role, 1 to 4"] + [f"{i}/17 " for i in range(1, 18)] + ["without saving:"]
                     + [f"{i}/13 " for i in range(1, 14)] + ["without saving:"])
        answers = ["2\x7f1"] + ANSWERS_GEN + ["S"] + ANSWERS_ROLE + ["S"]
        for n, (question, answer) in enumerate(zip(questions, answers)):
            needle = question.encode()
            times = questions[:n + 1].count(question)
            caller.wait(lambda t: t.count(needle) >= times, repr(question))
            caller.send(remote.utf8(answer) + b"\r")
        self.assertEqual(remote.wait_exit(proc), 0, proc.stderr.read())
        self.check_saved()
        # talapply's echo erases with BS; its lines end in LF, which the
        # terminal's output settings send as CR LF.
        self.check_whole_run(caller, "utf-8", echo_erased=b"\b \b")
        self.assertEqual(termios.tcgetattr(slave), before, "the terminal's settings were not put back")
        os.close(slave)

    def at_first_question_on_a_dumb_pty(self, args=()):
        """talapply on a pty of its own, its controlling terminal as a
        login's is, TERM dumb, the musician chosen: the process, the caller,
        and whether the pty's settings are as they were."""
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        before = termios.tcgetattr(slave)
        self.env["TERM"] = "dumb"
        proc = self.start(list(args), stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                          preexec_fn=controlling_terminal)
        caller = remote.Caller(master, master)
        self.addCleanup(caller.close)
        caller.wait_bytes(b"Role, 1 to 4", "the role question")
        caller.send(b"1\r")
        caller.wait_bytes(b"1/17 Handle", "the first question")
        return proc, caller, lambda: termios.tcgetattr(slave) == before

    def test_signals_end_a_local_run_with_the_terminal_given_back(self):
        # Ctrl-C is the terminal's own signal key in its line editing.
        for how, status in (("SIGTERM", 143), ("Ctrl-C", 130)):
            with self.subTest(how):
                proc, caller, given_back = self.at_first_question_on_a_dumb_pty()
                if how == "SIGTERM":
                    proc.terminate()
                else:
                    caller.send(b"\x03")
                self.assertEqual(remote.wait_exit(proc), status)
                self.assertTrue(given_back(), "the terminal's settings were not put back")

    def test_a_stopped_run_asks_its_question_again_when_continued(self):
        proc, caller, _ = self.at_first_question_on_a_dumb_pty(["--save-dir", "."])
        # SIGSTOP: the run is a session of its own, an orphaned group, which
        # the kernel does not stop for SIGTSTP.
        proc.send_signal(signal.SIGSTOP)
        deadline = time.monotonic() + TIMEOUT
        while stat_state(proc.pid) != "T" and time.monotonic() < deadline:
            time.sleep(remote.POLL)
        self.assertEqual(stat_state(proc.pid), "T", "the run did not stop")
        proc.send_signal(signal.SIGCONT)
        caller.wait(lambda t: t.count(b"1/17 Handle") == 2, "the question asked again")
        caller.send(b"nyx\r")
        caller.wait_bytes(b"2/17 Real name", "the next question")
        proc.terminate()
        self.assertEqual(remote.wait_exit(proc), 143)

    def test_accessible_starts_line_mode_and_zero_does_not(self):
        for value, line_mode in (("1", True), ("yes", True), ("0", False), ("", False)):
            with self.subTest(ACCESSIBLE=value):
                self.env["ACCESSIBLE"] = value
                proc = self.start([], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                caller = remote.Caller(proc.stdout.fileno(), proc.stdin.fileno())
                self.addCleanup(caller.close)
                caller.wait_bytes(b"Role, 1 to 4" if line_mode else b"musician", "the first question or screen")
                caller.send(b"q\r" if line_mode else b"\x1b")
                self.assertEqual(remote.wait_exit(proc), 0, proc.stderr.read())
                if line_mode:
                    caller.wait_bytes(b"Nothing was saved.\r\n")
                self.assertEqual(b"\x1b" in caller.text(), not line_mode)

    def test_idle_limit_and_hang_up_end_a_line_mode_run(self):
        proc = self.start(["--line-mode", "--idle-timeout", "1"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
        caller = remote.Caller(proc.stdout.fileno(), proc.stdin.fileno())
        self.addCleanup(caller.close)
        caller.wait_bytes(b"Role, 1 to 4", "the role question")
        started = time.monotonic()
        self.assertEqual(remote.wait_exit(proc), 3)
        self.assertLess(time.monotonic() - started, 1 + 2, "the run went on well past its idle limit")
        caller.wait_bytes(b"No key for 1 second: the form closes.\r\n")
        self.check_plain(caller.text(), "utf-8", crlf=True)

        proc = self.start(["--line-mode"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        caller = remote.Caller(proc.stdout.fileno(), proc.stdin.fileno())
        self.addCleanup(caller.close)
        caller.wait_bytes(b"Role, 1 to 4", "the role question")
        caller.send(b"1\rnyx\r")
        caller.wait_bytes(b"2/17 Real name", "the second question")
        proc.stdin.close()
        self.assertEqual(remote.wait_exit(proc, timeout=2), 129)
        self.assertEqual(os.listdir(self.dir), [])


    def at_first_question(self, link, args=()):
        """talapply line by line on `link`, at its first question, the
        musician chosen: "pty", a terminal of its own as SSH gives one (TERM
        dumb); "pipes"; "telnet", a socket on standard I/O speaking telnet,
        as inetd gives one (TERM xterm: UTF-8).  The process and the
        caller."""
        if link == "pty":
            proc, caller, _ = self.at_first_question_on_a_dumb_pty(args)
            return proc, caller
        if link == "pipes":
            proc = self.start(["--line-mode", *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
            caller = remote.Caller(proc.stdout.fileno(), proc.stdin.fileno())
        else:
            ours, theirs = socket.socketpair()
            self.addCleanup(ours.close)
            proc = self.start(["--telnet", "--line-mode", *args], stdin=theirs.fileno(), stdout=theirs.fileno(),
                              stderr=subprocess.PIPE)
            theirs.close()
            caller = remote.Caller(ours.fileno(), ours.fileno(), telnet=True)
        self.addCleanup(caller.close)
        caller.wait_bytes(b"Role, 1 to 4", "the role question")
        caller.send(b"1\r")
        caller.wait_bytes(b"1/17 Handle", "the first question")
        return proc, caller

    def test_a_character_code_page_437_lacks_is_named_and_the_answer_asked_again(self):
        for link in LINKS:
            with self.subTest(link=link):
                self.check_named_and_asked_again(link)

    def check_named_and_asked_again(self, link):
        proc, caller = self.at_first_question(link)
        # "Jür€n" typed: the line refused at the euro sign.
        named = "\u20ac (U+20AC)"
        caller.send("Jür€".encode("utf-8"))
        caller.wait_bytes(f"{named} cannot be kept here: type the answer again without it.".encode(),
                          "the character named")
        caller.wait(lambda t: t.count(b"1/17 Handle") == 2, "the question again")
        caller.send("Jürn\r".encode("utf-8") + b"\r" * 16)
        caller.wait_bytes("1. Handle: Jürn\r\n".encode(), "the answer typed again, in the review")
        lines = self.check_plain(caller.text(), "utf-8", crlf=True)
        at = next(i for i, line in enumerate(lines) if "cannot be kept" in line)
        self.assertEqual(lines[at - 1:at + 2], [
            "1/17 Handle (up to 22 characters): Jür",
            f"{named} cannot be kept here: type the answer again without it.",
            "1/17 Handle (up to 22 characters): Jürn"])


class LineTimes(unittest.TestCase):
    """The time limits line by line, on each link: every key counts, and the
    warning is a line of its own that any key takes back."""

    setUp = Lines.setUp
    start = Lines.start
    dropfile = Lines.dropfile
    check_plain = Lines.check_plain
    at_first_question_on_a_dumb_pty = Lines.at_first_question_on_a_dumb_pty
    at_first_question = Lines.at_first_question

    def test_keys_without_enter_keep_the_form_and_take_the_warning_back(self):
        # An idle limit of 2 s warns 1 s after the last key.  Three warnings,
        # each answered by a key and none by Enter: the run goes on past
        # twice its limit and takes the answer whole.
        warning = b"The form closes in 1 second without a key: press any key to stay."
        for link in LINKS:
            with self.subTest(link=link):
                self.check_keys_keep_the_form(link, warning)

    def check_keys_keep_the_form(self, link, warning):
        proc, caller = self.at_first_question(link, ["--idle-timeout", "2"])
        started = time.monotonic()
        caller.send(b"ab")
        for n, key in enumerate((b"c", b"d", b"e"), 1):
            caller.wait(lambda t: t.count(warning) == n, f"warning {n}")
            caller.send(key)
        caller.send(b"\r")
        caller.wait_bytes(b"2/17 Real name", "the next question")
        self.assertGreater(time.monotonic() - started, 2, "three warnings came within the idle limit")
        self.assertIsNone(proc.poll())
        lines = self.check_plain(caller.text(), "utf-8", crlf=True)
        self.assertNotIn(b"No key for", caller.text())
        # Each warning a line of its own, then the question with what was
        # typed of its answer so far.
        at = lines.index(warning.decode())
        self.assertEqual(lines[at - 1:at + 2], ["1/17 Handle (up to 22 characters): ab", warning.decode(),
                                                "1/17 Handle (up to 22 characters): abc"])
        self.assertIn("1/17 Handle (up to 22 characters): abcde", lines)


if __name__ == "__main__":
    e2e.main()
