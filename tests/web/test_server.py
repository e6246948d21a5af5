# SPDX-License-Identifier: MIT
"""talweb against clients of the tests' own on loopback: the headers of
every answer, the refusals (and the page showing them in chromium), the
message limit, hang-ups of every kind ending talapply in time, the
caller's address in talapply's environment, flow control bounding talweb's
memory, where it listens, and a stop that leaves no child."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request
import urllib.error

import talweb_support as support
import talapply_e2e as e2e  # noqa: E402  (tests/e2e, put on the path by talweb_support)
import wsclient

SECURITY_HEADERS = {
    "content-security-policy": "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                               "font-src 'self'; img-src 'self'; connect-src 'self'; base-uri 'none'; "
                               "form-action 'none'; frame-ancestors 'none'",
    "x-content-type-options": "nosniff",
    "referrer-policy": "no-referrer",
}


def talapply_pids(web):
    pids = []
    for pid in web.children():
        try:
            with open(f"/proc/{pid}/comm", encoding="ascii") as f:
                if f.read().strip() == "talapply":
                    pids.append(pid)
        except OSError:
            pass
    return pids


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except OSError:
        return False


def run_over(pid):
    """Whether talapply has ended its run: it is gone, or it is in the exit
    of a sanitizer build, whose leak check traces the process (nothing else
    here does) and may take seconds on a loaded machine."""
    try:
        with open(f"/proc/{pid}/status", encoding="ascii") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
    except OSError:
        return True
    return fields["State"].strip().startswith("Z") or fields["TracerPid"].strip() != "0"


def wait_gone(pid, timeout):
    """Seconds until pid has ended (polled), or fails after timeout."""
    start = time.monotonic()
    support.wait_until(lambda: not alive(pid), f"talapply {pid} to end", timeout=timeout)
    return time.monotonic() - start


def rss_kb(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def get(url, headers=None):
    """(status, headers, body) of a GET, errors included."""
    req = urllib.request.Request(url, headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.status, {k.lower(): v for k, v in r.headers.items()}, r.read()
    except urllib.error.HTTPError as e:
        return e.code, {k.lower(): v for k, v in e.headers.items()}, e.read()


class Server(unittest.TestCase):

    def start(self, *args):
        web = support.Talweb(args)
        self.addCleanup(web.cleanup)
        return web

    def open_form(self, web, wait_for=b"apply as musician", **kw):
        """A WebSocket with the form on it: the main screen (or `wait_for`)
        has arrived."""
        kw.setdefault("origin", web.origin)
        c = wsclient.Client(web.port, **kw)
        self.addCleanup(c.shut)
        c.wait_bytes(wait_for)
        return c

    def session_pid(self, web, before=()):
        return support.wait_until(lambda: ([p for p in talapply_pids(web) if p not in before] or [None])[0],
                                  "talapply to start")

    # --- what every answer carries ------------------------------------------

    def test_every_answer_carries_the_security_headers(self):
        web = self.start("--max-sessions", "1")
        page = os.path.join(os.path.dirname(support.PATHS["talweb"]), "web")
        for path, status, body_file in (("/", 200, "index.html"), ("/talweb.js", 200, "talweb.js"),
                                        ("/terminus.ttf", 200, "terminus.ttf"), ("/nothing", 404, None),
                                        ("/apply?origin=http://evil.example", 403, None)):
            with self.subTest(path):
                got, headers, body = get(web.url + path)
                self.assertEqual(got, status)
                for name, value in SECURITY_HEADERS.items():
                    self.assertEqual(headers.get(name), value, name)
                if body_file:
                    with open(os.path.join(page, body_file), "rb") as f:
                        self.assertEqual(body, f.read())
        # A refused upgrade too.
        with self.assertRaises(wsclient.Refused) as refused:
            wsclient.Client(web.port, origin="http://evil.example")
        head = refused.exception.head.decode().lower()
        for name, value in SECURITY_HEADERS.items():
            self.assertIn(f"{name}: {value}".lower(), head)

    # --- refusals -----------------------------------------------------------

    def test_refusals(self):
        web = self.start("--max-sessions", "2", "--max-per-address", "1", "--trusted-proxy", "127.0.0.1")

        def forwarded(addr):
            return [f"X-Forwarded-For: {addr}"]

        self.open_form(web, headers=forwarded("198.51.100.1"))
        rebound = f"evil.example:{web.port}"
        cases = (
            # what                     origin                     host      path         headers                     status
            ("another origin",         "http://evil.example",     None,     "/apply",    forwarded("198.51.100.2"),  403),
            ("the same host, https",   "https" + web.origin[4:],  None,     "/apply",    forwarded("198.51.100.2"),  403),
            ("no origin",              None,                      None,     "/apply",    forwarded("198.51.100.2"),  403),
            ("DNS rebinding",          "http://" + rebound,       rebound,  "/apply",    forwarded("198.51.100.2"),  403),
            ("another WebSocket path", web.origin,                None,     "/other",    forwarded("198.51.100.2"),  404),
            ("a subprotocol",          web.origin,                None,     "/apply",
             forwarded("198.51.100.2") + ["Sec-WebSocket-Protocol: talweb-child"],                                 400),
            ("the address's share",    web.origin,                None,     "/apply",    forwarded("198.51.100.1"),  429),
        )
        for what, origin, host, path, headers, status in cases:
            with self.subTest(what):
                with self.assertRaises(wsclient.Refused) as refused:
                    wsclient.Client(web.port, origin=origin, host=host, path=path, headers=headers)
                self.assertEqual(refused.exception.status, status)
        # Another address still gets the last place; then the house is full
        # for everyone.
        self.open_form(web, headers=forwarded("198.51.100.2"))
        with self.assertRaises(wsclient.Refused) as refused:
            wsclient.Client(web.port, origin=web.origin, headers=forwarded("198.51.100.3"))
        self.assertEqual(refused.exception.status, 503)
        log = web.log()
        self.assertIn("198.51.100.2 origin http://evil.example refused, 403", log)
        self.assertIn("198.51.100.2 origin (none) refused, 403", log)
        self.assertIn(f"198.51.100.2 origin http://{rebound} refused, 403", log)
        self.assertIn(f"198.51.100.2 origin {web.origin} no such subprotocol, 400", log)
        self.assertIn(f"198.51.100.1 origin {web.origin} ok, the address has its share, 429", log)
        self.assertIn(f"198.51.100.3 origin {web.origin} ok, every place taken, 503", log)

    def test_the_page_says_why_it_was_refused(self):
        for what, args, url_host, occupy, text in (
            ("origin", ["--origin", "http://apply.example.org"], "127.0.0.1", 0, "does not accept"),
            ("full", ["--max-sessions", "1"], "127.0.0.1", 1, "all places are taken"),
            ("address", ["--max-per-address", "1"], "localhost", 1, "too many forms are open from your address"),
        ):
            with self.subTest(what):
                web = self.start(*args)
                for _ in range(occupy):
                    self.open_form(web)
                seen = support.run_page(f"http://{url_host}:{web.port}/", [{"waitState": "closed"}])
                self.assertIsNone(seen["error"])
                self.assertIn(text, seen["status"])
                self.assertEqual(len(talapply_pids(web)), occupy)

    # --- the link -----------------------------------------------------------

    def test_a_message_over_64_kib_closes_the_link(self):
        web = self.start()
        # A large paste within the limit is taken (the form drops what does
        # not fit its gap) ...
        c = self.open_form(web)
        pid = self.session_pid(web)
        c.send(b"\r" + b"\x1b[200~" + b"x" * (60 * 1024) + b"\x1b[201~")
        c.wait_bytes(b"gENERAL")
        self.assertIsNone(c.closed)
        # ... one past it closes the link, and talapply is hung up.
        c.send(b"y" * (64 * 1024 + 1))
        c.wait_closed()
        self.assertEqual(c.closed[0], 1009)
        self.assertLess(wait_gone(pid, 5), 1.0)

    def test_talapply_ending_closes_the_websocket_with_its_status(self):
        web = self.start("--idle-timeout", "1")
        c = self.open_form(web)
        c.wait_closed(timeout=10)
        self.assertEqual(c.closed, (1000, "status 3"))
        support.wait_until(lambda: "talapply status 3" in web.log(), "the log line")

    def test_every_hang_up_ends_talapply_in_time(self):
        # (A link that drops may come back: that is held, see test_resume.)
        ping = 2
        web = self.start("--ping-timeout", str(ping), "--resume-window", "0")
        cases = (
            # how the browser goes           ends within (s)
            ("a close frame",                 1.0),
            ("the socket closed, no frame",   1.0),
            ("silence, pings unanswered",     ping + 1.0),
        )
        in_leak_check = 0
        for how, limit in cases:
            with self.subTest(how):
                before = talapply_pids(web)
                c = self.open_form(web, answer_pings=how != "silence, pings unanswered")
                pid = self.session_pid(web, before)
                started = time.monotonic()
                if how == "a close frame":
                    c.close()
                elif how == "the socket closed, no frame":
                    c.sock.shutdown(socket.SHUT_RDWR)
                    c.shut()
                support.wait_until(lambda: run_over(pid), f"talapply {pid} to end its run", timeout=limit + 5)
                took = time.monotonic() - started
                checking = alive(pid)
                in_leak_check += checking
                print(f"{how}: talapply ended its run {took:.3f} s after" + (" (in its leak check)" if checking else ""))
                self.assertLess(took, limit)
                c.shut()
        support.wait_until(lambda: len(web.session_lines()) == 3, "three log lines")
        # Each ended on the hang-up (129); talweb's kill, two seconds after
        # it, may only have cut a sanitizer's leak check short.
        statuses = [line.split("talapply status ")[1].split(",")[0] for line in web.session_lines()]
        self.assertEqual(statuses.count("129") + statuses.count("137"), 3, web.log())
        self.assertLessEqual(statuses.count("137"), in_leak_check, web.log())

    def test_closing_the_tab_ends_talapply_within_a_second(self):
        web = self.start("--resume-window", "0")
        result = {}

        def drive():
            result["seen"] = support.run_page(web.url + "/", [{"waitState": "open"},
                                                              {"waitText": "apply as musician"}, {"closeTab": True}])

        driver = threading.Thread(target=drive)
        driver.start()
        pid = self.session_pid(web)
        support.wait_until(lambda: not alive(pid) or not driver.is_alive(), "talapply or the driver to end",
                           timeout=60)
        ended = time.time()
        driver.join(timeout=60)
        seen = result["seen"]
        self.assertIsNone(seen["error"])
        self.assertFalse(alive(pid))
        self.assertLess(ended - seen["tabClosedAt"] / 1000, 1.0)

    def test_backspace_and_a_bracketed_paste_in_the_page(self):
        # In the handle's gap a paste's line end becomes a blank and it stays
        # in the field; Backspace erases.
        row, col, _ = e2e.GEN_FIELDS[0]
        web = self.start()
        seen = support.run_page(web.url + "/", [
            {"waitState": "open"}, {"waitText": "apply as musician"}, {"press": "Enter"},
            {"waitCursor": [col, row]}, {"paste": "kes\ntrel"}, {"waitSpan": [row, col, "kes trel"]},
            {"press": "Backspace"}, {"press": "Backspace"}, {"waitCursor": [col + 6, row]}, {"rows": "typed"}])
        self.assertIsNone(seen["error"])
        self.assertEqual(seen["rows"]["typed"][row - 1][col - 1:col + 7].rstrip(), "kes tr")

    def test_without_webgl_the_dom_renderer_draws_the_same_screen(self):
        web = self.start()
        rows = {}
        for renderer, args in (("webgl", ()), ("dom", ("--disable-webgl", "--disable-3d-apis"))):
            # (The WebGL renderer is tried once the first screen is drawn.)
            seen = support.run_page(web.url + "/", [{"waitState": "open"}, {"waitText": "apply as dist/hq"},
                                                    {"waitEval": "performance.getEntriesByName('talweb-webgl').length"},
                                                    {"rows": "menu"}], chromium_args=args)
            self.assertIsNone(seen["error"])
            self.assertEqual(seen["renderer"], renderer)
            self.assertEqual([m for m in seen["console"] if "Content Security Policy" in m], [])
            rows[renderer] = seen["rows"]["menu"]
        self.assertEqual(rows["dom"], rows["webgl"])

    def test_line_by_line_runs_talapply_line_mode_with_the_screen_reader_mode(self):
        web = self.start()
        seen = support.run_page(web.url + "/?mode=line", [{"waitState": "open"}, {"waitText": "Your role: 1 musician"},
                                                         {"rows": "greeting"}])
        self.assertIsNone(seen["error"])
        self.assertTrue(seen["screenReaderMode"])
        self.assertIn("TALVERIMOND application form, one question a line.", seen["rows"]["greeting"])
        # The WebSocket the page opens asks for it; nothing else does.
        for path, line_mode in (("/apply?mode=line", True), ("/apply", False), ("/apply?mode=other", False)):
            with self.subTest(path):
                before = talapply_pids(web)
                c = wsclient.Client(web.port, origin=web.origin, path=path)
                self.addCleanup(c.shut)
                with open(f"/proc/{self.session_pid(web, before)}/cmdline", "rb") as f:
                    self.assertEqual(b"--line-mode" in f.read().split(b"\0"), line_mode)

    def test_no_subprotocol_gets_past_the_caps(self):
        # 50 upgrades asking for talweb's inside protocol, or any other, are
        # refused and logged; then 50 plain ones fill the address's share
        # and no more.  Admitted, refused and open are printed per address.
        web = self.start("--max-sessions", "6", "--max-per-address", "2", "--ping-timeout", "4")
        tally = {"admitted": 0, "refused": {}, "open": 0}
        clients = []
        for i in range(100):
            asked = (["Sec-WebSocket-Protocol: " + ("talweb-child", "talweb, talweb-child", "chat")[i % 3]]
                     if i < 50 else [])
            try:
                c = wsclient.Client(web.port, origin=web.origin, headers=asked)
                self.addCleanup(c.shut)
                clients.append(c)
                tally["admitted"] += 1
            except wsclient.Refused as refused:
                tally["refused"][refused.status] = tally["refused"].get(refused.status, 0) + 1
        tally["open"] = len(talapply_pids(web))
        print(f"127.0.0.1: {tally['admitted']} admitted, refused {tally['refused']}, {tally['open']} open")
        self.assertEqual(tally, {"admitted": 2, "refused": {400: 50, 429: 48}, "open": 2})
        self.assertEqual(web.log().count("no such subprotocol, 400"), 50)
        # The form's own name is the form: it counts like any other.
        web2 = self.start("--max-per-address", "1")
        c = self.open_form(web2, headers=["Sec-WebSocket-Protocol: talweb"])
        self.assertIn(b"sec-websocket-protocol: talweb", bytes(c.head).lower())
        with self.assertRaises(wsclient.Refused) as refused:
            wsclient.Client(web2.port, origin=web2.origin, headers=["Sec-WebSocket-Protocol: talweb"])
        self.assertEqual(refused.exception.status, 429)

    def test_the_last_keys_reach_talapply_however_the_link_ends(self):
        # A whole application and the end of the link in one segment: the
        # file is whole (4000 bytes) every time.
        keys = b"\r" + b"last\r" + b"\r" * 16 + b"\r" * 13
        cases = (
            # how the link ends            resume window
            ("a close frame",              "0"),
            ("a close frame",              "120"),
            ("going away (1001)",          "0"),
            ("shutdown(SHUT_WR)",          "0"),
            ("shutdown(SHUT_WR)",          "120"),
        )
        for how, window in cases:
            with self.subTest(how=how, window=window):
                web = self.start("--resume-window", window)
                c = self.open_form(web)
                frame = wsclient.frame(wsclient.OP_BINARY, keys)
                if how == "shutdown(SHUT_WR)":
                    c.sock.sendall(frame)
                    c.sock.shutdown(socket.SHUT_WR)
                else:
                    code = 1001 if "1001" in how else 1000
                    c.sock.sendall(frame + wsclient.frame(wsclient.OP_CLOSE, code.to_bytes(2, "big")))
                support.wait_until(lambda: web.saved() and os.path.getsize(os.path.join(web.inbox, web.saved()[0]))
                                   == 4000, "a whole file", timeout=10)
                self.assertEqual(web.saved(), ["last.APP"])
                support.wait_until(lambda: talapply_pids(web) == [], "talapply to end", timeout=10)

    def test_a_text_frame_that_is_not_utf8_closes_with_1007(self):
        web = self.start("--resume-window", "0")
        c = self.open_form(web)
        pid = self.session_pid(web)
        c.send_frame(wsclient.OP_TEXT, b"ok \xc3\x28 not")
        c.wait_closed()
        self.assertEqual(c.closed[0], 1007)
        wait_gone(pid, 5)

    def test_tab_and_shift_tab_leave_the_terminal(self):
        # No keyboard trap: the line-by-line choice comes before the
        # terminal, Shift+Tab reaches it and Tab comes back and goes on out,
        # before and after the form ends; the form never sees a Tab.
        web = self.start()
        active = "(document.activeElement.id || document.activeElement.className)"
        in_terminal = "document.activeElement === window.talweb.term.textarea"
        seen = support.run_page(web.url + "/", [
            {"waitState": "open"}, {"waitText": "apply as musician"}, {"rows": "before"},
            {"eval": "start", "js": in_terminal},
            {"chord": ["Shift", "Tab"]}, {"eval": "back", "js": active},
            {"press": "Tab"}, {"eval": "again", "js": in_terminal},
            {"press": "Tab"}, {"eval": "out", "js": in_terminal}, {"rows": "after"},
            {"eval": "order", "js": "!!(document.getElementById('mode-line').compareDocumentPosition("
                                    "document.getElementById('terminal')) & Node.DOCUMENT_POSITION_FOLLOWING)"},
            {"eval": "first", "js": "document.querySelector('main').innerText.split('\\n').slice(0, 3).join(' ')"},
            {"eval": "focusTerm", "js": "window.talweb.term.focus(), true"},
            {"press": "Escape"}, {"waitState": "closed"},
            {"eval": "closedStart", "js": in_terminal},
            {"press": "Tab"}, {"eval": "closedOut", "js": in_terminal},
        ])
        self.assertIsNone(seen["error"], seen["console"][-5:])
        e = seen["evals"]
        self.assertEqual((e["start"], e["back"], e["again"], e["out"]), (True, "mode-line", True, False))
        self.assertEqual(seen["rows"]["after"], seen["rows"]["before"])
        self.assertTrue(e["order"])
        self.assertIn("Tab and Shift+Tab move into and out of it", e["first"])
        self.assertIn("choose line by line", e["first"])
        self.assertEqual((e["closedStart"], e["closedOut"]), (True, False))
        self.assertEqual([m for m in seen["console"] if "Failed to load" in m or "404" in m], [])

    def test_line_mode_shows_its_own_help_and_labels_the_input_with_the_question(self):
        web = self.start()
        label = "window.talweb.term.textarea.getAttribute('aria-label')"
        seen = support.run_page(web.url + "/?mode=line", [
            {"waitState": "open"}, {"waitText": "Role, 1 to 4, or Q to leave:"},
            {"waitEval": label + " === 'Role, 1 to 4, or Q to leave:'"},
            {"eval": "help", "js": "[document.getElementById('help-screen').hidden, "
                                   "document.getElementById('help-line').hidden]"},
            {"eval": "helpText", "js": "document.getElementById('help-line').innerText"},
            {"type": "1"}, {"press": "Enter"},
            {"waitEval": label + " !== 'Role, 1 to 4, or Q to leave:'"}, {"rows": "asked"},
            {"eval": "label", "js": label},
        ])
        self.assertIsNone(seen["error"], seen["console"][-5:])
        self.assertEqual(seen["evals"]["help"], [True, False])
        self.assertIn("Line by line: each question is one line.", seen["evals"]["helpText"])
        self.assertNotIn("Up and Down", seen["evals"]["helpText"])
        asked = [r.strip() for r in seen["rows"]["asked"] if r.strip()]
        self.assertEqual(seen["evals"]["label"], asked[-1])

    # --- who the caller is --------------------------------------------------

    def test_remote_addr_in_talapply_environment(self):
        cases = (
            # talweb's options                 X-Forwarded-For    REMOTE_ADDR
            ((),                               None,              "127.0.0.1"),
            ((),                               "198.51.100.4",    "127.0.0.1"),
            (("--trusted-proxy", "127.0.0.1"), "198.51.100.4",    "198.51.100.4"),
            (("--trusted-proxy", "127.0.0.1"), "10.1.1.1, 2001:db8::4", "2001:db8::4"),
            (("--trusted-proxy", "127.0.0.2"), "198.51.100.4",    "127.0.0.1"),
        )
        for args, forwarded, address in cases:
            with self.subTest(args=args, forwarded=forwarded):
                web = self.start(*args)
                os.environ["TALWEB_TEST_SECRET"] = "not for talapply"
                self.open_form(web, headers=[f"X-Forwarded-For: {forwarded}"] if forwarded else [])
                pid = self.session_pid(web)
                with open(f"/proc/{pid}/environ", "rb") as f:
                    env = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if e)
                self.assertEqual(env.get(b"REMOTE_ADDR"), address.encode())
                self.assertEqual(sorted(env), sorted(k for k in (b"PATH", b"LANG", b"TERM", b"REMOTE_ADDR", b"HOME")
                                                     if k != b"HOME" or "HOME" in os.environ))
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    argv = f.read().split(b"\0")[1:-1]
                self.assertEqual(argv, [b"--emulation", b"xterm", b"--charset", b"utf8", b"--save-dir",
                                        web.inbox.encode()])

    def test_the_sysops_sentence_follows_the_closing_screen(self):
        note = "Greets \u00e0 all; we answer within a week."
        web = self.start("--remote-note", note)
        c = self.open_form(web)
        c.send(support.WHOLE_APPLICATION)
        c.wait_closed()
        self.assertEqual(c.closed, (1000, "status 0"))
        found = support.SAVED.search(c.data.decode("utf-8", "replace"))
        self.assertIsNotNone(found, "a closing screen without its saved line")
        self.assertEqual(web.saved(), [found.group(1)])
        # the line below the closing screen, in the link's UTF-8, the sentence whole
        line = f"The group has your application, saved as {found.group(1)}. {note}\r\n"
        self.assertTrue(bytes(c.data).endswith(line.encode()), bytes(c.data)[-120:])

    def test_notify_names_the_callers_address(self):
        folder = tempfile.mkdtemp(prefix="talweb-notify-")
        self.addCleanup(shutil.rmtree, folder, True)
        done = os.path.join(folder, "env")
        web = self.start("--trusted-proxy", "127.0.0.1", "--notify", f"env > '{done}.tmp'; mv '{done}.tmp' '{done}'")
        c = self.open_form(web, headers=["X-Forwarded-For: 198.51.100.4"])
        c.send(b"\r" + b"ann\r" + b"\r" * 16 + b"\r" * 13)
        c.wait_closed()
        self.assertEqual(c.closed, (1000, "status 0"))
        support.wait_until(lambda: os.path.exists(done), "the notify command's environment")
        with open(done, encoding="utf-8") as f:
            env = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        self.assertEqual(env.get("REMOTE_ADDR"), "198.51.100.4")
        self.assertEqual(env.get("HANDLE"), "ann")

    # --- memory -------------------------------------------------------------

    def test_a_client_that_never_reads_leaves_talweb_memory_bounded(self):
        web = self.start()
        # Line by line, every line typed is answered: a wrong role is told
        # and asked again (some 57 bytes out for 2 in), so the answers fill
        # the way back whatever the full screen draws per batch of keys.
        c = self.open_form(web, path="/apply?mode=line", wait_for=b"or Q to leave: ")
        start_kb = rss_kb(web.proc.pid)
        budget = 6000000  # 3,000,000 lines: some 170 MB of answers
        burst = b"x\r" * 7500
        c.sock.setblocking(False)
        sent, stalled_since, deadline = 0, None, time.monotonic() + 30
        closed = False
        pending = b""
        while time.monotonic() < deadline and sent < budget:
            if not pending:
                head = bytes([0x82, 0xFE]) + len(burst).to_bytes(2, "big") + b"\0\0\0\0"  # mask of zeros
                pending = head + burst
            try:
                n = c.sock.send(pending)
                pending = pending[n:]
                sent += n
                stalled_since = None
            except BlockingIOError:
                stalled_since = stalled_since or time.monotonic()
                if time.monotonic() - stalled_since > 2:
                    break
                time.sleep(0.01)
            except (ConnectionResetError, BrokenPipeError):
                # Pushed back, then given up on: talapply hangs up a link
                # that takes nothing for a second, and talweb closes it.
                closed = True
                break
        grew = rss_kb(web.proc.pid) - start_kb
        print(f"lines sent before the link {'closed' if closed else 'stalled'}: {sent} bytes; "
              f"talweb grew by {grew} kB")
        self.assertTrue(stalled_since is not None or closed, "the link never pushed back")
        if closed:
            self.assertIn("talapply status 129", support.wait_until(web.session_lines, "the session's line")[0])
        self.assertLess(sent, budget, "everything was taken: no flow control")
        self.assertLess(grew, 2048, "talweb's memory grew past its bound")

    # --- where it listens, and its end ------------------------------------

    def test_listens_on_the_given_address_alone(self):
        web = self.start()

        def listeners(table):
            with open(f"/proc/net/{table}", encoding="ascii") as f:
                rows = [line.split() for line in f.readlines()[1:]]
            return [r[1] for r in rows if r[3] == "0A" and int(r[1].rsplit(":", 1)[1], 16) == web.port]

        self.assertEqual(listeners("tcp"), [f"0100007F:{web.port:04X}"])
        self.assertEqual(listeners("tcp6"), [])

    def test_sigterm_hangs_up_every_session_and_leaves_no_child(self):
        web = self.start()
        clients = [self.open_form(web) for _ in range(3)]
        pids = support.wait_until(lambda: len(talapply_pids(web)) == 3 and talapply_pids(web), "three talapply")
        web.proc.send_signal(signal.SIGTERM)
        self.assertEqual(web.proc.wait(timeout=5), 0)
        for pid in pids:
            self.assertFalse(alive(pid))
        for c in clients:
            c.wait_closed(timeout=5)
        self.assertEqual(len(web.session_lines()), 3)

    def test_sigterm_with_a_stopped_talapply_ends_within_3_s(self):
        web = self.start()
        self.open_form(web)
        pid = self.session_pid(web)
        os.kill(pid, signal.SIGSTOP)
        support.wait_until(lambda: open(f"/proc/{pid}/stat", encoding="ascii").read().split(") ", 1)[1][0] == "T",
                           "talapply to stop")
        started = time.monotonic()
        web.proc.send_signal(signal.SIGTERM)
        self.assertEqual(web.proc.wait(timeout=10), 0)
        took = time.monotonic() - started
        print(f"talweb ended {took:.2f} s after SIGTERM, its talapply stopped")
        self.assertLess(took, 3)
        self.assertFalse(alive(pid))

    def test_a_descriptor_flood_leaves_a_visitor_served(self):
        # 128 descriptors, 4 sessions: some 96 connections may wait.  400
        # idle ones, reopened as they close, do not lock a visitor out, spin
        # talweb, or take it past its limit.
        web = support.Talweb(["--max-sessions", "4"], nofile=128)
        self.addCleanup(web.cleanup)
        stop = threading.Event()
        opened = [0]

        def flood():
            socks = []
            while not stop.is_set():
                socks = [s for s in socks if not _closed(s)]
                while len(socks) < 400 and not stop.is_set():
                    try:
                        socks.append(socket.create_connection(("127.0.0.1", web.port), timeout=1))
                        opened[0] += 1
                    except OSError:
                        break
                stop.wait(0.05)
            for s in socks:
                s.close()

        flooder = threading.Thread(target=flood, daemon=True)
        flooder.start()
        self.addCleanup(flooder.join, 10)
        self.addCleanup(stop.set)
        support.wait_until(lambda: opened[0] >= 400, "the flood", timeout=20)
        before = _cpu_s(web.proc.pid)
        started = time.monotonic()
        c = self.open_form(web)
        status, _, body = get(web.url + "/")
        took = time.monotonic() - started
        support.wait_until(lambda: time.monotonic() - started >= 2, "two seconds of flood", timeout=5)
        cpu = (_cpu_s(web.proc.pid) - before) / (time.monotonic() - started)
        fds = len(os.listdir(f"/proc/{web.proc.pid}/fd"))
        print(f"visitor served in {took:.2f} s during a flood of {opened[0]} connections; talweb at {cpu:.0%} CPU, "
              f"{fds} descriptors open")
        self.assertEqual(status, 200)
        self.assertLess(took, 5)
        self.assertLess(cpu, 0.5)
        self.assertLessEqual(fds, 128)
        c.close()
        stop.set()

    def test_a_descriptor_limit_too_low_for_the_sessions_stops_the_start(self):
        with self.assertRaises(AssertionError) as failed:
            support.Talweb(["--max-sessions", "32"], nofile=64)
        self.assertIn("talweb: a descriptor limit of 64 is too low for --max-sessions 32", str(failed.exception))


def _closed(sock):
    """Whether the server closed sock (read without waiting)."""
    try:
        sock.setblocking(False)
        data = sock.recv(1)
        if data == b"":
            sock.close()
            return True
        return False
    except BlockingIOError:
        return False
    except OSError:
        sock.close()
        return True


def _cpu_s(pid):
    with open(f"/proc/{pid}/stat", encoding="ascii") as f:
        fields = f.read().split(") ", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


if __name__ == "__main__":
    support.main()
