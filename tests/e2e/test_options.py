"""talapply's command line answered without the form: --help and --version
on standard output, usage errors and bad drop files on standard error with
status 2; with standard input a terminal (a pty of the test's own) and not.
The terminal's settings stay as they were and nothing is written to it but
what the option prints."""

import os
import pty
import select
import subprocess
import tempfile
import termios
import time
import unittest

import talapply_e2e as e2e

TIMEOUT = 10


def drain(fd, until_dead, proc):
    """What arrives on fd until the process has ended and fd is quiet."""
    out = b""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        elif until_dead and proc.poll() is not None:
            break
    return out


def run_with(args, on_terminal, cwd):
    """Runs talapply with args.  on_terminal: standard input and output are a
    fresh pty; else standard input is a pipe that stays open and standard
    output a pipe.  Returns (status, what reached stdout or the terminal,
    stderr, termios before, termios after; the last two None without a
    pty)."""
    env = dict(os.environ, TERM="xterm")
    if on_terminal:
        master, slave = pty.openpty()
        before = termios.tcgetattr(slave)
        proc = subprocess.Popen([e2e.talapply(), *args], stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                cwd=cwd, env=env, start_new_session=True)
        try:
            shown = drain(master, True, proc)
            _, err = proc.communicate(timeout=TIMEOUT)
            shown += drain(master, True, proc)
            after = termios.tcgetattr(slave)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(master)
            os.close(slave)
        return proc.returncode, shown, err, before, after
    proc = subprocess.Popen([e2e.talapply(), *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=cwd, env=env)
    try:
        # Standard input stays open: an answer must not wait for it.
        out, err = proc.communicate(timeout=TIMEOUT)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return proc.returncode, out, err, None, None


def door32(comm="2", handle="-1", minutes="30", emulation="1"):
    return "\r\n".join([comm, handle, "38400", "Test Board", "1", "Ann Real", "annie", "10",
                        minutes, emulation, "1"]) + "\r\n"


class Options(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="talapply-options-")

    def tearDown(self):
        for name in os.listdir(self.dir):
            os.unlink(os.path.join(self.dir, name))
        os.rmdir(self.dir)

    def drop(self, text):
        path = os.path.join(self.dir, "door32.sys")
        with open(path, "w", encoding="ascii", newline="") as f:
            f.write(text)
        return path

    def check(self, args, status, out_has, err_lines, out_exact=None):
        """Runs args both ways.  out_has: text standard output (or the
        terminal) must hold, None for nothing at all; err_lines: standard
        error's lines exactly (a line ending in "*" only begins so)."""
        for on_terminal in (True, False):
            with self.subTest(args=args, stdin_terminal=on_terminal):
                got, out, err, before, after = run_with(args, on_terminal, self.dir)
                self.assertEqual(got, status, (out, err))
                text = out.decode("utf-8", "replace").replace("\r\n", "\n")
                if out_has is None:
                    self.assertEqual(out, b"", "nothing may reach standard output or the terminal")
                else:
                    self.assertIn(out_has, text)
                    self.assertNotIn(b"\x1b", out, "no control sequence may reach the terminal")
                if out_exact is not None:
                    self.assertEqual(text, out_exact)
                lines = err.decode("utf-8", "replace").splitlines()
                self.assertEqual(len(lines), len(err_lines), lines)
                for line, want in zip(lines, err_lines):
                    if want.endswith("*"):
                        self.assertTrue(line.startswith(want[:-1]), (line, want))
                    else:
                        self.assertEqual(line, want)
                if before is not None:
                    self.assertEqual(before, after, "the terminal's settings changed")
                self.assertEqual(os.listdir(self.dir) if "--dropfile" not in args else
                                 [n for n in os.listdir(self.dir) if n != "door32.sys"], [],
                                 "no file may be made")

    def test_help_and_version(self):
        with open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt"), encoding="utf-8") as f:
            version = next(line for line in f if line.startswith("project(")).split("VERSION ")[1].split()[0]
        self.check(["--version"], 0, "talapply", [], out_exact=f"talapply {version}\n")
        for args in (["--help"], ["--telnet", "--help"], ["--help", "--dropfile", "/nonexistent"]):
            self.check(args, 0, "Usage: talapply [--dropfile PATH]", [])
        _, out, _, _, _ = run_with(["--help"], False, self.dir)
        for needle in ("Exit status", "129", "Esc", "HANDLE.APP", "--idle-timeout SECONDS"):
            self.assertIn(needle, out.decode())

    def test_usage_errors(self):
        try_help = "Try 'talapply --help'."
        cases = (
            (["--frobnicate"], "talapply: unknown option '--frobnicate'"),
            (["-x"], "talapply: unknown option '-x'"),
            (["application.APP"], "talapply: no operand is taken: 'application.APP'"),
            (["--telnet", "extra"], "talapply: no operand is taken: 'extra'"),
            (["--charset", "latin1"], "talapply: bad value 'latin1' for --charset (auto|utf8|cp437)"),
            (["--idle-timeout", "soon"], "talapply: bad value 'soon' for --idle-timeout (SECONDS)"),
            (["--save-dir"], "talapply: --save-dir needs a value (DIR)"),
            (["--version", "--bogus"], "talapply: unknown option '--bogus'"),
        )
        for args, line in cases:
            self.check(args, 2, None, [line, try_help])

    def test_bad_drop_files(self):
        # The caller (standard output here) is told in one plain line.
        told = "Sorry, the application form cannot start: the board's door for it is not set up right."
        missing = os.path.join(self.dir, "missing.sys")
        self.check(["--dropfile", missing], 2, told, [f"talapply: {missing}: No such file or directory"])
        cases = (
            (door32(minutes="soon"), "DOOR32.SYS line 9: *"),
            (door32(comm="1"), "DOOR32.SYS line 1: *"),
            ("2\r\n-1\r\n", "DOOR32.SYS line 6: user's real name missing*"),
            (door32().replace("annie", "an\x00nie"), "DOOR32.SYS line 7: *"),
        )
        for text, line in cases:
            path = self.drop(text)
            self.check(["--dropfile", path], 2, told, [f"talapply: {path}: {line}"])
        # A serial line is refused by name.
        _, _, err, _, _ = run_with(["--dropfile", self.drop(door32(comm="1"))], False, self.dir)
        self.assertIn("serial", err.decode().lower())


if __name__ == "__main__":
    e2e.main()
