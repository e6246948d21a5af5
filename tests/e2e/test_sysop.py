# SPDX-License-Identifier: MIT
"""What a sysop who hosts talapply meets, with the program run as boards and
servers run it (plain pipes, a DOOR32.SYS, a TCP socket on loopback): the
inbox checked before any screen, a caller on a remote link told in plain
words why the form ended, the inbox's limits, the log's lines (parsed), the
process title, the notify command's environment and --dropfile-check."""

import os
import pwd
import re
import resource
import shlex
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import talapply_e2e as e2e
import test_remote as remote

TIMEOUT = 20
SORRY_NOT_SAVED = (b"Sorry, your application could not be saved because of a fault on this system. "
                   b"Please tell the sysop.\r\n")
SORRY_FULL = (b"Sorry, no more applications are taken at the moment: the inbox is full. "
              b"Please try again later.\r\n")
SORRY_BAD_DOOR = (b"Sorry, the application form cannot start: the board's door for it is not set up right. "
                  b"Please tell the sysop.\r\n")
SESSION_KEYS = ["start", "end", "seconds", "link", "from", "door", "node", "alias", "role", "result",
                "status", "file", "error"]


def log_lines(path):
    """The log file's lines as (what, {key: value}), each checked for its
    time and talapply[PID] prefix."""
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            m = re.fullmatch(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) talapply\[(\d+)\]: (\w+)((?: \w+=\S+| \w+=\"[^\"]*\")*)",
                             line)
            assert m, f"not a log line: {line!r}"
            fields = {}
            for key, bare, quoted in re.findall(r' (\w+)=(?:"([^"]*)"|(\S+))', " " + m.group(4).strip()):
                fields[key] = bare or quoted
            out.append((m.group(3), fields))
    return out


class Sysop(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="talapply-sysop-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.env = dict(os.environ, TERM="xterm")
        self.env.pop("SSH_CONNECTION", None)

    def path(self, name):
        return os.path.join(self.dir, name)

    def door(self):
        """A DOOR32.SYS of a standard I/O door (comm type 2, handle -1)."""
        path = self.path("DOOR32.SYS")
        with open(path, "w", encoding="ascii", newline="") as f:
            f.write(remote.door32(2, -1))
        return path

    def start(self, args, preexec_fn=None, user=None, env=None, link=None):
        """talapply on plain pipes (or on `link`, a socket, as inetd gives
        it), with the test as the caller."""
        command = [e2e.talapply(), *args]
        if user is not None:
            command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *command]
        ends = {"stdin": subprocess.PIPE, "stdout": subprocess.PIPE} if link is None else {
            "stdin": link, "stdout": link}
        proc = subprocess.Popen(command, cwd=self.dir, env=env or self.env, stderr=subprocess.PIPE,
                                preexec_fn=preexec_fn, **ends)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        for pipe in (proc.stdin, proc.stdout, proc.stderr):
            if pipe is not None:
                self.addCleanup(pipe.close)
        if link is None:
            caller = remote.Caller(proc.stdout.fileno(), proc.stdin.fileno())
            self.addCleanup(caller.close)
            return proc, caller
        return proc, None

    def tcp_link(self):
        """A TCP connection on loopback: the caller's end (closed at the
        test's end) and the accepted one, as inetd or a board hands it on."""
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        ours = socket.create_connection(listener.getsockname())
        self.addCleanup(ours.close)
        theirs, _ = listener.accept()
        return ours, theirs

    def inbox(self, names=()):
        path = self.path("inbox")
        os.mkdir(path)
        for name in names:
            with open(os.path.join(path, name), "wb") as f:
                f.write(b"x" * 2000)
        return path

    def the_session(self, log):
        lines = log_lines(log)
        self.assertEqual([what for what, _ in lines], ["session"], lines)
        fields = lines[0][1]
        self.assertEqual(list(fields), SESSION_KEYS)
        return fields

    def unwritable_dir(self):
        """A directory this run of talapply cannot write into, and the user
        to run it as (None: ourselves)."""
        inbox = self.path("ro")
        os.mkdir(inbox, 0o555)
        self.addCleanup(os.chmod, inbox, 0o755)
        if os.geteuid() == 0:
            os.chmod(self.dir, 0o755)
            return inbox, 65534  # nobody
        return inbox, None

    def test_the_inbox_is_checked_before_any_screen(self):
        unwritable, user = self.unwritable_dir()
        missing = self.path("missing")
        cases = (
            # args, user, the line on standard error
            (["--save-dir", missing], None, f"talapply: {missing}: No such file or directory"),
            (["--save-dir", self.door()], None, f"talapply: {self.path('DOOR32.SYS')}: Not a directory"),
            (["--save-dir", unwritable], user,
             f"talapply: {unwritable}: applications cannot be saved there: Permission denied"),
            (["--dropfile", self.door(), "--save-dir", unwritable], user,
             f"talapply: {unwritable}: applications cannot be saved there: Permission denied"),
        )
        for args, as_user, line in cases:
            with self.subTest(args=args):
                proc, caller = self.start(args, user=as_user)
                self.assertEqual(remote.wait_exit(proc), 2)
                self.assertEqual(proc.stderr.read().decode(), line + "\n")
                caller.wait(lambda t: caller.eof, "the end of the link")
                # No screen before the check: the caller reads the one line.
                self.assertEqual(caller.text(), SORRY_NOT_SAVED)

    def test_a_door_caller_is_told_why_the_form_ended(self):
        # A file-size limit below one record: the first save fails.
        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1000, resource.RLIM_INFINITY))
        inbox = self.path("inbox")
        os.mkdir(inbox)
        proc, caller = self.start(["--dropfile", self.door(), "--save-dir", inbox], preexec_fn=small_files)
        caller.wait_bytes(b"musician", "the main screen")
        caller.send(b"\r" + b"Ann\r" + b"\r" * (len(e2e.GEN_FIELDS) - 1))
        self.assertEqual(remote.wait_exit(proc), 1)
        caller.wait(lambda t: caller.eof, "the end of the link")
        self.assertTrue(caller.text().endswith(SORRY_NOT_SAVED), caller.text()[-200:])
        self.assertEqual(proc.stderr.read().decode(), f"Error:: {inbox}/Ann.APP: File too large\n")
        self.assertEqual(os.listdir(inbox), [])


    def test_a_full_inbox_refuses_the_caller_in_plain_words(self):
        cases = (
            # limit options, files already in, the error line
            (["--max-inbox", "2"], ["a.APP", "b.APP", "notes.txt"],
             "Error:: the inbox is full: 2 applications (the limit is 2)"),
            (["--max-inbox-size", "3K"], ["a.APP", "b.APP"],
             "Error:: the inbox is full: 4000 bytes of applications (the limit is 3072)"),
        )
        for limits, names, line in cases:
            with self.subTest(limits=limits):
                inbox = self.inbox(names)
                log = self.path("talapply.log")
                proc, caller = self.start(["--save-dir", inbox, "--log", log, *limits])
                self.assertEqual(remote.wait_exit(proc), 1)
                caller.wait(lambda t: caller.eof, "the end of the link")
                self.assertEqual(caller.text(), SORRY_FULL)
                self.assertEqual(proc.stderr.read().decode(), line + "\n")
                session = self.the_session(log)
                self.assertEqual((session["result"], session["status"], session["error"]),
                                 ("refused", "1", line))
                self.assertEqual(sorted(os.listdir(inbox)), sorted(names))
                shutil.rmtree(inbox)
                os.unlink(log)

    def test_an_inbox_that_fills_during_the_form_refuses_its_first_save(self):
        inbox = self.inbox(["a.APP"])
        log = self.path("talapply.log")
        proc, caller = self.start(["--save-dir", inbox, "--log", log, "--max-inbox", "2"])
        caller.wait_bytes(b"musician", "the main screen")
        caller.send(b"\r" + b"Ann\r")
        caller.wait_bytes(b"Ann", "the handle's echo")
        # Meanwhile another caller's application comes in.
        with open(os.path.join(inbox, "b.APP"), "wb") as f:
            f.write(b"x" * 2000)
        caller.send(b"\r" * (len(e2e.GEN_FIELDS) - 1))
        self.assertEqual(remote.wait_exit(proc), 1)
        caller.wait(lambda t: caller.eof, "the end of the link")
        self.assertTrue(caller.text().endswith(SORRY_FULL), caller.text()[-200:])
        self.assertEqual(self.the_session(log)["result"], "refused")
        self.assertEqual(sorted(os.listdir(inbox)), ["a.APP", "b.APP"])

    def test_a_door_session_is_one_log_line(self):
        inbox = self.inbox()
        log = self.path("talapply.log")
        before = int(time.time())
        proc, caller = self.start(["--dropfile", self.door(), "--save-dir", inbox, "--log", log])
        caller.wait_bytes(b"musician", "the main screen")
        caller.send(remote.keys_of(remote.cp437, lambda n: b"\r"))
        self.assertEqual(remote.wait_exit(proc), 0, proc.stderr.read())
        session = self.the_session(log)
        seconds = int(session.pop("seconds"))
        start, end = session.pop("start"), session.pop("end")
        self.assertLessEqual(time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(before)), start)
        self.assertLessEqual(start, end)
        self.assertLessEqual(seconds, TIMEOUT)
        self.assertEqual(session, {
            "link": "stream", "from": "-", "door": "DOOR32.SYS", "node": "1", "alias": "annie",
            "role": "musician", "result": "saved", "status": "0",
            "file": os.path.join(os.path.realpath(inbox), remote.SAVED), "error": "-"})

    def test_a_bad_drop_file_tells_the_caller_and_the_log(self):
        # Without line 11: on standard I/O, and on the socket line 2 names.
        ours, theirs = self.tcp_link()
        self.addCleanup(theirs.close)
        for what, handle in (("standard I/O", -1), ("socket", theirs.fileno())):
            with self.subTest(what):
                drop = self.path("DOOR32.SYS")
                with open(drop, "w", encoding="ascii", newline="") as f:
                    f.write("".join(remote.door32(2, handle).splitlines(True)[:10]))
                log = self.path(f"bad-{handle}.log")
                command = [e2e.talapply(), "--dropfile", drop, "--save-dir", self.dir, "--log", log]
                proc = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT,
                                      pass_fds=(theirs.fileno(),), env=self.env)
                self.assertEqual(proc.returncode, 2)
                line = f"talapply: {drop}: DOOR32.SYS line 11: node number missing: the file ends after line 10"
                self.assertEqual(proc.stderr.decode(), line + "\n")
                if handle < 0:
                    told = proc.stdout
                else:
                    self.assertEqual(proc.stdout, b"")
                    ours.settimeout(TIMEOUT)
                    told = ours.recv(4096)
                self.assertEqual(told, SORRY_BAD_DOOR)
                session = self.the_session(log)
                self.assertEqual((session["door"], session["result"], session["status"], session["error"]),
                                 ("DOOR32.SYS", "refused", "2", line))

    def test_a_remote_caller_is_told_the_group_has_the_application(self):
        # A door caller on code page 437, the sysop's sentence after the
        # line talapply writes itself.
        inbox = self.inbox()
        proc, caller = self.start(["--dropfile", self.door(), "--save-dir", inbox,
                                   "--remote-note", "Greets \u00e0 all; we answer within a week."])
        caller.wait_bytes(b"musician", "the main screen")
        caller.send(remote.keys_of(remote.cp437, lambda n: b"\r"))
        self.assertEqual(remote.wait_exit(proc), 0, proc.stderr.read())
        caller.wait(lambda t: caller.eof, "the end of the link")
        self.assertTrue(caller.text().endswith(
            b"\r\nThe group has your application, saved as Ann\x84.APP. Greets \x85 all; we answer within a week.\r\n"),
            caller.text()[-200:])

    def test_the_log_is_utf8(self):
        # A code page 437 handle from the board.
        inbox = self.inbox()
        log = self.path("talapply.log")
        drop = self.door()
        with open(drop, "rb") as f:
            text = f.read().replace(b"annie", b"J\x84rg \x9b\xe1")
        with open(drop, "wb") as f:
            f.write(text)
        proc, caller = self.start(["--dropfile", drop, "--save-dir", inbox, "--log", log])
        caller.wait_bytes(b"musician", "the main screen")
        caller.send(remote.keys_of(remote.cp437, lambda n: b"\r"))
        self.assertEqual(remote.wait_exit(proc), 0, proc.stderr.read())
        with open(log, "rb") as f:
            raw = f.read()
        raw.decode("utf-8")  # every byte of it
        session = self.the_session(log)
        self.assertEqual(session["alias"], "J\u00e4rg \u00a2\u00df")
        self.assertEqual(session["file"], os.path.join(os.path.realpath(inbox), remote.SAVED))

    def test_a_socket_caller_has_its_address_in_the_title_and_the_log(self):
        # As inetd gives it: the accepted TCP connection on standard input
        # and output, raw telnet.
        ours, theirs = self.tcp_link()
        log = self.path("talapply.log")
        proc, _ = self.start(["--telnet", "--log", log], link=theirs.fileno())
        theirs.close()
        caller = remote.Caller(ours.fileno(), ours.fileno(), telnet=True)
        self.addCleanup(caller.close)
        caller.wait_bytes(b"musician", "the main screen")
        # The command line as given until the handle names the file.
        self.assertEqual(self.title(proc.pid), "\0".join([e2e.talapply(), "--telnet", "--log", log]))
        caller.send(b"\r" + b"Tilde\r")
        self.wait_title(proc.pid, "talapply: Tilde.APP by telnet")  # never the address
        caller.send(b"\x1b")  # Esc is nothing in a form: the general form goes on
        ours.shutdown(socket.SHUT_RDWR)
        self.assertEqual(remote.wait_exit(proc), 129)
        session = self.the_session(log)
        self.assertEqual((session["link"], session["from"], session["result"], session["status"]),
                         ("telnet", "127.0.0.1", "hang-up", "129"))

    @staticmethod
    def title(pid):
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().rstrip(b"\0").decode()

    def wait_title(self, pid, want):
        deadline = time.monotonic() + TIMEOUT
        while self.title(pid) != want:
            self.assertLess(time.monotonic(), deadline, f"the title is {self.title(pid)!r}, not {want!r}")
            time.sleep(0.01)

    def test_the_notify_command_gets_nothing_of_the_callers_environment(self):
        inbox = self.inbox()
        out = self.path("notify.out")
        command = (f"{{ cat /proc/$$/environ; printf 'cwd=%s\\0umask=%s' \"$(pwd)\" \"$(umask)\"; }}"
                   f" > {shlex.quote(out)}.tmp && mv {shlex.quote(out)}.tmp {shlex.quote(out)}")
        env = dict(self.env, LC_ALL="$(touch /tmp/talapply-pwned)", LANG="de_DE.UTF-8", IFS="x",
                   BASH_ENV="/tmp/evil", HOME="/caller/home")
        proc, caller = self.start(["--save-dir", inbox, "--notify", command], env=env)
        caller.wait_bytes(b"musician", "the main screen")
        caller.send(remote.keys_of(remote.utf8, lambda n: b"\r"))
        self.assertEqual(remote.wait_exit(proc), 0, proc.stderr.read())
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(out):
            self.assertLess(time.monotonic(), deadline, "the notify command never wrote")
            time.sleep(0.01)
        with open(out, "rb") as f:
            got = sorted(f.read().decode().split("\0"))
        self.assertEqual(got, sorted([
            f"APP_FILE={os.path.realpath(inbox)}/{remote.SAVED}", "COMPLETE=1", f"HANDLE=Ann\u00e4",
            f"HOME={pwd.getpwuid(os.geteuid()).pw_dir}", "LANG=C.UTF-8", "PATH=/usr/bin:/bin", "ROLE=musician",
            "cwd=/", "umask=0077"]))

    def test_dropfile_check_tells_each_line(self):
        good = self.door()
        got = subprocess.run([e2e.talapply(), "--dropfile-check", good], capture_output=True, timeout=TIMEOUT)
        self.assertEqual((got.returncode, got.stderr), (0, b""))
        lines = got.stdout.decode().splitlines()
        self.assertEqual(lines[0], f"DOOR32.SYS layout: {good}")
        self.assertEqual(len(lines), 1 + 11 + 2)
        self.assertRegex(lines[9], r"^\*  9  time left in minutes +30$")
        self.assertEqual(lines[-1], "talapply: standard input and output (no socket given), closing after 1800 "
                                    "seconds, ANSI, code page 437, node 1")
        bad = self.path("DOOR.SYS")
        with open(bad, "w", encoding="ascii", newline="") as f:
            f.write("\r".join(["LOCAL"] + ["0"] * 51) + "\r")
        got = subprocess.run([e2e.talapply(), "--dropfile-check", bad], capture_output=True, timeout=TIMEOUT)
        self.assertEqual(got.returncode, 2)
        self.assertEqual(got.stderr.decode(), f"talapply: {bad}: DOOR.SYS line 1: COM port is not of the form COMn:\n")
        self.assertIn("*  1  COM port (COM0: local)", got.stdout.decode())


if __name__ == "__main__":
    e2e.main()
