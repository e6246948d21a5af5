# SPDX-License-Identifier: MIT
"""The web benchmark: talweb beside the floor of each figure.

- Key to echo: a character and a Backspace in turn typed into the general
  form's handle field, the time from the key's write to the first byte of
  its answer, through talweb (a WebSocket client on loopback) and through a
  bare socket pair with the same talapply on it (the floor); medians over
  rounds, the two paths interleaved.  Goal: at most 1.2x the floor + 0.1 ms.
- Memory per open session: talweb's resident size with SESSIONS forms open
  on the main screen, less its size with none, divided by SESSIONS.  Goal:
  at most 64 KB beyond talapply's own.
- Page load to the first full screen in headless chromium, fresh and
  loaded again: the page's mark when its first whole screen is drawn, by
  Navigation Timing, beside the steps before it (the font, the scripts, the
  terminal, the WebSocket) and the WebGL renderer taking over after it.
  Goal: at most 500 ms fresh and 200 ms loaded again.

usage: bench_web.py --talweb PATH --talapply PATH --modules NODE_MODULES"""

import os
import select
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "web"))

import talweb_support as support  # noqa: E402
import wsclient  # noqa: E402

ROUNDS = 7
KEYS_PER_ROUND = 200
SESSIONS = 50
PAGE_LOADS = 7


def bare_session(inbox):
    """talapply on a socket pair as talweb starts it; (process, our socket)."""
    ours, theirs = socket.socketpair()
    proc = subprocess.Popen([support.PATHS["talapply"], "--emulation", "xterm", "--charset", "utf8",
                             "--save-dir", inbox], stdin=theirs, stdout=theirs, stderr=subprocess.DEVNULL,
                            env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "TERM": "xterm-256color"})
    theirs.close()
    seen = b""
    deadline = time.monotonic() + 10
    while b"apply as musician" not in seen and time.monotonic() < deadline:
        if select.select([ours], [], [], 0.5)[0]:
            seen += ours.recv(65536)
    ours.sendall(b"\r")
    drain(lambda: ours.recv(65536), lambda t: select.select([ours], [], [], t)[0], b"gENERAL")
    return proc, ours


def drain(recv, ready, until):
    seen = b""
    deadline = time.monotonic() + 10
    while until not in seen and time.monotonic() < deadline:
        if ready(0.5):
            seen += recv()


def echo_times(send, wait_answer):
    """Key to first byte of its answer, for KEYS_PER_ROUND keys, in ms."""
    times = []
    for i in range(KEYS_PER_ROUND):
        key = b"a" if i % 2 == 0 else b"\x7f"
        start = time.perf_counter()
        send(key)
        wait_answer()
        times.append((time.perf_counter() - start) * 1000)
    return times


def bare_round(inbox):
    proc, sock = bare_session(inbox)
    try:
        def wait():
            select.select([sock], [], [], 5)
            sock.recv(65536)
        return echo_times(sock.sendall, wait)
    finally:
        sock.close()
        proc.wait(timeout=10)


def web_round(web):
    c = wsclient.Client(web.port, origin=web.origin)
    try:
        c.wait_bytes(b"apply as musician")
        c.send(b"\r")
        c.wait_bytes(b"gENERAL")

        def wait():
            before = len(c.data)
            deadline = time.monotonic() + 5
            while len(c.data) == before and time.monotonic() < deadline:
                c.pump(deadline)
        return echo_times(c.send, wait)
    finally:
        c.close()
        c.shut()


def rss_kb(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def memory_per_session(web):
    base = rss_kb(web.proc.pid)
    clients = []
    try:
        for _ in range(SESSIONS):
            c = wsclient.Client(web.port, origin=web.origin)
            c.wait_bytes(b"apply as musician")
            clients.append(c)
        return (rss_kb(web.proc.pid) - base) / SESSIONS, base
    finally:
        for c in clients:
            c.close()
            c.shut()


# The page's own timings, in ms from the navigation's start (Navigation
# Timing and the page's marks), and the bytes its files took.
TIMINGS = """(() => {
  const n = performance.getEntriesByType("navigation")[0];
  const t = { "the page's answer": n.responseEnd, "scripts run (DOMContentLoaded)": n.domContentLoadedEventEnd };
  for (const m of performance.getEntriesByType("mark")) t[m.name.replace("talweb-", "mark ")] = m.startTime;
  t.bytes = performance.getEntriesByType("resource").reduce((sum, r) => sum + r.transferSize, n.transferSize);
  return t;
})()"""
MARKS = ("the page's answer", "mark font", "scripts run (DOMContentLoaded)", "mark terminal", "mark open",
         "mark first-frame", "mark webgl")


def page_loads(web):
    """The timings of first loads in a fresh browser and of loads again in
    the same browser (the page's files revalidated, its form resumed)."""
    full = [{"waitSpan": [24, 41, "\u2584"]}, {"waitSpan": [1, 32, "\u2584" * 5]},
            {"waitText": "apply as dist/hq"},
            {"waitEval": "performance.getEntriesByName('talweb-webgl').length > 0"}]
    cold, warm = [], []
    for _ in range(PAGE_LOADS):
        seen = support.run_page(web.url + "/", full + [{"eval": "cold", "js": TIMINGS}, {"reload": True}] + full +
                                [{"eval": "warm", "js": TIMINGS}])
        if seen["error"]:
            raise SystemExit(f"page: {seen['error']}")
        cold.append(seen["evals"]["cold"])
        warm.append(seen["evals"]["warm"])
    return cold, warm


def main():
    it = iter(sys.argv[1:])
    for arg in it:
        support.PATHS[arg[2:]] = os.path.abspath(next(it))
    web = support.Talweb(["--max-sessions", str(SESSIONS + 5), "--max-per-address", str(SESSIONS + 5)])
    try:
        with tempfile.TemporaryDirectory(prefix="talweb-bench-") as inbox:
            bare, through = [], []
            for _ in range(ROUNDS):
                bare.append(statistics.median(bare_round(inbox)))
                through.append(statistics.median(web_round(web)))
        floor, ours = statistics.median(bare), statistics.median(through)
        print(f"key to echo, bare socket pair: {min(bare):.3f}-{max(bare):.3f} ms (median of round medians "
              f"{floor:.3f} ms)")
        print(f"key to echo, through talweb:   {min(through):.3f}-{max(through):.3f} ms (median {ours:.3f} ms); "
              f"{ours / floor:.2f}x the floor, {ours - floor:+.3f} ms; goal <= 1.2x + 0.1 ms: "
              f"{'met' if ours <= 1.2 * floor + 0.1 else 'NOT met'}")
        per, base = memory_per_session(web)
        print(f"talweb's memory per open session: {per:.1f} kB ({SESSIONS} sessions over a base of {base} kB); "
              f"goal <= 64 kB: {'met' if per <= 64 else 'NOT met'}")
        cold, warm = page_loads(web)
        for what, loads in (("a fresh browser", cold), ("loaded again", warm)):
            first = [t["mark first-frame"] for t in loads]
            print(f"page load to the first full screen drawn (headless chromium), {what}: median "
                  f"{statistics.median(first):.0f} ms ({min(first):.0f}-{max(first):.0f} ms over {PAGE_LOADS} loads), "
                  f"{statistics.median(t['bytes'] for t in loads) / 1024:.0f} KiB transferred")
            print("  medians: " + ", ".join(f"{m} {statistics.median(t[m] for t in loads):.0f}" for m in MARKS))
    finally:
        web.cleanup()


if __name__ == "__main__":
    main()
