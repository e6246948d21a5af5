"""Real peers for the hosting recipes of deploy/: Debian's sshd, Debian's
inetutils-inetd and inetutils-telnetd, the recipes' accounts, and luit as a
code page 437 terminal.

Every server listens on 127.0.0.1 only, on a port of its own, with all its
files (configuration, keys, logs, the recipe's wrapper with its paths set)
in a fresh temporary directory; close() stops it and every process it
started, also when a test fails (use them with `with`).  Waits are polled
with a time limit, never slept.

    with SshServer(talapply, inbox) as sshd:
        pane = tmuxpane.Pane(sshd.client("-tt"))      # the form over SSH
    with TelnetServer(talapply, inbox) as telnetd:   # inetd, then telnetd
        pane = tmuxpane.Pane(telnetd.client())        # the form over telnet
    pane = tmuxpane.Pane(luit(["prog", "arg"]))       # prog on a CP437 terminal
"""

import grp
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import tmuxpane  # tests/e2e, put on the path by deploy_common

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DEPLOY = os.path.join(ROOT, "deploy")

SSHD = "/usr/sbin/sshd"
TELNETD = "/usr/sbin/telnetd"
INETD = "/usr/sbin/inetutils-inetd"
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


def read_text(path):
    """A log file's text so far; empty before it exists."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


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


def recipe_wrapper(recipe, dest, settings):
    """Copies the recipe's wrapper script (deploy/RECIPE/NAME) to dest with
    its settings at the top (NAME=value lines: INBOX, TALAPPLY, ...) set to
    the test's own; the rest of the script is the recipe's, unchanged."""
    with open(os.path.join(DEPLOY, recipe), encoding="utf-8") as f:
        text = f.read()
    for name, value in settings.items():
        text, n = re.subn(rf"(?m)^{name}=.*$", f"{name}='{value}'", text)
        if n != 1:
            raise RuntimeError(f"deploy/{recipe} no longer sets {name}= once")
    with open(dest, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(dest, 0o755)
    return dest


def reachable_copy(program, dest_dir):
    """A copy of program in dest_dir, which the recipe's account can enter,
    for it to run: the build tree may sit where the account cannot (a home
    of mode 0700, a clone in /root)."""
    path = os.path.join(dest_dir, os.path.basename(program))
    shutil.copy(program, path)
    os.chmod(path, 0o755)
    return path


def limits_settings(dest_dir, settings):
    """The wrappers' settings for the limits they share: the recipe's
    deploy/talapply-limits copied into dest_dir (LIMITS), and an inbox
    kept 1 MiB free (KEEP_FREE) unless `settings` says otherwise."""
    path = os.path.join(dest_dir, "talapply-limits")
    shutil.copy(os.path.join(DEPLOY, "talapply-limits"), path)
    os.chmod(path, 0o644)
    return {"LIMITS": path, "KEEP_FREE": 1, **settings}


def free_id(taken):
    """An id from 61000 up that no user and no group of this machine has,
    nor any in taken."""
    for n in range(61000, 62000):
        if n in taken:
            continue
        try:
            pwd.getpwuid(n)
            continue
        except KeyError:
            pass
        try:
            grp.getgrgid(n)
            continue
        except KeyError:
            return n
    raise RuntimeError("no free user id between 61000 and 62000")


class Accounts:
    """The recipe's account and an ordinary local user, which exist only
    for the commands started through run(): each runs in a mount namespace
    of its own in which copies of /etc/passwd, /etc/shadow and /etc/group
    holding the two accounts are mounted over the machine's (which are never
    changed), and /dev/null over the login records (utmp, wtmp, btmp,
    lastlog).  Needs root.

    FORM is the account the recipe makes: its login shell is `shell` and,
    as for an open form, its password is empty, so PAM's nullok lets anyone
    in who asks.  LOCAL is another user of the host, with /bin/sh.
    """

    FORM = "talform"
    LOCAL = "tallocal"

    def __init__(self, shell):
        if os.getuid() != 0:
            raise RuntimeError("the recipe's accounts need root")
        self.uid = free_id(set())
        self.local_uid = free_id({self.uid})
        self.dir = tempfile.mkdtemp(prefix="talapply-accounts-")
        os.chmod(self.dir, 0o755)  # the accounts' home
        etc = os.path.join(self.dir, "etc")
        os.mkdir(etc, 0o700)
        self.files = []
        for name, lines in (
                ("passwd", [f"{self.FORM}:x:{self.uid}:{self.uid}::{self.dir}:{shell}",
                            f"{self.LOCAL}:x:{self.local_uid}:{self.local_uid}::{self.dir}:/bin/sh"]),
                ("shadow", [f"{self.FORM}::20000:0:99999:7:::",
                            f"{self.LOCAL}:*:20000:0:99999:7:::"]),
                ("group", [f"{self.FORM}:x:{self.uid}:", f"{self.LOCAL}:x:{self.local_uid}:"])):
            with open(f"/etc/{name}", encoding="utf-8") as f:
                text = f.read()
            path = os.path.join(etc, name)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text + ("" if text.endswith("\n") else "\n") + "\n".join(lines) + "\n")
            self.files.append(path)

    def run(self, command, user=None):
        """The command line that runs command with the accounts in place, as
        root or as `user` (FORM or LOCAL)."""
        script = ('for f in /run/utmp /var/log/wtmp /var/log/btmp /var/log/lastlog; do '
                  '[ ! -e "$f" ] || mount --bind /dev/null "$f" || exit 1; done; '
                  'mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/shadow && '
                  'mount --bind "$3" /etc/group && shift 3 && exec "$@"')
        as_user = [] if user is None else [need("setpriv"), f"--reuid={user}", f"--regid={user}", "--init-groups"]
        return [need("unshare"), "--mount", "--propagation", "private", "--", "/bin/sh", "-c", script, "sh",
                *self.files, *as_user, *command]

    def drop_box(self, path):
        """Makes path the recipe's inbox: root's, and the form's account may
        add to it but not list it (1730, group FORM)."""
        os.chown(path, 0, self.uid)
        os.chmod(path, 0o1730)

    def own(self, path):
        """Gives path to the form's account, mode 0700."""
        os.chown(path, self.uid, self.uid)
        os.chmod(path, 0o700)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def ssh_account(talapply, inbox, dest_dir, places=None, idle=None, settings=None):
    """The SSH recipe's account: the recipe's wrapper (deploy/ssh/talapply-ssh,
    written into dest_dir) as its login shell, inbox made its drop box, and
    the wrapper's places in dest_dir/places, the account's own; `places`
    callers at once, or the recipe's number; `idle` the idle limit in
    seconds, or the recipe's; settings: more of the wrapper's settings
    (PER_ADDRESS, SAVES, KEEP_FREE, LOG) set for the test."""
    places_dir = os.path.join(dest_dir, "places")
    settings = limits_settings(dest_dir, {"INBOX": inbox, "TALAPPLY": reachable_copy(talapply, dest_dir),
                                          "PLACES_DIR": places_dir,
                                          **(settings or {})})
    if places is not None:
        settings["PLACES"] = places
    if idle is not None:
        settings["IDLE"] = idle
    wrapper = recipe_wrapper("ssh/talapply-ssh", os.path.join(dest_dir, "talapply-ssh"), settings)
    accounts = Accounts(wrapper)
    accounts.drop_box(inbox)
    os.mkdir(places_dir)
    accounts.own(places_dir)
    return accounts


class PeerServer:
    """What the servers below share: a directory of the test's own (the
    account runs the wrapper from there), the server's process, the recipe's
    account and the server's log; closing stops the process and its
    children and removes the account and the directory."""

    def __init__(self, prefix, log_name):
        self.dir = tempfile.mkdtemp(prefix=prefix)
        os.chmod(self.dir, 0o755)
        self.proc = None
        self.accounts = None
        self.log_path = os.path.join(self.dir, log_name)

    def log(self):
        return read_text(self.log_path)

    def close(self):
        kill_tree(self.proc)
        self.proc = None
        if self.accounts is not None:
            self.accounts.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class SshServer(PeerServer):
    """Debian's sshd on 127.0.0.1 with the recipe's settings and Match block
    (deploy/ssh/talapply.conf) for the recipe's account (ssh_account: the
    recipe's wrapper its login shell and ForceCommand, inbox its drop box).
    Needs root, as the account does.

    talapply: the program the wrapper runs; inbox: its inbox directory;
    places: callers at once (the recipe's number if None); idle: the idle
    limit (the recipe's if None); settings as for ssh_account.
    """

    def __init__(self, talapply, inbox, places=None, idle=None, settings=None):
        need(SSHD)
        self.ssh = need("ssh")
        self.keygen = need("ssh-keygen")
        super().__init__("talapply-sshd-", "sshd.log")
        self.port = None
        try:
            self.accounts = ssh_account(talapply, inbox, self.dir, places, idle, settings)
            self.user = self.accounts.FORM
            self.wrapper = os.path.join(self.dir, "talapply-ssh")
            self._keys()
            self._start(self.wrapper)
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
        os.chmod(self.path("authorized_keys"), 0o644)  # sshd reads it as the account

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
            self.proc = subprocess.Popen(self.accounts.run([SSHD, "-D", "-e", "-f", self.path("sshd_config")]),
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



class TelnetServer(PeerServer):
    """Debian's inetutils-inetd on 127.0.0.1 with the recipe's line
    (deploy/telnet/inetd.conf: inetutils-telnetd as the recipe's account,
    the recipe's wrapper deploy/telnet/talapply-telnet in place of login),
    only its port, account and wrapper's path the test's own; inbox made
    the account's drop box.  Needs root, as the account does.

    talapply and inbox as for SshServer; settings: more of the wrapper's
    settings (CALLS, IDLE, PER_ADDRESS, SAVES, KEEP_FREE) set for the test.
    """

    WRAPPER = "/usr/local/libexec/talapply-telnet"

    def __init__(self, talapply, inbox, settings=None):
        need(TELNETD)
        need(INETD)
        self.telnet = need("telnet")
        super().__init__("talapply-telnetd-", "inetd.log")
        try:
            self.accounts = Accounts("/usr/sbin/nologin")
            self.accounts.drop_box(inbox)
            locks = os.path.join(self.dir, "lines")
            os.mkdir(locks)
            self.accounts.own(locks)
            self.wrapper = recipe_wrapper(
                "telnet/talapply-telnet", os.path.join(self.dir, "talapply-telnet"),
                limits_settings(self.dir, {"INBOX": inbox, "TALAPPLY": reachable_copy(talapply, self.dir), "LOCKS": locks,
                                           **(settings or {})}))
            self._start()
        except BaseException:
            self.close()
            raise

    def _config(self, port):
        with open(os.path.join(DEPLOY, "telnet", "inetd.conf"), encoding="utf-8") as f:
            lines = [line.split() for line in f if line.strip() and not line.startswith("#")]
        if len(lines) != 1 or self.WRAPPER not in lines[0] or len(lines[0]) < 6:
            raise RuntimeError(f"deploy/telnet/inetd.conf no longer has one line that runs {self.WRAPPER}")
        fields = lines[0]
        fields[0] = f"127.0.0.1:{port}"
        fields[4] = self.accounts.FORM
        fields = [self.wrapper if f == self.WRAPPER else f for f in fields]
        path = os.path.join(self.dir, "inetd.conf")
        with open(path, "w", encoding="utf-8") as f:
            f.write(" ".join(fields) + "\n")
        return path

    def _start(self):
        for _ in range(5):  # another test may take the free port first
            port = free_port()
            conf = self._config(port)
            log = open(self.log_path, "wb")
            self.proc = subprocess.Popen(
                self.accounts.run([INETD, "-d", "-p", os.path.join(self.dir, "inetd.pid"), conf]),
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
            log.close()
            # Waits for inetd to say it listens: a probe connection would be a call.
            wait_until(lambda: self.proc.poll() is not None or "registered" in self.log(),
                       what="inetd to listen")
            if self.proc.poll() is None:
                self.port = port
                return
            self.proc = None
        raise RuntimeError("inetd did not start; its log:\n" + self.log())

    def calls(self):
        """The pids of the telnetd processes inetd runs for calls now."""
        if self.proc is None:
            return []
        return [p for p in descendants(self.proc.pid) if process_name(p) == "telnetd" and alive(p)]

    def client(self, source=None):
        """Debian's telnet client for this server, 8-bit clean; from the
        loopback address `source` where given (127.0.0.2, ...)."""
        return [self.telnet, "-8", *(["-b", source] if source else []), "127.0.0.1", str(self.port)]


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
