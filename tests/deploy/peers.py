"""Real peers for the hosting recipes of deploy/: Debian's sshd, Debian's
inetutils-telnetd, and luit as a code page 437 terminal.

Every server listens on 127.0.0.1 only, on a port of its own, with all its
files (configuration, keys, logs, the recipe's wrapper with its paths set)
in a fresh temporary directory; close() stops it and every process it
started, also when a test fails (use them with `with`).  Waits are polled
with a time limit, never slept.

    with SshServer(talapply, inbox) as sshd:
        pane = tmuxpane.Pane(sshd.client("-tt"))      # the form over SSH
    with TelnetServer(talapply, inbox) as telnetd:
        pane = tmuxpane.Pane(telnetd.client())        # the form over telnet
    pane = tmuxpane.Pane(luit(["prog", "arg"]))       # prog on a CP437 terminal
"""

import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import tmuxpane  # tests/e2e, put on the path by deploy_common

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DEPLOY = os.path.join(ROOT, "deploy")

SSHD = "/usr/sbin/sshd"
TELNETD = "/usr/sbin/telnetd"
TIMEOUT = 10.0
POLL = 0.02


def need(path):
    """The path of a program the fixtures use; fails clearly when it is not
    installed (make deps installs every one)."""
    found = path if os.path.isabs(path) else shutil.which(path)
    if not found or not os.access(found, os.X_OK):
        raise RuntimeError(f"{path} is not installed (make deps installs it)")
    return found


def wait_until(predicate, timeout=TIMEOUT, what="a condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(POLL)


def free_port():
    """A port free on 127.0.0.1 at the time of asking."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """Whether something accepts connections on 127.0.0.1:port."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def descendants(pid):
    """Every process below pid (children first found first), whatever
    session or process group they moved to."""
    kids = tmuxpane.process_children()
    found, todo = [], [pid]
    while todo and len(found) < 10000:
        for child in kids.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm", encoding="ascii", errors="replace") as f:
            return f.read().strip()
    except OSError:
        return None


def alive(pid):
    """Whether pid is a live process (a zombie counts as gone)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rfind(")") + 2:].split()[0] != "Z"


def kill_tree(proc):
    """Kills a Popen and everything below it, then reaps it."""
    if proc is None:
        return
    for pid in [*descendants(proc.pid), proc.pid]:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    try:
        proc.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        pass


def recipe_wrapper(recipe, dest, talapply, inbox):
    """Copies the recipe's wrapper script (deploy/RECIPE/NAME) to dest with
    its two settings, INBOX= and TALAPPLY=, set to the test's own; the rest
    of the script is the recipe's, unchanged."""
    with open(os.path.join(DEPLOY, recipe), encoding="utf-8") as f:
        text = f.read()
    text, n_inbox = re.subn(r"(?m)^INBOX=.*$", f"INBOX='{inbox}'", text)
    text, n_prog = re.subn(r"(?m)^TALAPPLY=.*$", f"TALAPPLY='{talapply}'", text)
    if n_inbox != 1 or n_prog != 1:
        raise RuntimeError(f"deploy/{recipe} no longer sets INBOX= and TALAPPLY= once each")
    with open(dest, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(dest, 0o755)
    return dest


class SshServer:
    """Debian's sshd on 127.0.0.1 with the recipe's Match block
    (deploy/ssh/talapply.conf) for the current user and the recipe's
    wrapper (deploy/ssh/talapply-ssh) as its ForceCommand.

    talapply: the program the wrapper runs; inbox: its inbox directory.
    force_command: instead of the wrapper (only for tests that must run
    something else); None for the recipe's own.
    """

    def __init__(self, talapply, inbox, force_command=None):
        need(SSHD)
        self.ssh = need("ssh")
        self.keygen = need("ssh-keygen")
        self.user = pwd.getpwuid(os.getuid()).pw_name
        self.dir = tempfile.mkdtemp(prefix="talapply-sshd-")
        self.proc = None
        self.port = None
        self.log_path = os.path.join(self.dir, "sshd.log")
        try:
            self.wrapper = recipe_wrapper("ssh/talapply-ssh", os.path.join(self.dir, "talapply-ssh"),
                                          talapply, inbox)
            self._keys()
            self._start(force_command or self.wrapper)
        except BaseException:
            self.close()
            raise

    def path(self, name):
        return os.path.join(self.dir, name)

    def _keys(self):
        for name in ("host_key", "client_key"):
            subprocess.run([self.keygen, "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", self.path(name)],
                           check=True, stdin=subprocess.DEVNULL, timeout=TIMEOUT)
        shutil.copy(self.path("client_key.pub"), self.path("authorized_keys"))

    def _config(self, port, force_command):
        with open(os.path.join(DEPLOY, "ssh", "talapply.conf"), encoding="utf-8") as f:
            block = f.read()
        block, n_user = re.subn(r"(?m)^Match User \S+$", f"Match User {self.user}", block)
        block, n_cmd = re.subn(r"(?m)^(\s*)ForceCommand .*$", rf"\g<1>ForceCommand {force_command}", block)
        if n_user != 1 or n_cmd != 1:
            raise RuntimeError("deploy/ssh/talapply.conf no longer has one Match User and one ForceCommand")
        settings = [
            f"Port {port}",
            "ListenAddress 127.0.0.1",
            f"HostKey {self.path('host_key')}",
            f"PidFile {self.path('sshd.pid')}",
            f"AuthorizedKeysFile {self.path('authorized_keys')}",
            "UsePAM no",
            "StrictModes no",  # the temporary directory is not the user's home
            "PubkeyAuthentication yes",
            "PasswordAuthentication no",
            "KbdInteractiveAuthentication no",
            "PermitRootLogin prohibit-password",
            "LogLevel VERBOSE",
        ]
        with open(self.path("sshd_config"), "w", encoding="utf-8") as f:
            f.write("\n".join(settings) + "\n\n" + block)

    def _start(self, force_command):
        # As root, sshd wants its privilege-separation directory, which
        # Debian's service makes at boot; it is empty and shared by design.
        if os.getuid() == 0:
            os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        for _ in range(5):  # another test may take the free port first
            port = free_port()
            self._config(port, force_command)
            check = subprocess.run([SSHD, "-t", "-f", self.path("sshd_config")], capture_output=True,
                                   stdin=subprocess.DEVNULL, timeout=TIMEOUT)
            if check.returncode != 0:
                raise RuntimeError("sshd refuses the configuration: " + check.stderr.decode(errors="replace"))
            log = open(self.log_path, "ab")
            self.proc = subprocess.Popen([SSHD, "-D", "-e", "-f", self.path("sshd_config")],
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                         start_new_session=True)
            log.close()
            try:
                wait_until(lambda: self.proc.poll() is not None or listening(port), what="sshd to listen")
            except AssertionError:
                self.proc.kill()
                raise
            if self.proc.poll() is None:
                self.port = port
                with open(self.path("known_hosts"), "w", encoding="ascii") as f:
                    with open(self.path("host_key.pub"), encoding="ascii") as k:
                        f.write(f"[127.0.0.1]:{port} {k.read()}")
                return
            self.proc = None
        raise RuntimeError("sshd did not start; its log:\n" + self.log())

    def client(self, *args, command=()):
        """The ssh command line for this server: options, then args (e.g.
        "-tt", "-N", "-D", "PORT"), the destination, then command."""
        return [self.ssh, "-F", "/dev/null", "-p", str(self.port),
                "-i", self.path("client_key"), "-o", "IdentitiesOnly=yes",
                "-o", f"UserKnownHostsFile={self.path('known_hosts')}", "-o", "StrictHostKeyChecking=yes",
                "-o", "BatchMode=yes", "-o", "ConnectTimeout=5", "-o", "LogLevel=ERROR",
                *args, f"{self.user}@127.0.0.1", *command]

    def sessions(self):
        """The pids of the processes the server runs for its sessions."""
        return descendants(self.proc.pid) if self.proc else []

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        kill_tree(self.proc)
        self.proc = None
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class TelnetServer:
    """Debian's inetutils-telnetd, one per connection, on 127.0.0.1 with the
    recipe's wrapper (deploy/telnet/talapply-telnet) in place of login: what
    inetd or a systemd socket does, done by a small accept loop of our own
    (telnetd gets the connection as its standard input and output).

    The accept loop binds port 0 itself, so the port cannot be taken from
    it.  talapply and inbox as for SshServer.
    """

    def __init__(self, talapply, inbox):
        need(TELNETD)
        self.telnet = need("telnet")
        self.dir = tempfile.mkdtemp(prefix="talapply-telnetd-")
        self.calls = []  # the telnetd processes, one per connection
        self._lock = threading.Lock()
        self._closed = False
        self._listener = None
        self._thread = None
        try:
            self.wrapper = recipe_wrapper("telnet/talapply-telnet", os.path.join(self.dir, "talapply-telnet"),
                                          talapply, inbox)
            self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self._listener.bind(("127.0.0.1", 0))
            self._listener.listen(8)
            self._listener.settimeout(0.2)
            self.port = self._listener.getsockname()[1]
            self._thread = threading.Thread(target=self._accept_loop, daemon=True)
            self._thread.start()
        except BaseException:
            self.close()
            raise

    def _accept_loop(self):
        while not self._closed:
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with conn, self._lock:
                if self._closed:
                    return
                log = open(os.path.join(self.dir, f"telnetd-{len(self.calls)}.log"), "ab")
                # As inetutils-inetd starts it (deploy/telnet/inetd.conf).
                self.calls.append(subprocess.Popen(
                    [TELNETD, "-h", "-E", self.wrapper],
                    stdin=conn.fileno(), stdout=conn.fileno(), stderr=log,
                    cwd=self.dir, start_new_session=True))
                log.close()

    def client(self):
        """Debian's telnet client for this server, 8-bit clean."""
        return [self.telnet, "-8", "127.0.0.1", str(self.port)]

    def close(self):
        self._closed = True
        if self._listener is not None:
            self._listener.close()
        if self._thread is not None:
            self._thread.join(timeout=TIMEOUT)
        with self._lock:
            for proc in self.calls:
                kill_tree(proc)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def luit(command):
    """The command line that runs `command` on a code page 437 terminal:
    Debian's luit between a UTF-8 terminal (tmux) and the program, turning
    the program's CP437 bytes into UTF-8 and the keys typed back into CP437."""
    return [need(luit_program()), "-encoding", "CP437", "--", *command]


def luit_program():
    """Debian's luit 2.0: unpacked by make deps into .peers/ of the source
    tree (its package cannot be installed beside chromium), else on PATH."""
    unpacked = os.path.join(os.path.dirname(__file__), "..", "..", ".peers", "usr", "bin", "luit")
    return os.path.abspath(unpacked) if os.access(unpacked, os.X_OK) else "luit"
