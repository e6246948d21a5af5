"""talapply driven as boards and servers drive it, with the test as the
caller's terminal: a door on a pty of 80x24 and on one of size 0, a stream
on plain pipes, a board's standard I/O door, and a socket door whose number
is written into a DOOR32.SYS, the test speaking telnet on the other end.

Each complete run types the same answers as a run on a real local terminal
(tmux, UTF-8) and must leave a file of the same bytes.  Also: Alt+x on the
menu and in a field does nothing, the idle limit closes a door run and keeps
what was saved, and a hang-up ends the program within a second."""

import fcntl
import os
import pty
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import threading
import time
import unittest

import talapply_e2e as e2e

TIMEOUT = 20
POLL = 0.01
# How long a lone Esc waits on a remote link for the rest of its key.
REMOTE_ESC_QUIET_S = 0.3

IAC, DONT, DO, WONT, WILL, SB, SE, NOP = 255, 254, 253, 252, 251, 250, 240, 241
NBSP = "\u00a0"  # code page 437's 0xFF: typed over telnet as IAC IAC

# The answers of every run: the general form, then the musician's form.  The
# handle names the file; "ä" is 0x84 and the no-break space 0xFF in the file.
GEN_ANSWERS = ["Ann\u00e4", "Ann Real" + NBSP + "name", "Tampere", "Finland", "23"] + [
    e2e.answer(f"g{i}", 12) for i in range(5, 12)] + [
    e2e.answer(f"about{i}", 80) for i in range(1, 6)]
ROLE_ANSWERS = [e2e.answer(f"m{i}", 40) for i in range(1, len(e2e.ROLES[0][2]) + 1)]
SAVED = "Ann\u00e4.APP"


def limited(answers, fields):
    return [a[:limit - 1] for a, (_, _, limit) in zip(answers, fields)]


def keys_of(encode, enter, alt=b""):
    """The caller's bytes for the whole run: Enter on the menu, then each
    answer and Enter.  `alt` goes before the menu's Enter and before the
    first answer: keys that must change nothing."""
    out = [alt, enter(0)]
    n = 1
    for i, a in enumerate(GEN_ANSWERS + ROLE_ANSWERS):
        out.append((alt if i == 0 else b"") + encode(a))
        out.append(enter(n))
        n += 1
    return b"".join(out)


def cp437(text):
    return text.encode("cp437")


def utf8(text):
    return text.encode("utf-8")


class Caller:
    """The caller's end of a link: reads what talapply sends (a thread),
    answers a size probe as an 80x25 terminal would, and in telnet mode
    takes the telnet commands out and answers option requests."""

    def __init__(self, read_fd, write_fd, telnet=False):
        self.read_fd = read_fd
        self.write_fd = write_fd
        self.telnet = telnet
        self.raw = bytearray()     # as received
        self.data = bytearray()    # without telnet commands
        self.commands = []         # (verb, option) received
        self.eof = False
        self._lock = threading.Lock()
        self._stop = False
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._thread.start()

    def _loop(self):
        pending = b""
        while not self._stop:
            try:
                ready, _, _ = select.select([self.read_fd], [], [], 0.05)
            except (OSError, ValueError):
                break
            if not ready:
                continue
            try:
                chunk = os.read(self.read_fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                self.eof = True
                break
            with self._lock:
                self.raw += chunk
            pending = self._take(pending + chunk)

    def _take(self, buf):
        """Moves buf into data (telnet commands handled); returns an
        unfinished tail."""
        out = bytearray()
        i = 0
        while i < len(buf):
            b = buf[i]
            if not self.telnet or b != IAC:
                out.append(b)
                i += 1
                continue
            if i + 1 >= len(buf):
                break
            verb = buf[i + 1]
            if verb == IAC:
                out.append(IAC)
                i += 2
            elif verb in (DO, DONT, WILL, WONT):
                if i + 2 >= len(buf):
                    break
                self._negotiate(verb, buf[i + 2])
                i += 3
            elif verb == SB:
                end = buf.find(bytes([IAC, SE]), i + 2)
                if end < 0:
                    break
                self.commands.append((SB, buf[i + 2]))
                i = end + 2
            else:
                self.commands.append((verb, None))
                i += 2
        with self._lock:
            before = bytes(self.data)
            self.data += out
            after = bytes(self.data)
        self._answer_probe(before, after)
        return buf[i:]

    def _negotiate(self, verb, option):
        self.commands.append((verb, option))
        # A terminal that agrees to binary, echo by the far end and no
        # go-ahead, and to nothing else.
        if verb == WILL:
            self.send(bytes([IAC, DO if option in (0, 1, 3) else DONT, option]))
        elif verb == DO:
            self.send(bytes([IAC, WILL if option in (0, 3) else WONT, option]))

    def _answer_probe(self, before, after):
        # One answer per probe, to whichever way it asks (CPR, or the BBS
        # terminals' 255n), as one terminal would.
        for probe in (b"\x1b[6n", b"\x1b[255n"):
            if probe in after:
                for _ in range(after.count(probe) - before.count(probe)):
                    self.send(b"\x1b[25;80R")
                return

    def send(self, data):
        view = memoryview(data)
        while view:
            try:
                n = os.write(self.write_fd, view)
            except BlockingIOError:
                time.sleep(POLL)
                continue
            view = view[n:]

    def text(self):
        with self._lock:
            return bytes(self.data)

    def wait(self, predicate, what, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ended = self.eof
            if predicate(self.text()):
                return
            if ended:
                raise AssertionError(f"the link ended before {what}; last bytes: {self.text()[-300:]!r}")
            time.sleep(POLL)
        raise AssertionError(f"timed out waiting for {what}; last bytes: {self.text()[-300:]!r}")

    def wait_bytes(self, needle, what=None, timeout=TIMEOUT):
        self.wait(lambda t: needle in t, what or repr(needle), timeout)

    def close(self):
        self._stop = True
        self._thread.join(timeout=5)


def door32(comm, handle, minutes=30, emulation=1):
    return "\r\n".join([str(comm), str(handle), "115200", "Test Board", "1", "Ann Real", "annie", "10",
                        str(minutes), str(emulation), "1"]) + "\r\n"


def wait_exit(proc, timeout=TIMEOUT):
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise AssertionError(f"talapply did not end within {timeout} s") from None


class Remote(unittest.TestCase):

    reference = None  # the file a local run leaves

    @classmethod
    def setUpClass(cls):
        """One run on a local terminal (tmux, UTF-8) with the same answers."""
        with e2e.start() as pane:
            e2e.wait_main(pane)
            pane.send_keys("Enter")
            e2e.fill_form(pane, e2e.GEN_FIELDS, GEN_ANSWERS, "general")
            e2e.fill_form(pane, e2e.ROLES[0][2], ROLE_ANSWERS, "musician")
            e2e.wait_saved(pane, SAVED)
            if pane.exit_status() != 0:
                raise AssertionError("the local run did not end with 0")
            with open(os.path.join(pane.cwd, SAVED), "rb") as f:
                cls.reference = f.read()
        if len(cls.reference) != 4000:
            raise AssertionError(f"the local run saved {len(cls.reference)} bytes")
        # The answers are in the file as code page 437.
        if cp437(limited(GEN_ANSWERS, e2e.GEN_FIELDS)[1]) not in cls.reference:
            raise AssertionError("the local run's file lacks the real name")

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="talapply-remote-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.env = dict(os.environ, TERM="xterm")
        self.env.pop("SSH_CONNECTION", None)

    def dropfile(self, text):
        path = os.path.join(self.dir, "DOOR32.SYS")
        with open(path, "w", encoding="ascii", newline="") as f:
            f.write(text)
        return path

    def start(self, args, **popen):
        proc = subprocess.Popen([e2e.talapply(), *args], cwd=self.dir, env=self.env, **popen)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        return proc

    def piped_run(self, args, keys, closing_name, charset):
        """A complete run on plain pipes, as a board's standard I/O gives
        them: the main screen, `keys`, status 0 and the closing line naming
        `closing_name` (in `charset`)."""
        proc = self.start(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        caller = Caller(proc.stdout.fileno(), proc.stdin.fileno())
        self.addCleanup(caller.close)
        caller.wait_bytes(b"musician", "the main screen")
        caller.send(keys)
        self.assertEqual(wait_exit(proc), 0, proc.stderr.read())
        caller.wait_bytes(closing_name, f"the closing line in {charset}")

    def check_saved(self, extra_names=()):
        names = sorted(n for n in os.listdir(self.dir) if n not in ("DOOR32.SYS", *extra_names))
        self.assertEqual(names, [SAVED])
        with open(os.path.join(self.dir, SAVED), "rb") as f:
            got = f.read()
        self.assertEqual(got[:2000], self.reference[:2000], "the general form's record")
        self.assertEqual(got[2000:], self.reference[2000:], "the role form's record")

    # --- the links ----------------------------------------------------------

    def pty_link(self, cols, rows):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.addCleanup(os.close, master)
        return master, slave

    def run_on_pty(self, cols, rows):
        master, slave = self.pty_link(cols, rows)
        path = self.dropfile(door32(0, 0))
        proc = self.start(["--dropfile", path], stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                          start_new_session=True)
        os.close(slave)
        caller = Caller(master, master)
        self.addCleanup(caller.close)
        caller.wait_bytes(b"musician", "the main screen")
        caller.send(keys_of(cp437, lambda n: b"\r", alt=b"\x1bx"))
        self.assertEqual(wait_exit(proc), 0, proc.stderr.read())
        caller.wait_bytes(b"Your application was saved as", "the closing line")
        return caller

    def test_door_on_a_pty_of_80x24(self):
        caller = self.run_on_pty(80, 24)
        self.check_saved()
        # Door mode: ansi-bbs and code page 437, so the closing line names
        # the file in code page 437.
        self.assertIn(b"Ann\x84.APP", caller.text())

    def test_door_on_a_pty_of_size_0(self):
        self.run_on_pty(0, 0)
        self.check_saved()

    def test_stream_on_plain_pipes(self):
        # No drop file, standard input a pipe: stream mode, xterm and UTF-8.
        self.piped_run([], keys_of(utf8, lambda n: b"\r", alt=b"\x1bx"), "Ann\u00e4.APP".encode(), "UTF-8")
        self.check_saved()

    def test_board_standard_io_door(self):
        # Synchronet's standard I/O door: comm type 2, handle -1; CR LF
        # Enters as a terminal without telnet's binary mode sends them.
        path = self.dropfile(door32(2, -1))
        self.piped_run(["--dropfile", path], keys_of(cp437, lambda n: b"\r\n"), b"Ann\x84.APP", "code page 437")
        self.check_saved()

    def test_doorsys_door(self):
        # A 52-line DOOR.SYS (LF line ends): the door always talks to its
        # standard input and output.
        lines = ["0"] * 52
        lines[0], lines[3], lines[9], lines[17], lines[18], lines[19], lines[35] = (
            "COM0:", "1", "Ann Real", "1800", "30", "GR", "annie")
        path = os.path.join(self.dir, "DOOR.SYS")
        with open(path, "w", encoding="ascii", newline="") as f:
            f.write("\n".join(lines) + "\n")
        self.piped_run(["--dropfile", path], keys_of(cp437, lambda n: b"\r"), b"Ann\x84.APP", "code page 437")
        self.check_saved(extra_names=("DOOR.SYS",))

    def socket_door(self, extra_args=(), minutes=30):
        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        path = self.dropfile(door32(2, theirs.fileno(), minutes=minutes))
        proc = self.start(["--dropfile", path, *extra_args], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, pass_fds=[theirs.fileno()])
        theirs.close()
        caller = Caller(ours.fileno(), ours.fileno(), telnet=True)
        self.addCleanup(caller.close)
        return proc, caller, ours

    def test_socket_door_speaking_telnet(self):
        proc, caller, _ = self.socket_door()
        caller.wait_bytes(b"musician", "the main screen")
        # Enters as CR LF and CR NUL by turns; telnet commands between the
        # keys: a no-op, a window size, an option request.
        commands = [bytes([IAC, NOP]), bytes([IAC, SB, 31, 0, 80, 0, 25, IAC, SE]), bytes([IAC, DO, 3])]

        def enter(n):
            return (b"\r\n" if n % 2 else b"\r\x00") + commands[n % len(commands)]

        def encode(text):
            return cp437(text).replace(b"\xff", b"\xff\xff")

        # Up to the end of the real name first, and its echo awaited: keys
        # that arrive together are drawn once, after all of them.
        keys = keys_of(encode, enter, alt=bytes([IAC, NOP]) + b"\x1bx")
        cut = keys.index(b"Real\xff\xffname") + len(b"Real\xff\xffname")
        caller.send(keys[:cut])
        # The 0xFF typed in the real name was echoed doubled, as telnet has it.
        caller.wait(lambda _: b"Real\xff\xffname" in bytes(caller.raw), "the real name's echo")
        caller.send(keys[cut:])
        self.assertEqual(wait_exit(proc), 0, proc.stderr.read())
        self.check_saved()
        self.assertIn(b"Ann\x84.APP", caller.text())

    def test_inetd_telnet_on_standard_io(self):
        # inetd or a systemd socket: the connection is standard input and
        # output; TERM says xterm, so xterm and UTF-8.
        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        proc = self.start(["--telnet"], stdin=theirs.fileno(), stdout=theirs.fileno(), stderr=subprocess.PIPE)
        theirs.close()
        caller = Caller(ours.fileno(), ours.fileno(), telnet=True)
        self.addCleanup(caller.close)
        caller.wait_bytes(b"musician", "the main screen")
        caller.send(keys_of(utf8, lambda n: b"\r\x00" + bytes([IAC, NOP]), alt=b"\x1bx"))
        self.assertEqual(wait_exit(proc), 0, proc.stderr.read())
        caller.wait_bytes("Ann\u00e4.APP".encode(), "the closing line in UTF-8")
        self.check_saved()

    # --- Alt, time limits and hang-ups ---------------------------------------

    def test_idle_limit_closes_a_door_run_and_keeps_the_general_form(self):
        notify_out = os.path.join(self.dir, "notified")
        proc, caller, _ = self.socket_door(
            ["--idle-timeout", "2", "--notify", f"env > '{notify_out}.tmp'; mv '{notify_out}.tmp' '{notify_out}'"])
        caller.wait_bytes(b"musician", "the main screen")
        keys = [b"\r"]
        for a in GEN_ANSWERS:
            keys += [cp437(a).replace(b"\xff", b"\xff\xff"), b"\r"]
        caller.send(b"".join(keys))
        caller.wait_bytes(b"mUSiCiAN", "the musician's form")
        started = time.monotonic()
        self.assertEqual(wait_exit(proc), 3, proc.stderr.read())
        waited = time.monotonic() - started
        self.assertLess(waited, 2 + 3 + 2, "the run went on well past its idle limit")
        self.assertIn(b"the form closes", caller.text().lower())
        with open(os.path.join(self.dir, SAVED), "rb") as f:
            self.assertEqual(f.read(), self.reference[:2000], "only the general form's whole record")
        # The notify command was told of the incomplete application.
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(notify_out) and time.monotonic() < deadline:
            time.sleep(POLL)
        with open(notify_out, encoding="utf-8") as f:
            env = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        self.assertEqual(env.get("COMPLETE"), "0")
        self.assertEqual(env.get("ROLE"), "musician")
        self.assertEqual(env.get("HANDLE"), "Ann\u00e4")
        self.assertEqual(env.get("APP_FILE"), os.path.join(os.path.realpath(self.dir), SAVED))

    def test_an_arrow_split_after_its_esc_is_still_an_arrow(self):
        # A slow or bursty link: Esc, then "[B" 60 ms or 250 ms later, is
        # Down, not Esc: Enter then opens the coder's form.  The gap is
        # timed as sent: a run whose gap the test could not keep within the
        # quiet (not given the processor in time) shows nothing of a split
        # inside it (its Esc may rightly have ended it), and is ended and
        # made again, a few times at most.
        for link in ("pipes", "socket"):
            for gap in (0.06, 0.25):
                with self.subTest(link=link, gap=gap):
                    for _ in range(3):
                        if link == "socket":
                            proc, caller, _ = self.socket_door()
                        else:
                            proc = self.start([], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                              stderr=subprocess.DEVNULL)
                            caller = Caller(proc.stdout.fileno(), proc.stdin.fileno())
                            self.addCleanup(caller.close)
                        caller.wait_bytes(b"musician", "the main screen")
                        sent = time.monotonic()
                        caller.send(b"\x1b")
                        time.sleep(gap)  # the gap is the link's, not a wait for an answer
                        try:
                            caller.send(b"[B")
                            refused = None
                        except OSError as e:  # the run had ended on the Esc alone
                            refused = e
                        if time.monotonic() - sent < REMOTE_ESC_QUIET_S:
                            self.assertIsNone(refused, "the Esc taken alone within the quiet")
                            break
                        proc.kill()
                        proc.wait()
                    else:
                        self.fail(f"no gap kept within the quiet of {REMOTE_ESC_QUIET_S} s")
                    caller.send(b"\r" * (1 + len(e2e.GEN_FIELDS) + len(e2e.ROLES[1][2])))
                    self.assertEqual(wait_exit(proc), 0)
                    self.assert_coder_saved()
                    os.unlink(os.path.join(self.dir, "noname.APP"))

    def test_an_arrow_torn_while_the_run_was_stopped_is_still_an_arrow(self):
        # The run reads the Esc, then is not given the processor until well
        # past the Esc quiet (stopped here, as on a starved machine), while
        # "[B" has come: it waited unread, so it is still Down, not Esc.
        proc = self.start([], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        caller = Caller(proc.stdout.fileno(), proc.stdin.fileno())
        self.addCleanup(caller.close)
        caller.wait_bytes(b"musician", "the main screen")
        caller.send(b"\x1b")
        waiting = struct.pack("i", 0)
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            waiting = fcntl.ioctl(proc.stdin.fileno(), termios.FIONREAD, struct.pack("i", 0))
            if struct.unpack("i", waiting)[0] == 0:
                break
            time.sleep(POLL)
        self.assertEqual(struct.unpack("i", waiting)[0], 0, "the Esc was never read")
        os.kill(proc.pid, signal.SIGSTOP)
        try:
            caller.send(b"[B\r")
            time.sleep(0.6)  # the stop outlasts the Esc quiet; no answer is awaited
        finally:
            os.kill(proc.pid, signal.SIGCONT)
        caller.send(b"\r" * (len(e2e.GEN_FIELDS) + len(e2e.ROLES[1][2])))
        self.assertEqual(wait_exit(proc), 0)
        self.assert_coder_saved()

    def assert_coder_saved(self):
        """The role form saved, under the empty handle's name, is the coder's."""
        with open(os.path.join(self.dir, "noname.APP"), "rb") as f:
            role_record = f.read()[2000:]
        row, col, title = e2e.ROLES[1][1]
        at = (row - 1) * 80 + col - 1
        self.assertEqual(role_record[at:at + len(title)], title.encode())

    def test_hang_up_ends_the_run_within_a_second(self):
        # On each link the caller goes away in the middle of the form.
        for link in ("socket", "pipes", "pty"):
            with self.subTest(link=link):
                if link == "socket":
                    proc, caller, ours = self.socket_door()
                    hang_up = ours.close
                elif link == "pipes":
                    proc = self.start([], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL)
                    caller = Caller(proc.stdout.fileno(), proc.stdin.fileno())

                    def hang_up(proc=proc):
                        proc.stdin.close()
                        proc.stdout.close()
                else:
                    master, slave = pty.openpty()
                    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
                    proc = self.start([], stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                                      start_new_session=True)
                    os.close(slave)
                    caller = Caller(master, master)

                    def hang_up(master=master):
                        os.close(master)
                caller.wait_bytes(b"musician", "the main screen")
                caller.send(b"\rAnn")
                caller.wait_bytes(b"Ann", "the handle's echo")
                caller.close()
                hang_up()
                started = time.monotonic()
                status = wait_exit(proc, timeout=5)
                took = time.monotonic() - started
                print(f"{link}: talapply ended {took:.3f} s after the hang-up")
                self.assertLess(took, 1.0, f"{link}: ended too late")
                self.assertEqual(status, 129, link)


if __name__ == "__main__":
    e2e.main()
