# SPDX-License-Identifier: MIT
"""What the talweb tests share: the programs' paths from the command line,
a talweb of the test's own on a free loopback port with a fresh inbox
(stopped, and checked to leave no child, at the end), and the page driven
in headless chromium (page_driver.mjs)."""

import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "deploy"))

import peers  # noqa: E402
import tmuxpane  # noqa: E402

free_port = peers.free_port

TIMEOUT = 20
PATHS = {}

# A whole application in one send: Enter on the title, the handle "load",
# Enter through the rest of the general form (17 fields) and the musician's
# (13), which are blank; and the closing screen's line naming the file saved,
# past the blanks the renderer may send as control sequences.
GENERAL_FIELDS = 17
MUSICIAN_FIELDS = 13
WHOLE_APPLICATION = b"\r" + b"load\r" + b"\r" * (GENERAL_FIELDS - 1) + b"\r" * MUSICIAN_FIELDS
SAVED = re.compile(r"Your application was saved as(?: |\x1b\[[0-9;?]*[A-Za-z])*([\w.-]+\.APP)")


def main():
    """Runs the calling file's cases; takes --talweb, --talapply, --modules
    (the tests' npm packages) and --artefacts (a folder for screenshots)
    off the command line."""
    argv = [sys.argv[0]]
    it = iter(sys.argv[1:])
    for arg in it:
        if arg in ("--talweb", "--talapply", "--modules", "--artefacts"):
            PATHS[arg[2:]] = os.path.abspath(next(it))
        else:
            argv.append(arg)
    unittest.main(argv=argv, verbosity=2)


def wait_until(predicate, what, timeout=TIMEOUT):
    return peers.wait_until(predicate, timeout=timeout, what=what)


def descendants(pid):
    """Every process below pid."""
    kids = tmuxpane.process_children()
    out, todo = [], [pid]
    while todo:
        for k in kids.get(todo.pop(), []):
            out.append(k)
            todo.append(k)
    return out


class Talweb:
    """talweb on 127.0.0.1 at a free port, saving into a fresh inbox; its
    standard error kept in a file (the log)."""

    def __init__(self, args=(), port=None, inbox=None, web_dir=None, nofile=None):
        self.port = port or free_port()
        self.dir = tempfile.mkdtemp(prefix="talweb-test-")
        self.inbox = inbox or os.path.join(self.dir, "inbox")
        os.makedirs(self.inbox, exist_ok=True)
        self.log_path = os.path.join(self.dir, "log")
        self._log = open(self.log_path, "wb")
        command = [PATHS["talweb"], "--listen", f"127.0.0.1:{self.port}", "--save-dir", self.inbox, *args]
        if web_dir:
            command += ["--web-dir", web_dir]
        # nofile: its descriptor limit, soft and hard.
        limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))) if nofile else None
        self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self._log,
                                     preexec_fn=limit)
        try:
            wait_until(lambda: "listening on" in self.log() or self.proc.poll() is not None, "talweb to listen")
            if self.proc.poll() is not None:
                raise AssertionError(f"talweb ended with {self.proc.returncode}: {self.log()}")
        except BaseException:
            self.stop()
            raise

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    @property
    def origin(self):
        return self.url

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def session_lines(self):
        return [line for line in self.log().splitlines() if " origin " in line]

    def children(self):
        return descendants(self.proc.pid)

    def saved(self):
        return sorted(n for n in os.listdir(self.inbox) if not n.startswith("."))

    def stop(self):
        """SIGTERM, then the exit status (0); every child gone."""
        status = None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                status = self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        else:
            status = self.proc.returncode
        self._log.close()
        return status

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def run_page(url, steps, timeout=TIMEOUT, chromium_args=()):
    """Runs the page driver on a plan; what it saw (a dict)."""
    with tempfile.TemporaryDirectory(prefix="talweb-chromium-") as tmp:
        plan = {"url": url, "steps": steps, "timeout": timeout, "modules": PATHS["modules"],
                "profile": os.path.join(tmp, "profile"), "chromium": shutil.which("chromium") or "/usr/bin/chromium",
                "args": list(chromium_args)}
        path = os.path.join(tmp, "plan.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(plan, f)
        done = subprocess.run(["node", os.path.join(HERE, "page_driver.mjs"), path], capture_output=True,
                              timeout=timeout * 4 + 60, text=True)
        if done.returncode != 0:
            raise AssertionError(f"the page driver failed ({done.returncode}): {done.stderr[-2000:]}")
        return json.loads(done.stdout)


def artefact(name):
    """A path in the artefacts folder (made if missing)."""
    folder = PATHS.get("artefacts") or tempfile.gettempdir()
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def listening(host, port):
    """Whether something accepts connections on host:port."""
    try:
        with socket.create_connection((host, port), timeout=0.5):
            return True
    except OSError:
        return False
