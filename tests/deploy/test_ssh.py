"""The SSH recipe (deploy/ssh) with Debian's sshd and ssh client: the form
over `ssh -tt`, and nothing else through the account: no command, no shell,
no forwarding."""

import os
import signal
import socket
import subprocess
import tempfile
import threading
import unittest

import deploy_common as common
from deploy_common import e2e, peers

MARK = "MARK$((6*7))"  # a shell that ran it would print MARK42


class Listener:
    """A loopback TCP port that counts the connections that reach it."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.accepted = 0
        self._stop = False
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._thread.start()

    def _loop(self):
        while not self._stop:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            self.accepted += 1
            conn.close()

    def close(self):
        self._stop = True
        self._thread.join(timeout=5)
        self.sock.close()


def recv_or_eof(sock, n, timeout=peers.TIMEOUT):
    """Up to n bytes, b'' at end of stream."""
    sock.settimeout(timeout)
    try:
        return sock.recv(n)
    except ConnectionResetError:
        return b""


class Ssh(unittest.TestCase):

    def setUp(self):
        common.need_root(self)
        self.inbox = common.make_inbox(self)
        self.sshd = peers.SshServer(e2e.talapply(), self.inbox)
        self.addCleanup(self.sshd.close)

    def start_client(self, *args, command=()):
        """An ssh client in the background; its messages go to a file."""
        err = tempfile.NamedTemporaryFile(prefix="talapply-ssh-", suffix=".err")
        self.addCleanup(err.close)
        proc = subprocess.Popen(self.sshd.client(*args, command=command), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=err)
        proc.err_path = err.name
        self.addCleanup(peers.kill_tree, proc)
        return proc

    def started(self, proc, port):
        """Waits for a background client to listen on port."""
        peers.wait_until(lambda: proc.poll() is not None or peers.listening(port), what="ssh to listen")
        if proc.poll() is not None:
            with open(proc.err_path, encoding="utf-8", errors="replace") as f:
                self.fail(f"ssh ended with {proc.returncode}: {f.read()}")

    def test_form_over_ssh_and_esc_ends_the_call(self):
        pane = common.open_pane(self, self.sshd.client("-tt"))
        e2e.wait_main(pane)
        talapply = common.wait_talapply([self.sshd.proc.pid])
        pane.send_keys("Escape")
        self.assertEqual(pane.exit_status(), 0)
        peers.wait_until(lambda: not peers.alive(talapply), what="talapply to end")
        self.assertEqual(os.listdir(self.inbox), [], "the session's empty directory is removed")

    def test_line_mode_keys_keep_the_form_and_take_the_warning_back(self):
        # A caller whose TERM is dumb gets the form line by line; with the
        # idle limit at 2 s each warning comes 1 s after the last key.
        # Three warnings, each answered by a key and none by Enter: the
        # form stays past twice its limit and takes the answer whole.
        self.sshd.close()
        self.sshd = peers.SshServer(e2e.talapply(), self.inbox, idle=2)
        self.addCleanup(self.sshd.close)
        pane = common.open_pane(self, ["env", "TERM=dumb", *self.sshd.client("-tt")])
        question = "1/17 Handle (up to 22 characters):"
        warning = "The form closes in 1 second without a key: press any key to stay."
        pane.wait_for(lambda: any(line.startswith("Role, 1 to 4") for line in pane.history()),
                      what="the role question")
        pane.send_text("1\r")
        pane.wait_for(lambda: question in pane.history(), what="the first question")
        pane.send_text("ab")
        for n, key in enumerate("cde", 1):
            pane.wait_for(lambda: pane.history().count(warning) == n, what=f"warning {n}")
            pane.send_text(key)
        pane.send_text("\r")
        pane.wait_for(lambda: any(line.startswith("2/17 Real name") for line in pane.history()),
                      what="the next question")
        lines = pane.history()
        self.assertNotIn("No key for 2 seconds: the form closes.", lines)
        at = lines.index(warning)
        self.assertEqual(lines[at - 1:at + 2], [question + " ab", warning, question + " abc"])
        self.assertIn(question + " abcde", lines)

    def test_command_asked_for_gives_the_form(self):
        # The client asks for a command and then a shell: the form comes.
        pane = common.open_pane(self, self.sshd.client("-tt", command=[f"echo {MARK}; exec /bin/sh -i"]))
        rows = e2e.wait_main(pane)
        self.assertFalse(any("MARK42" in r for r in pane.history()), "\n".join(rows))
        pane.send_keys("Escape")
        self.assertEqual(pane.exit_status(), 0)

    def test_no_terminal_is_refused_with_one_line(self):
        # `ssh host /bin/sh` with commands on standard input, and scp: no
        # pty, so one line and the end; nothing is run, nothing saved.
        for what, command in (("a shell", ["/bin/sh"]), ("scp", ["scp", "-t", "/tmp"])):
            with self.subTest(what):
                proc = subprocess.run(self.sshd.client(command=command), input=f"echo {MARK}\nexit 7\n".encode(),
                                      capture_output=True, timeout=30)
                self.assertEqual(proc.stdout, b"")
                self.assertEqual(proc.stderr, b"talapply: the application form needs a terminal; connect with ssh -t\n")
                self.assertEqual(proc.returncode, 1)
        self.assertEqual(os.listdir(self.inbox), [])

    def test_no_forwarding(self):
        target = Listener()
        self.addCleanup(target.close)

        # -D: a SOCKS proxy; the server refuses every channel it asks for.
        socks_port = peers.free_port()
        proc = self.start_client("-N", "-o", "ExitOnForwardFailure=no", "-D", f"127.0.0.1:{socks_port}")
        self.started(proc, socks_port)
        with socket.create_connection(("127.0.0.1", socks_port), timeout=peers.TIMEOUT) as s:
            s.sendall(b"\x05\x01\x00")  # SOCKS5, one method: no authentication
            self.assertEqual(recv_or_eof(s, 2), b"\x05\x00")
            s.sendall(b"\x05\x01\x00\x01" + socket.inet_aton("127.0.0.1") + target.port.to_bytes(2, "big"))
            reply = recv_or_eof(s, 10)
            self.assertTrue(reply == b"" or reply[1] != 0, f"the proxy connected: {reply!r}")

        # -L: a local forward; the connection is closed without reaching it.
        local_port = peers.free_port()
        proc = self.start_client("-N", "-o", "ExitOnForwardFailure=no",
                                 "-L", f"127.0.0.1:{local_port}:127.0.0.1:{target.port}")
        self.started(proc, local_port)
        with socket.create_connection(("127.0.0.1", local_port), timeout=peers.TIMEOUT) as s:
            self.assertEqual(recv_or_eof(s, 1), b"")

        self.assertEqual(target.accepted, 0, "a forwarded connection reached the target")

    def test_client_killed_ends_talapply(self):
        pane = common.open_pane(self, self.sshd.client("-tt"))
        e2e.wait_main(pane)
        talapply = common.wait_talapply([self.sshd.proc.pid])
        os.kill(pane.pid(), signal.SIGKILL)
        peers.wait_until(lambda: not peers.alive(talapply), timeout=5, what="talapply to end after the hang-up")


class SshPlaces(unittest.TestCase):
    """The wrapper's places: callers beyond them are turned away with one
    line until one of the callers in leaves."""

    PLACES = 2

    def setUp(self):
        common.need_root(self)
        self.inbox = common.make_inbox(self)
        self.sshd = peers.SshServer(e2e.talapply(), self.inbox, places=self.PLACES)
        self.addCleanup(self.sshd.close)

    def test_a_caller_beyond_the_places_waits_for_one_to_leave(self):
        panes = [common.open_pane(self, self.sshd.client("-tt")) for _ in range(self.PLACES)]
        for pane in panes:
            e2e.wait_main(pane)
        # With -tt the wrapper's line comes on the caller's terminal.
        proc = subprocess.run(self.sshd.client("-tt"), stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.assertIn(b"talapply: all 2 places are taken; please call again in a few minutes", proc.stdout)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(len(os.listdir(self.inbox)), self.PLACES, "the turned-away caller made no session")

        panes[0].send_keys("Escape")
        self.assertEqual(panes[0].exit_status(), 0)
        e2e.wait_main(common.open_pane(self, self.sshd.client("-tt")))


if __name__ == "__main__":
    common.main()
