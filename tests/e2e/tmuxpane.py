"""A program in a real terminal: one private tmux server per Pane.

Each Pane starts its own tmux server (its own socket name, no configuration
file) with one window of exactly the size asked for, status line off, and
remain-on-exit on, so that the last screen can still be read after the
program has ended; a small shell around the program records its exit
status.  The program runs in a fresh temporary directory unless told
otherwise.  Closing the Pane kills the server and removes the directory,
also when a test fails.

Screens are read with capture-pane: text() gives the rows as text, cells()
gives every cell with its colours decoded back into the PC attribute byte.
Tests never sleep a fixed time: wait_for() polls the pane until a predicate
holds or the time limit runs out.
"""

import itertools
import os
import re
import shutil
import subprocess
import tempfile
import time

# Generous, so that a loaded machine or a sanitizer build still makes it.
TIMEOUT = 10.0
POLL = 0.02

_serial = itertools.count()


def tmux_path():
    path = shutil.which("tmux")
    if path is None:
        raise RuntimeError("tmux is not installed (make deps installs it)")
    return path


def clean_env(extra=None):
    """The environment the tmux server and so the program start with."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("TMUX")}
    env["LANG"] = "C.UTF-8"
    env["LC_ALL"] = "C.UTF-8"
    env.pop("COLUMNS", None)
    env.pop("LINES", None)
    if extra:
        env.update(extra)
    return env


class Cell:
    """One cell of the pane: its character and its PC attribute byte."""

    __slots__ = ("char", "attr")

    def __init__(self, char, attr):
        self.char = char
        self.attr = attr

    def __repr__(self):
        return f"Cell({self.char!r}, 0x{self.attr:02X})"


# ANSI colour index (SGR 30-37) -> PC colour number (bits 0-2 of the
# attribute).  ANSI: black red green yellow blue magenta cyan white; PC:
# black blue green cyan red magenta brown grey.
ANSI_TO_PC = (0, 4, 2, 6, 1, 5, 3, 7)

_SGR = re.compile(r"\x1b\[([0-9;:]*)m")
_OTHER_ESC = re.compile(r"\x1b[^\[]|\x1b\[[0-9;:?]*[A-Za-ln-z]")


class _Pen:
    """The SGR state while decoding capture-pane -e output."""

    def __init__(self):
        self.reset()

    def reset(self):
        self.fg = None  # None: the terminal's default (shown as light grey)
        self.bg = None  # None: the terminal's default (shown as black)
        self.bold = False
        self.blink = False
        self.reverse = False

    def apply(self, params):
        codes = [int(p) if p else 0 for p in re.split("[;:]", params)] if params else [0]
        i = 0
        while i < len(codes):
            c = codes[i]
            if c == 0:
                self.reset()
            elif c == 1:
                self.bold = True
            elif c == 22:
                self.bold = False
            elif c in (5, 6):
                self.blink = True
            elif c == 25:
                self.blink = False
            elif c == 7:
                self.reverse = True
            elif c == 27:
                self.reverse = False
            elif 30 <= c <= 37:
                self.fg = ANSI_TO_PC[c - 30]
            elif 90 <= c <= 97:
                self.fg = 8 + ANSI_TO_PC[c - 90]
            elif c == 39:
                self.fg = None
            elif 40 <= c <= 47:
                self.bg = ANSI_TO_PC[c - 40]
            elif 100 <= c <= 107:
                self.bg = 8 + ANSI_TO_PC[c - 100]
            elif c == 49:
                self.bg = None
            elif c in (38, 48) and i + 1 < len(codes):
                colour = None
                if codes[i + 1] == 5 and i + 2 < len(codes):
                    n = codes[i + 2]
                    if n < 8:
                        colour = ANSI_TO_PC[n]
                    elif n < 16:
                        colour = 8 + ANSI_TO_PC[n - 8]
                    else:
                        colour = 0x100 + n  # outside the PC palette
                    i += 2
                elif codes[i + 1] == 2 and i + 4 < len(codes):
                    colour = 0x1000000 + (codes[i + 2] << 16) + (codes[i + 3] << 8) + codes[i + 4]
                    i += 4
                if c == 38:
                    self.fg = colour
                else:
                    self.bg = colour
            i += 1

    def attr(self):
        """The PC attribute byte this pen draws, or a value above 0xFF when it
        uses a colour outside the PC palette."""
        fg = 7 if self.fg is None else self.fg
        bg = 0 if self.bg is None else self.bg
        if self.reverse:
            fg, bg = bg, fg
        if self.bold and fg < 8:
            fg += 8
        if fg > 15 or bg > 7:
            return 0x10000 | (fg << 8) | bg
        return fg | (bg << 4) | (0x80 if self.blink else 0)


def decode_cells(escaped_lines, width):
    """Turns capture-pane -e -N lines into rows of Cells.  The pen carries
    over from one line to the next, as capture-pane writes it."""
    pen = _Pen()
    rows = []
    for line in escaped_lines:
        row = []
        pos = 0
        while pos < len(line):
            if line[pos] == "\x1b":
                m = _SGR.match(line, pos)
                if m:
                    pen.apply(m.group(1))
                    pos = m.end()
                    continue
                m = _OTHER_ESC.match(line, pos)
                pos = m.end() if m else pos + 1
                continue
            row.append(Cell(line[pos], pen.attr()))
            pos += 1
        while len(row) < width:
            row.append(Cell(" ", 0x07))
        rows.append(row[:width])
    return rows


class Pane:
    """One program in its own tmux server, in a window of width x height.

    command: the argument list to run (as its own process, under a small
             shell that records its exit status).
    cwd: the directory to start in; a fresh temporary one when None.
    env: variables to add to the environment.
    """

    def __init__(self, command, width=80, height=25, cwd=None, env=None):
        self._tmux = tmux_path()
        self.width = width
        self.height = height
        self._own_dir = cwd is None
        self.cwd = tempfile.mkdtemp(prefix="talapply-e2e-") if cwd is None else cwd
        self._side = tempfile.mkdtemp(prefix="talapply-e2e-status-")
        self._status_file = os.path.join(self._side, "status")
        self.socket = f"talapply-e2e-{os.getpid()}-{next(_serial)}-{time.monotonic_ns() % 100000}"
        self.env = clean_env(env)
        self.target = None
        self._socket_path = None
        try:
            self._start(command)
        except BaseException:
            self.close()
            raise

    # --- life cycle -------------------------------------------------------

    def _start(self, command):
        # Options go in before the window exists, so that a program that ends
        # at once still leaves its pane (remain-on-exit) and the window is
        # exactly the size asked for from the first byte on.
        out = self.tmux(
            "start-server", ";",
            "set-option", "-g", "remain-on-exit", "on", ";",
            "set-option", "-g", "status", "off", ";",
            "set-option", "-g", "history-limit", "1000", ";",
            "new-session", "-d", "-P", "-F", "#{pane_id}",
            "-x", str(self.width), "-y", str(self.height),
            "-c", self.cwd, "-s", "e2e", "--", *self._wrapped(command),
        )
        self.target = out.strip().splitlines()[-1]
        self._socket_path = self.info("#{socket_path}")
        self.tmux("set-option", "-w", "-t", self.target, "window-size", "manual")
        size = self.info("#{window_width}x#{window_height} #{pane_width}x#{pane_height}")
        want = f"{self.width}x{self.height}"
        if size != f"{want} {want}":
            raise RuntimeError(f"tmux made a window of {size}, not {want}")

    def _wrapped(self, command):
        # tmux 3.3 now and then marks a pane dead without ever reaping its
        # process, and then never learns the exit status; so a shell between
        # tmux and the program writes the status to a file of the Pane's own.
        script = 's=$1; shift; "$@"; echo $? >"$s.tmp"; mv "$s.tmp" "$s"'
        return ["sh", "-c", script, "sh", self._status_file, *command]

    def close(self):
        try:
            subprocess.run([self._tmux, "-L", self.socket, "kill-server"],
                           env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=TIMEOUT)
        except (OSError, subprocess.TimeoutExpired):
            pass
        # The server does not always remove its socket when it is killed.
        if self._socket_path:
            try:
                os.unlink(self._socket_path)
            except OSError:
                pass
        if self._own_dir:
            shutil.rmtree(self.cwd, ignore_errors=True)
        shutil.rmtree(self._side, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- tmux commands ----------------------------------------------------

    def tmux(self, *args):
        """Runs one tmux command line on this pane's server; its stdout."""
        proc = subprocess.run([self._tmux, "-u", "-L", self.socket, "-f", "/dev/null", *args],
                              env=self.env, capture_output=True, stdin=subprocess.DEVNULL,
                              timeout=TIMEOUT)
        if proc.returncode != 0:
            raise RuntimeError(f"tmux {' '.join(args)}: {proc.stderr.decode(errors='replace').strip()}")
        return proc.stdout.decode("utf-8", errors="replace")

    def info(self, fmt):
        """A tmux format evaluated for the pane, e.g. '#{pane_dead}'."""
        return self.tmux("display-message", "-p", "-t", self.target, fmt).rstrip("\n")

    def send_text(self, text):
        """Types text literally (no key names)."""
        if text:
            self.tmux("send-keys", "-t", self.target, "-l", "--", text)

    def send_keys(self, *keys):
        """Presses named keys: Up, Down, Left, Enter, Escape, BSpace, C-c ..."""
        self.tmux("send-keys", "-t", self.target, *keys)

    def resize(self, width, height):
        self.tmux("resize-window", "-t", self.target, "-x", str(width), "-y", str(height))
        self.width, self.height = width, height

    # --- reading the pane -------------------------------------------------

    def text(self):
        """The visible rows as text, each exactly `width` characters."""
        out = self.tmux("capture-pane", "-p", "-N", "-t", self.target)
        rows = out.split("\n")[: self.height]
        rows += [""] * (self.height - len(rows))
        return [r.ljust(self.width)[: self.width] for r in rows]

    def history(self):
        """Every line the pane holds, scrolled-off ones first, right-trimmed."""
        out = self.tmux("capture-pane", "-p", "-S", "-", "-E", "-", "-t", self.target)
        return [line.rstrip() for line in out.rstrip("\n").split("\n")]

    def cells(self):
        """The visible rows as lists of Cells (character, PC attribute)."""
        out = self.tmux("capture-pane", "-p", "-e", "-N", "-t", self.target)
        lines = out.split("\n")[: self.height]
        lines += [""] * (self.height - len(lines))
        return decode_cells(lines, self.width)

    def cursor(self):
        """(column, row), 1-based like gotoxy, and whether it is shown."""
        x, y, flag = self.info("#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(x) + 1, int(y) + 1, flag == "1"

    def pid(self):
        """The pid of the command's process (under the shell of _wrapped)."""
        wrapper = int(self.info("#{pane_pid}"))
        return self.wait_for(lambda: child_pids(wrapper), what="the command's process")[0]

    def dead(self):
        return self.info("#{pane_dead}") == "1"

    def exit_status(self, timeout=TIMEOUT):
        """Waits for the program to end and for tmux to have read all it
        wrote; its exit status (128 + n for a signal n, the shell's
        convention)."""
        def ended():
            if not self.dead():
                return None
            try:
                with open(self._status_file, encoding="ascii") as f:
                    return [int(f.read())]
            except FileNotFoundError:
                return None

        return self.wait_for(ended, timeout, "the program to end", stop_when_dead=False)[0]

    def wait_for(self, predicate, timeout=TIMEOUT, what="the screen", stop_when_dead=True):
        """Polls until predicate() is true; returns its value.  Fails on
        time-out, or (unless told otherwise) at once when the program has
        ended and the predicate still does not hold, with the pane's content
        in the message."""
        deadline = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if stop_when_dead and self.dead():
                value = predicate()
                if value:
                    return value
                raise AssertionError(f"the program ended while waiting for {what}; the pane holds:\n"
                                     + "\n".join(self.history()))
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out after {timeout} s waiting for {what}; the pane shows:\n"
                                     + self.dump())
            time.sleep(POLL)

    def wait_text(self, needle, timeout=TIMEOUT):
        """Waits until the visible text contains needle; the rows then."""
        rows = []

        def seen():
            rows[:] = self.text()
            return any(needle in r for r in rows)

        self.wait_for(seen, timeout, repr(needle))
        return rows

    def dump(self):
        try:
            rows = self.text()
        except (RuntimeError, subprocess.TimeoutExpired) as e:
            return f"(cannot capture: {e})"
        return "\n".join(f"{i + 1:2}|{r}|" for i, r in enumerate(rows))


def process_children():
    """pid -> the pids of its children, for every process, from /proc."""
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="ascii", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name is in parentheses and may hold blanks.
        fields = stat[stat.rfind(")") + 2:].split()
        if len(fields) > 1:
            kids.setdefault(int(fields[1]), []).append(int(entry))
    return kids


def child_pids(pid):
    """The pids of the processes whose parent is pid."""
    return process_children().get(pid, [])


def parse_args(argv):
    """Takes --talapply PATH and --talread PATH off argv; returns
    (paths dict, the remaining argv for unittest)."""
    paths = {}
    rest = [argv[0]]
    it = iter(argv[1:])
    for arg in it:
        if arg in ("--talapply", "--talread"):
            paths[arg[2:]] = os.path.abspath(next(it))
        else:
            rest.append(arg)
    return paths, rest
